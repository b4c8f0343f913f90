#include "scheduler/alerts.h"

#include "util/number_format.h"

#include <climits>
#include <cmath>

namespace quorvane {

std::string alert_text(const WatchItem& item, double price, double pct, bool two_decimals) {
  const std::string price_text = two_decimals ? format_fixed(price, 2) : format_whole(price) + "원";
  return item.name + " " + price_text + " (" + format_signed(pct, 2, false) + "%)";
}

PriceAlerts::PriceAlerts(std::map<CacheKey, int>& last_bucket, std::mutex& last_bucket_lock,
                         std::function<ConfigSnapshot()> config_snapshot,
                         const std::set<std::string>& two_decimal_markets, Notify notify)
    : last_bucket_(last_bucket),
      last_bucket_lock_(last_bucket_lock),
      config_snapshot_(std::move(config_snapshot)),
      two_decimal_markets_(two_decimal_markets),
      notify_(std::move(notify)) {}

void PriceAlerts::_maybe_notify(const WatchItem& item, double price, double pct) {
  if (!item.notify)
    return;
  // Read at every call: a changed configuration applies to the next quote.
  const double threshold = config_snapshot_()->notify_threshold_pct;
  // A hand-edited threshold of zero or below would make every quote its own bucket (or divide
  // by zero): no alerts then.
  if (!(threshold > 0) || !std::isfinite(threshold))
    return;
  const double move = std::fabs(pct);
  if (!(move >= threshold) || !std::isfinite(move))
    return;
  const double quotient = std::floor(move / threshold);
  const int bucket =
      quotient >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(quotient);
  {
    // Compare and record as one step, so that one bucket raises at most one toast.
    std::lock_guard lk(last_bucket_lock_);
    auto [it, inserted] = last_bucket_.try_emplace({item.market, item.code}, bucket);
    if (!inserted) {
      if (it->second == bucket)
        return;
      it->second = bucket;
    }
  }
  const bool two_decimals = item.market == "US" || two_decimal_markets_.count(item.market) > 0;
  notify_("주가 알림", alert_text(item, price, pct, two_decimals));
}

}  // namespace quorvane
