#pragma once

#include "base/config.h"
#include "scheduler/quote_store.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace quorvane {

enum class TargetSide { above, below };

// The toast text of a reached target: "삼성전자 72,500 — 목표 72,000 이상" for whole-won
// markets, "AAPL 190.10 — 목표 190.00 이상" for the two-decimal ones ("이하" for a target below).
std::string target_alert_text(const WatchItem& item, double price, TargetSide side, double target);

// The target-price alert check. A fresh quote at or beyond a target (price ≥ above, price ≤
// below) raises one toast "목표가 도달" and one INFO log line; that target raises again only
// after a quote on its other side. The first quote of the run that is already beyond a target
// raises once. Independent of the percent-move alerts and of the item's alert switch. Runs on
// pool threads, several at once for the same item.
class TargetAlerts {
 public:
  using Notify = std::function<void(const std::string& title, const std::string& msg)>;

  explicit TargetAlerts(Notify notify);

  // Failures of `notify` reach the caller; the state is recorded before the toast.
  void check(const WatchItem& item, double price);

  // Whether the pair's target on `side` has fired and waits for a quote on its other side
  // (tests).
  bool fired(const CacheKey& key, TargetSide side) const;

 private:
  Notify notify_;
  mutable std::mutex mutex_;
  // (market, code, side) -> the target value that fired and has not been crossed back since.
  std::map<std::tuple<std::string, std::string, TargetSide>, double> fired_;
};

}  // namespace quorvane
