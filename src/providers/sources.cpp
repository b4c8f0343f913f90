/*
 * Builds one source of each kind from the same settings and picks among them by the market table's
 * kind; callers get a plain pointer, which Sources still owns.
 */
#include "providers/sources.h"

#include "markets/market_table.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "providers/provider_us.h"

namespace quorvane {

QuoteProvider* Sources::for_market(std::string_view market) const {
  switch (quote_source_for(market)) {
    case QuoteSourceKind::us:
      return us.get();
    case QuoteSourceKind::index:
      return index.get();
    case QuoteSourceKind::kr:
      // Shares the return below with any value outside the enumerators.
      break;
  }
  return kr.get();
}

Sources make_sources(const NetSettings& settings) {
  Sources s;
  s.kr = std::make_unique<QuoteProviderKR>(settings);
  s.us = std::make_unique<QuoteProviderUS>(settings);
  s.index = std::make_unique<QuoteProviderIndex>(settings);
  return s;
}

}  // namespace quorvane
