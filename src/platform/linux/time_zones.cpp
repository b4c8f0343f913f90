#include "platform/time_zones.h"

#include <date/tz.h>

#include <memory>

namespace quorvane::platform {

namespace {

class TzdbZone final : public TimeZone {
 public:
  explicit TzdbZone(const date::time_zone* zone) : zone_(zone) {}

  std::chrono::local_time<std::chrono::microseconds> to_local(
      std::chrono::sys_time<std::chrono::microseconds> utc) const override {
    const auto local =
        zone_->to_local(date::sys_time<std::chrono::microseconds>(utc.time_since_epoch()));
    return std::chrono::local_time<std::chrono::microseconds>(local.time_since_epoch());
  }

 private:
  const date::time_zone* zone_;  // owned by the process-wide tzdb, which is never freed
};

const date::time_zone* locate(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception& e) {
    // Some systems ship the old "US/..." links separately; the canonical zone has the same rules.
    if (name == "US/Eastern") {
      try {
        return date::locate_zone("America/New_York");
      } catch (const std::exception&) {
        // reported below with the first failure, which names the zone asked for
      }
    }
    throw TimeZoneError("시간대 정보를 찾을 수 없습니다: " + name + " (" + e.what() + ")");
  }
}

}  // namespace

std::unique_ptr<TimeZone> load_time_zone(const std::string& name) {
  const date::time_zone* zone = locate(name);
  // The zone's rules are read on first use: read them now so that a broken file fails here.
  try {
    zone->get_info(date::sys_seconds{});
  } catch (const std::exception& e) {
    throw TimeZoneError("시간대 정보를 읽을 수 없습니다: " + name + " (" + e.what() + ")");
  }
  return std::make_unique<TzdbZone>(zone);
}

}  // namespace quorvane::platform
