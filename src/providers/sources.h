#pragma once

#include "net/http_session.h"
#include "providers/quote.h"

#include <memory>
#include <string_view>

namespace quorvane {

// The program's quote sources, one of each kind, made once and shared by every thread for the
// whole run. Which one serves a market is the market table's `source`.
struct Sources {
  std::unique_ptr<QuoteProvider> kr;
  std::unique_ptr<QuoteProvider> us;
  std::unique_ptr<QuoteProvider> index;

  // The source of `market` (the Korean stock source for unlisted codes); null while that one
  // was not given.
  QuoteProvider* for_market(std::string_view market) const;
};

// The three real sources, reading from the sites `settings` names.
Sources make_sources(const NetSettings& settings = net_settings());

}  // namespace quorvane
