#include "platform/time_zones.h"

namespace quorvane::platform {

const TimeZones& time_zones() {
  // A throwing initializer leaves the static uninitialised; the next call runs it again.
  static const TimeZones zones{load_time_zone("Asia/Seoul"), load_time_zone("US/Eastern")};
  return zones;
}

}  // namespace quorvane::platform
