#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane::platform {

// A zone's data is missing or unreadable; the text (Korean, for the start-up message) names the
// zone and the reason.
class TimeZoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One time zone of the system's zone data, with its daylight-saving rules.
//   Linux: date/tz over the system tzdata.
//   Windows: the operating system's own zone data (the registry's dynamic zones), so no tzdata
//   needs shipping.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // The wall-clock reading in this zone at the UTC instant `utc`, to the microsecond.
  virtual std::chrono::local_time<std::chrono::microseconds> to_local(
      std::chrono::sys_time<std::chrono::microseconds> utc) const = 0;
};

// The zone of the IANA name `name`: on Windows only the names the program uses ("Asia/Seoul",
// "US/Eastern") are known, through their Windows zones ("Korea Standard Time", "Eastern
// Standard Time"). Throws TimeZoneError when the zone cannot be found or read.
std::unique_ptr<TimeZone> load_time_zone(const std::string& name);

// The two zones of the trading hours.
struct TimeZones {
  std::unique_ptr<TimeZone> seoul;     // "Asia/Seoul"
  std::unique_ptr<TimeZone> new_york;  // "US/Eastern"
};

// The process's zones, loaded at the first call and kept for the whole run. The program calls
// it once at start-up, so a missing zone stops the start with TimeZoneError instead of failing
// every later use; after a failure the next call tries again.
const TimeZones& time_zones();

}  // namespace quorvane::platform
