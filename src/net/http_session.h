#pragma once

#include "net/http_error.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class HostRest;

// The network addresses and trust settings, read once from the environment.
struct NetSettings {
  std::string naver_url;  // QUORVANE_NAVER_URL, default https://finance.naver.com
  std::string yahoo_url;  // QUORVANE_YAHOO_URL, default https://query1.finance.yahoo.com
  std::optional<std::string> ca_file;  // QUORVANE_CA_FILE: an extra CA bundle to trust
  // The rest record the quote sessions share: the process's own from from_env(); none (no rest
  // kept) when null.
  HostRest* host_rest = nullptr;

  // The finance site's root page with a trailing "/", sent as Referer.
  std::string naver_referer() const;

  static NetSettings from_env();
};

// The process-wide settings, read from the environment on first use.
const NetSettings& net_settings();

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string url;  // the address that answered, after redirects

  // Throws HttpStatusError for a status of 400 or above.
  void raise_for_status() const;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Largest bodies accepted: a whole page, and a JSON answer.
inline constexpr std::size_t PAGE_BODY_LIMIT = 8 * 1024 * 1024;
inline constexpr std::size_t JSON_BODY_LIMIT = 1024 * 1024;

struct SessionOptions {
  HeaderList headers;  // sent with every request
  // Limit for connecting (TLS handshake included), and again for each wait for response data.
  std::chrono::milliseconds timeout{3000};
  std::optional<std::string> extra_ca_file;
  // A longer response body fails the request rather than growing without end.
  std::size_t max_body = PAGE_BODY_LIMIT;
  // Limit for the whole request, however steadily its bytes come (a body or headers that drip
  // without end never trip the wait limit); zero for none.
  std::chrono::milliseconds request_limit{0};
  // Where the session notes refusals and failed connections per host, and asks before each
  // request whether its host is held back; null: no rest kept.
  HostRest* host_rest = nullptr;
};

// One HTTP client session: cookies kept and sent back, DNS answers and TLS sessions shared,
// connections reused, redirects followed, TLS always verified. Safe for concurrent use: each
// request takes its own transfer handle from a small pool.
class HttpSession {
 public:
  explicit HttpSession(SessionOptions options);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // A GET of `url` with `query` appended (percent-encoded). Any status is returned; throws
  // HttpError when no answer arrives, and HostRestingError, before connecting, while the host
  // is held back (see HostRest).
  HttpResponse get(const std::string& url, const QueryParams& query = {});

  // What holds requests to the host of `url` back now; nullopt when one may go, or when the
  // session keeps no rest.
  std::optional<HostHold> hold_for(const std::string& url) const;

  const SessionOptions& options() const { return options_; }

 private:
  struct Impl;
  SessionOptions options_;
  std::unique_ptr<Impl> impl_;
};

// `base` and `path` joined with exactly one "/" between them.
std::string join_url(const std::string& base, const std::string& path);

// `s` percent-encoded except for the unreserved characters A-Z a-z 0-9 - . _ ~
std::string url_escape(const std::string& s);

}  // namespace quorvane
