#include "scheduler/alerts.h"

#include "markets/market_table.h"
#include "util/number_format.h"

#include <climits>
#include <cmath>

namespace quorvane {

std::string alert_text(const WatchItem& item, double price, double pct) {
  const std::string price_text =
      is_two_decimal_market(item.market) ? format_fixed(price, 2) : format_whole(price) + "원";
  return item.name + " " + price_text + " (" + format_signed(pct, 2, false) + "%)";
}

PriceAlerts::PriceAlerts(std::function<ConfigSnapshot()> config_snapshot, Notify notify)
    : config_snapshot_(std::move(config_snapshot)), notify_(std::move(notify)) {}

std::optional<int> PriceAlerts::last_bucket(const CacheKey& key) const {
  std::lock_guard lock(buckets_mutex_);
  auto it = last_buckets_.find(key);
  if (it == last_buckets_.end())
    return std::nullopt;
  return it->second;
}

std::size_t PriceAlerts::bucket_count() const {
  std::lock_guard lock(buckets_mutex_);
  return last_buckets_.size();
}

void PriceAlerts::check(const WatchItem& item, double price, double pct) {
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
    std::lock_guard lock(buckets_mutex_);
    auto [it, inserted] = last_buckets_.try_emplace({item.market, item.code}, bucket);
    if (!inserted) {
      if (it->second == bucket)
        return;
      it->second = bucket;
    }
  }
  notify_("주가 알림", alert_text(item, price, pct));
}

}  // namespace quorvane
