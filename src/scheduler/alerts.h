#pragma once

#include "app/config.h"
#include "scheduler/quote_cache.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quorvane {

// The toast text of a price move: "123456 71,050원 (+1.50%)" for whole-won markets,
// "AAPL 189.50 (+2.43%)" for the two-decimal ones.
std::string alert_text(const WatchItem& item, double price, double pct, bool two_decimals);

// The price-move alert check. It raises a toast each time an item's move crosses into another
// whole multiple ("bucket") of the configured threshold, in either direction. Runs on pool
// threads, several at once for the same item.
class PriceAlerts {
 public:
  using Notify = std::function<void(const std::string& title, const std::string& msg)>;

  // `last_bucket` and its lock belong to the caller; `two_decimal_markets` are the market codes
  // other than "US" shown with two decimals.
  PriceAlerts(std::map<CacheKey, int>& last_bucket, std::mutex& last_bucket_lock,
              std::function<ConfigSnapshot()> config_snapshot,
              const std::set<std::string>& two_decimal_markets, Notify notify);

  // Failures of `notify` reach the caller; the bucket is recorded before the toast.
  void _maybe_notify(const WatchItem& item, double price, double pct);

 private:
  std::map<CacheKey, int>& last_bucket_;
  std::mutex& last_bucket_lock_;
  std::function<ConfigSnapshot()> config_snapshot_;
  const std::set<std::string>& two_decimal_markets_;
  Notify notify_;
};

}  // namespace quorvane
