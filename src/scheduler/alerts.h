#pragma once

#include "base/config.h"
#include "scheduler/quote_store.h"

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorvane {

// The toast text of a price move: "123456 71,050원 (+1.50%)" for whole-won markets,
// "AAPL 189.50 (+2.43%)" for the two-decimal ones.
std::string alert_text(const WatchItem& item, double price, double pct);

// The price-move alert check. It raises a toast each time an item's move crosses into another
// whole multiple ("bucket") of the configured threshold, in either direction. Runs on pool
// threads, several at once for the same item.
class PriceAlerts {
 public:
  using Notify = std::function<void(const std::string& title, const std::string& msg)>;

  PriceAlerts(std::function<ConfigSnapshot()> config_snapshot, Notify notify);

  // Failures of `notify` reach the caller; the bucket is recorded before the toast.
  void check(const WatchItem& item, double price, double pct);

  // The last bucket recorded for a pair, if any (tests).
  std::optional<int> last_bucket(const CacheKey& key) const;
  std::size_t bucket_count() const;

 private:
  std::function<ConfigSnapshot()> config_snapshot_;
  Notify notify_;
  mutable std::mutex buckets_mutex_;
  std::map<CacheKey, int> last_buckets_;
};

}  // namespace quorvane
