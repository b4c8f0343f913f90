#pragma once

// Everything the program knows about a market code, in one table: which source fetches its
// quotes, whose hours and sessions it follows, how often it is refreshed, how its numbers are
// shown, and where a person reads it in a browser. Adding a market is adding a row here.

#include "markets/session.h"
#include "platform/time_zones.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Which quote source serves a market code.
enum class QuoteSourceKind { kr, us, index };

enum class Currency { krw, usd };

// The site a market's browser page is on.
enum class PageSite {
  finance,  // the Korean finance site (NetSettings::naver_url)
  quote,    // the chart API's own site (NetSettings::yahoo_url without its API label)
};

// A market's page for people: the site's root, then `prefix`, then the code percent-encoded
// (upper-cased first when `upper_code`, as the index source asks for it).
struct BrowserPage {
  PageSite site = PageSite::finance;
  std::string_view prefix{};
  bool upper_code = false;
};

// Seconds an item waits after its last fetch ended before it is fetched again, while the
// market whose hours pace it is open, and while that market is closed.
inline constexpr int MIN_REFRESH_KR_OPEN = 10;
inline constexpr int MIN_REFRESH_KR_CLOSE = 20;
inline constexpr int MIN_REFRESH_US_OPEN = 10;
inline constexpr int MIN_REFRESH_US_CLOSE = 60;

// The zone a market's hours are read in: a member of platform::TimeZones.
using MarketZone = std::unique_ptr<platform::TimeZone> platform::TimeZones::*;

struct Market {
  // The code as stored in a watch item, compared exactly (case-sensitive, untrimmed). Empty in
  // the last row, which stands for every code the table does not list.
  std::string_view code{};
  QuoteSourceKind source = QuoteSourceKind::kr;
  // Whose calendar and sessions it follows; none for an unlisted code, which never trades.
  std::optional<Venue> venue{};
  // Regular trading hours, Monday to Friday in `zone`, both ends included. A null zone: never
  // open. Hours open and close on whole minutes: the scheduler asks them once a minute while it
  // sleeps.
  MarketZone zone = nullptr;
  std::chrono::minutes opens{0};
  std::chrono::minutes closes{0};
  // The market whose hours pace this one's refreshes ("KR" for Korean stocks, the indices and
  // unlisted codes, so that one answer per tick serves them all).
  std::string_view hours_of{};
  int refresh_open_sec = MIN_REFRESH_KR_OPEN;
  int refresh_closed_sec = MIN_REFRESH_KR_CLOSE;
  // Decimals of price, change and percent on rows and in alerts: 0 (whole won) or 2.
  int decimals = 0;
  Currency currency = Currency::krw;
  // The Korean display name of an index item; empty where each item has its own name.
  std::string_view name{};
  // The label of the settings window's button that adds this index; empty when it offers none.
  std::string_view settings_button{};
  BrowserPage page{};
};

namespace market_rows {

using std::chrono::hours;
using std::chrono::minutes;

inline constexpr Market index_row(std::string_view code, std::string_view name,
                                  std::string_view settings_button = {}) {
  return Market{.code = code,
                .source = QuoteSourceKind::index,
                .venue = Venue::krx_index,
                .zone = &platform::TimeZones::seoul,
                .opens = hours(9),
                .closes = hours(15) + minutes(30),
                .hours_of = "KR",
                .decimals = 2,
                .name = name,
                .settings_button = settings_button,
                .page = {PageSite::finance, "/sise/sise_index.naver?code=", true}};
}

}  // namespace market_rows

// Every market the program knows, and last the row for any other code: closed, served by the
// Korean stock source, shown in whole won. Fields left out take the defaults of Market.
inline constexpr std::array<Market, 9> MARKETS = {{
    {.code = "KR",
     .source = QuoteSourceKind::kr,
     .venue = Venue::krx_stock,
     .zone = &platform::TimeZones::seoul,
     .opens = market_rows::hours(9),
     .closes = market_rows::hours(15) + market_rows::minutes(30),
     .hours_of = "KR",
     .page = {PageSite::finance, "/item/main.naver?code=", false}},
    {.code = "US",
     .source = QuoteSourceKind::us,
     .venue = Venue::us,
     .zone = &platform::TimeZones::new_york,
     .opens = market_rows::hours(9) + market_rows::minutes(30),
     .closes = market_rows::hours(16),
     .hours_of = "US",
     .refresh_open_sec = MIN_REFRESH_US_OPEN,
     .refresh_closed_sec = MIN_REFRESH_US_CLOSE,
     .decimals = 2,
     .currency = Currency::usd,
     .page = {PageSite::quote, "/quote/", false}},
    market_rows::index_row("KOSPI", "코스피", "KOSPI"),
    market_rows::index_row("KOSDAQ", "코스닥", "KOSDAQ"),
    market_rows::index_row("FUT", "선물", "선물(20분지연)"),
    market_rows::index_row("KPI200", "코스피200"),
    market_rows::index_row("KPI100", "코스피100"),
    market_rows::index_row("KVALUE", "코리아밸류업"),
    // Any other code: no venue and no zone, so never open.
    {.code = {},
     .source = QuoteSourceKind::kr,
     .hours_of = "KR",
     .page = {PageSite::finance, "/item/main.naver?code=", false}},
}};

// The row of `code`: exact match, else the last row.
constexpr const Market& market_of(std::string_view code) {
  for (std::size_t i = 0; i + 1 < MARKETS.size(); ++i) {
    if (MARKETS[i].code == code)
      return MARKETS[i];
  }
  return MARKETS.back();
}

// The longest wait between two refreshes of any market: the scheduler's longest sleep.
constexpr int longest_refresh_sec() {
  int longest = 0;
  for (const Market& m : MARKETS)
    longest = std::max({longest, m.refresh_open_sec, m.refresh_closed_sec});
  return longest;
}

// True for the six index codes (exact, case-sensitive).
bool is_index_market(std::string_view market);

// True for the markets whose numbers are shown with two decimals: "US" and the index codes.
// Every other code, "KR" included, is shown in whole won.
bool is_two_decimal_market(std::string_view market);

// Which source serves `market`: the Korean stock source for "KR" and unlisted codes.
QuoteSourceKind quote_source_for(std::string_view market);

// The market whose trading hours pace an item's refreshes: "US" for US items, "KR" for all
// others (Korean stocks, the index codes and unlisted codes).
std::string hours_market(std::string_view market);

// The Korean display name of an index code (exact); empty for every other code.
std::string_view market_display_name(std::string_view market);

}  // namespace quorvane
