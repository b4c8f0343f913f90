#pragma once

#include "net/http_session.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// One page of the Korean finance site, as its quote sources read it: the site's session (the
// browser identity, the site's root as Referer, its time-outs and its page-size limit) and the
// page's address, the code chosen by the query key "code". Safe for concurrent reads.
class FinanceSitePage {
 public:
  FinanceSitePage(const NetSettings& settings, std::string_view path);

  // The page's body bytes for `code`, as sent (any character set). Throws on a network failure
  // and on a status of 400 or above.
  std::string read(const std::string& code);
  // What holds requests to the site back now (see HostRest); nullopt while one may go.
  std::optional<HostHold> hold() const { return session_.hold_for(url_); }

 private:
  const std::string url_;
  HttpSession session_;
};

}  // namespace quorvane
