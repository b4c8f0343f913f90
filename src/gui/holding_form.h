#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// The four fields of the "보유 및 목표가" dialog as typed; a blank field means not set.
struct HoldingForm {
  std::string quantity;
  std::string avg_price;
  std::string above;
  std::string below;

  bool operator==(const HoldingForm&) const = default;
};

// Checks a filled-in form: the Korean message that says what is wrong, or nullopt when it can be
// saved.
using HoldingCheck = std::function<std::optional<std::string>(const HoldingForm&)>;

}  // namespace quorvane
