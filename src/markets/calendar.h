#pragma once

#include "markets/session.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// A calendar file that cannot be used; the text says where and why.
class CalendarError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t VENUE_COUNT = 3;

// One session of a day, in minutes after local midnight: open included, close excluded.
struct Session {
  SessionKind kind = SessionKind::regular;  // regular, pre_market or after_market
  int open = 0;
  int close = 0;

  bool operator==(const Session&) const = default;
};

// The sessions of one venue, in order, for each venue.
using VenueSessions = std::array<std::vector<Session>, VENUE_COUNT>;

// What one local day holds for a venue.
struct CalendarDay {
  bool closed = false;                // a weekend or a holiday
  std::string_view name;              // the holiday's or the special day's name, else empty
  std::span<const Session> sessions;  // in order; empty when closed
  bool listed = false;                // a day of the calendar's own range
};

// An exchange's trading calendar: its days from first_day to last_day (weekends, holidays and
// days with hours of their own) and the hours of each venue it serves, with the day each
// timetable takes effect. Outside its range it knows weekdays only, with the last timetable's
// usual hours. Immutable once made, so any thread may read it.
class Calendar {
 public:
  // Larger than any calendar the program ships by far; a file beyond it is not read.
  static constexpr std::size_t MAX_BYTES = 256 * 1024;

  // The calendar of a calendar file's bytes (the format tools/gen-calendars writes). Throws
  // CalendarError for anything it cannot use: bad JSON, a missing or mistyped member, dates out
  // of order or outside the range, overlapping sessions, an unknown day type, a closed stretch of
  // more than MAX_CLOSED_DAYS days.
  static Calendar parse(std::string_view bytes);

  // Weekdays only, every one with `hours`; what the program falls back on without a file.
  static Calendar weekdays_only(std::string zone, VenueSessions hours);

  // The day `local_day` (a date in the calendar's zone) for `venue`. A venue the calendar does
  // not serve is closed every day.
  CalendarDay day(Venue venue, std::chrono::local_days local_day) const;

  bool serves(Venue venue) const;
  // The IANA name the file gives for its zone; the one given to weekdays_only.
  const std::string& zone() const { return zone_; }
  // The last day of the calendar's own range; nullopt for a weekdays-only calendar.
  std::optional<std::chrono::local_days> last_day() const;
  bool lists(std::chrono::local_days local_day) const;

  // The longest run of closed days a calendar may hold, weekends included: session searches
  // look this far at most.
  static constexpr int MAX_CLOSED_DAYS = 31;

 private:
  struct DayRecord {
    std::uint16_t plan = 0;  // index into plans_; 0 is closed
    std::uint16_t name = 0;  // index into names_; 0 is no name
  };

  std::string zone_;
  std::chrono::local_days first_{};
  std::vector<DayRecord> days_;     // first_ onwards, one per day
  std::vector<std::string> names_;  // [0] is empty
  std::vector<VenueSessions> plans_;
  VenueSessions outside_;  // every weekday outside the range
  std::array<bool, VENUE_COUNT> serves_{};

  friend class CalendarBuilder;
};

// "2026-06-29".
std::string date_text(std::chrono::local_days day);

// "krx_stock", "krx_index", "us": a venue's word in the calendar files.
std::string_view venue_word(Venue venue);

}  // namespace quorvane
