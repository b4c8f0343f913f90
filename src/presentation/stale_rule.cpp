/*
 * Decides whether a quote is too old for its market, scaling the limit with the refresh
 * scheduler's longest wait for the number of enabled items.
 */
#include "presentation/stale_rule.h"

#include "scheduler/refresh.h"

namespace quorvane {

double stale_after_seconds(const std::string& market, std::size_t enabled_items) {
  return STALE_INTERVALS * RefreshScheduler::longest_open_gap(market, enabled_items);
}

bool quote_is_stale(const std::string& market, std::size_t enabled_items,
                    std::optional<double> last_ok, double now,
                    const std::function<bool(const std::string& market)>& market_open) {
  // An age equal to the limit is still fresh. The missing-value test must come first, as it guards
  // the dereference.
  if (!last_ok || now - *last_ok <= stale_after_seconds(market, enabled_items))
    return false;
  return market_open(market);
}

}  // namespace quorvane
