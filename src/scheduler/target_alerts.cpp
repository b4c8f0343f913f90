#include "scheduler/target_alerts.h"

#include "markets/market_table.h"
#include "util/number_format.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

std::string price_text(const std::string& market, double value) {
  return is_two_decimal_market(market) ? format_fixed(value, 2) : format_whole(value);
}

}  // namespace

std::string target_alert_text(const WatchItem& item, double price, TargetSide side, double target) {
  const std::string& name = item.name.empty() ? item.code : item.name;
  return name + " " + price_text(item.market, price) + " — 목표 " +
         price_text(item.market, target) + (side == TargetSide::above ? " 이상" : " 이하");
}

TargetAlerts::TargetAlerts(Notify notify) : notify_(std::move(notify)) {}

bool TargetAlerts::fired(const CacheKey& key, TargetSide side) const {
  std::lock_guard lock(mutex_);
  return fired_.count({key.first, key.second, side}) > 0;
}

void TargetAlerts::check(const WatchItem& item, double price) {
  if (item.targets.empty() || !std::isfinite(price))
    return;
  std::vector<std::pair<TargetSide, double>> reached;
  {
    // Compare and record as one step, so that one crossing raises at most one toast.
    std::lock_guard lock(mutex_);
    for (const auto& [side, target] : {std::pair{TargetSide::above, item.targets.above},
                                       std::pair{TargetSide::below, item.targets.below}}) {
      if (!target)
        continue;
      const auto key = std::make_tuple(item.market, item.code, side);
      const bool beyond = side == TargetSide::above ? price >= *target : price <= *target;
      if (!beyond) {
        fired_.erase(key);  // back on the other side: the next crossing raises again
        continue;
      }
      // A changed target is a new one: a quote already beyond it raises once.
      auto [it, inserted] = fired_.try_emplace(key, *target);
      if (!inserted && it->second == *target)
        continue;
      it->second = *target;
      reached.emplace_back(side, *target);
    }
  }
  for (const auto& [side, target] : reached) {
    const std::string text = target_alert_text(item, price, side, target);
    spdlog::info("TARGET {} {}: {}", item.market, item.code, text);
    notify_("목표가 도달", text);
  }
}

}  // namespace quorvane
