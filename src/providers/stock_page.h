#pragma once

#include "net/http_session.h"

#include <string>
#include <string_view>

namespace quorvane {

// The web page a person reads for one watch item, on the sites the quote sources use, as the
// market table's `page` says: "KR" (and any code the Korean stock source serves) -> the finance
// site's item page, an index code -> the index page the index source reads, "US" -> the quote
// page of the chart API's site. That site's pages live on its root host: a base whose host starts
// with the API label "query1." or "query2." loses that label (query1.finance.yahoo.com ->
// finance.yahoo.com); any other base (a loopback server) is used as it is.
std::string stock_page_url(const std::string& market, const std::string& code,
                           const NetSettings& settings = net_settings());

// Whether `url` may be handed to the desktop's browser: only http and https addresses (the
// base comes from the configuration and the environment, and a browser opens far more).
bool opens_in_browser(std::string_view url);

// The chart API base turned into its site's root, as described above.
std::string quote_site_root(const std::string& chart_api_base);

}  // namespace quorvane
