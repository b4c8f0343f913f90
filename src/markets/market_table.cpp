/*
 * Answers questions about a market code from its row in the market table; a code the table does
 * not list gets the last row, so every lookup has an answer.
 */
#include "markets/market_table.h"

namespace quorvane {

bool is_index_market(std::string_view market) {
  return market_of(market).source == QuoteSourceKind::index;
}

bool is_two_decimal_market(std::string_view market) {
  return market_of(market).decimals == 2;
}

QuoteSourceKind quote_source_for(std::string_view market) {
  return market_of(market).source;
}

std::string hours_market(std::string_view market) {
  return std::string(market_of(market).hours_of);
}

std::string_view market_display_name(std::string_view market) {
  return market_of(market).name;
}

}  // namespace quorvane
