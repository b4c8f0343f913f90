#include "platform/time_zones.h"

#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>

namespace quorvane::platform {

namespace {

using std::chrono::microseconds;

// The Windows zone that holds the rules of an IANA zone the program uses.
const wchar_t* windows_zone_of(const std::string& name) {
  if (name == "Asia/Seoul")
    return L"Korea Standard Time";
  if (name == "US/Eastern" || name == "America/New_York")
    return L"Eastern Standard Time";
  return nullptr;
}

SYSTEMTIME system_time_of(std::chrono::sys_seconds t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss clock{t - day};
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  st.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  st.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  st.wDayOfWeek = static_cast<WORD>(std::chrono::weekday{day}.c_encoding());
  st.wHour = static_cast<WORD>(clock.hours().count());
  st.wMinute = static_cast<WORD>(clock.minutes().count());
  st.wSecond = static_cast<WORD>(clock.seconds().count());
  return st;
}

std::chrono::local_seconds local_seconds_of(const SYSTEMTIME& st) {
  const std::chrono::year_month_day ymd{std::chrono::year{st.wYear}, std::chrono::month{st.wMonth},
                                        std::chrono::day{st.wDay}};
  return std::chrono::local_days{ymd} + std::chrono::hours{st.wHour} +
         std::chrono::minutes{st.wMinute} + std::chrono::seconds{st.wSecond};
}

class WindowsZone final : public TimeZone {
 public:
  WindowsZone(std::string name, const DYNAMIC_TIME_ZONE_INFORMATION& info)
      : name_(std::move(name)), info_(info) {}

  std::chrono::local_time<microseconds> to_local(
      std::chrono::sys_time<microseconds> utc) const override {
    // Windows converts whole seconds (SYSTEMTIME's milliseconds aside); zone offsets change on
    // whole seconds, so the fraction is carried over unchanged.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(utc);
    const SYSTEMTIME universal = system_time_of(seconds);
    // The year's own rules (the zone's dynamic daylight-saving data), then the conversion with
    // them: what SystemTimeToTzSpecificLocalTimeEx does, which Wine lacks (a stub that ends the
    // process). The two zones change their clocks nowhere near the turn of a year, so the UTC
    // year chooses the rules.
    TIME_ZONE_INFORMATION year_rules{};
    SYSTEMTIME local{};
    if (universal.wYear < 1601 || universal.wYear > 30827 ||
        !GetTimeZoneInformationForYear(universal.wYear, &info_, &year_rules) ||
        !SystemTimeToTzSpecificLocalTime(&year_rules, &universal, &local)) {
      throw TimeZoneError("시간대 변환에 실패했습니다: " + name_ + " (오류 " +
                          std::to_string(GetLastError()) + ")");
    }
    return local_seconds_of(local) + (utc - seconds);
  }

 private:
  std::string name_;
  // Not const: GetTimeZoneInformationForYear takes it by a non-const pointer, yet only reads it.
  mutable DYNAMIC_TIME_ZONE_INFORMATION info_;
};

}  // namespace

std::unique_ptr<TimeZone> load_time_zone(const std::string& name) {
  const wchar_t* key = windows_zone_of(name);
  if (key == nullptr)
    throw TimeZoneError("시간대 정보를 찾을 수 없습니다: " + name);
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  for (DWORD i = 0;; ++i) {
    const DWORD status = EnumDynamicTimeZoneInformation(i, &info);
    if (status == ERROR_NO_MORE_ITEMS)
      throw TimeZoneError("시간대 정보를 찾을 수 없습니다: " + name +
                          " (Windows 시간대 목록에 없음)");
    if (status != ERROR_SUCCESS)
      throw TimeZoneError("시간대 정보를 읽을 수 없습니다: " + name + " (오류 " +
                          std::to_string(status) + ")");
    if (std::wcscmp(info.TimeZoneKeyName, key) == 0)
      break;
  }
  auto zone = std::make_unique<WindowsZone>(name, info);
  // One conversion now, so that data the system cannot use fails here rather than later.
  zone->to_local(std::chrono::floor<microseconds>(std::chrono::system_clock::now()));
  return zone;
}

}  // namespace quorvane::platform
