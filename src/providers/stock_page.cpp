/*
 * Turns a market and code into a page address: the market table's page entry picks the base, the
 * chart API base first loses its host label, and the prefix and escaped code are then appended.
 */
#include "providers/stock_page.h"

#include "markets/market_table.h"
#include "util/text.h"

namespace quorvane {

std::string quote_site_root(const std::string& chart_api_base) {
  const std::string::size_type scheme_end = chart_api_base.find("://");
  const std::string::size_type host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  for (const char* label : {"query1.", "query2."}) {
    // host_start never exceeds the string's length, so compare cannot throw.
    if (chart_api_base.compare(host_start, std::char_traits<char>::length(label), label) == 0)
      return chart_api_base.substr(0, host_start) +
             chart_api_base.substr(host_start + std::char_traits<char>::length(label));
  }
  return chart_api_base;
}

std::string stock_page_url(const std::string& market, const std::string& code,
                           const NetSettings& settings) {
  const BrowserPage& page = market_of(market).page;
  std::string root;
  switch (page.site) {
    case PageSite::finance:
      root = settings.naver_url;
      break;
    case PageSite::quote:
      root = quote_site_root(settings.yahoo_url);
      break;
  }
  return join_url(root, std::string(page.prefix)) +
         url_escape(page.upper_code ? ascii_upper(code) : code);
}

bool opens_in_browser(std::string_view url) {
  return has_scheme(url, "http") || has_scheme(url, "https");
}

}  // namespace quorvane
