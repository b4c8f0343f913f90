#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// Quotes older than this many of the longest waits between two refreshes of an item are stale.
inline constexpr int STALE_INTERVALS = 3;

// Seconds after which a row's last quote counts as stale while its market trades: three of the
// longest waits between two of the item's refreshes with `enabled_items` items
// (RefreshScheduler::longest_open_gap).
double stale_after_seconds(const std::string& market, std::size_t enabled_items);

// Whether a row's quote reads as stale at `now`: its last good fetch `last_ok` is older than
// stale_after_seconds while its market trades. A row that never had a good fetch is not stale
// (it says "불러오는 중"). `market_open` is asked only for an old quote.
bool quote_is_stale(const std::string& market, std::size_t enabled_items,
                    std::optional<double> last_ok, double now,
                    const std::function<bool(const std::string& market)>& market_open);

}  // namespace quorvane
