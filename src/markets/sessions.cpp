/*
 * Turns a venue and a moment into the session the market is in and the edges around it. The moment
 * becomes a local day and a clock reading, the calendar gives that day's sessions, and
 * SessionFinder walks the neighbouring days for the closes and openings on either side, converting
 * each back to UTC. The shipped calendars are loaded on first use, from a built-in copy or a file,
 * and one that cannot be used is replaced by its weekdays-only fallback. After loading, only each
 * calendar's warning flag changes.
 */
#include "markets/sessions.h"

#include "base/paths.h"
#include "base/resources.h"
#include "markets/market_table.h"
#include "platform/time_zones.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <functional>
#include <optional>
#include <utility>

namespace quorvane {

namespace {

using std::chrono::days;
using std::chrono::local_days;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// How far a search for the next or the last session looks: the longest closed stretch a
// calendar may hold, a weekend on either side and a margin. A venue that has nothing within it
// (one the calendar does not serve) is given the search's end.
constexpr days SEARCH_DAYS{Calendar::MAX_CLOSED_DAYS + 8};

// Keeps references to the calendar and the zone, so it must not outlive them; session_at makes one
// on its stack for each call.
class SessionFinder {
 public:
  SessionFinder(const Calendar& calendar, const platform::TimeZone& zone, Venue venue)
      : calendar_(calendar), zone_(zone), venue_(venue) {}

  // The UTC instant of `minute` after midnight of `day`, local time. Session edges never fall
  // in an hour that summer time skips or repeats, so the offset found is the only one.
  sys_seconds utc(local_days day, int minute) const {
    const auto local = (day + minutes(minute)).time_since_epoch();
    sys_seconds guess{local};
    // The local reading is first taken as UTC, then corrected by the zone's offset at that guess.
    // The second round is for a guess on the wrong side of a summer-time change: for 04:00 in New
    // York on the day clocks go forward, the first round finds -5 h and gives 09:00 UTC, the
    // second finds -4 h and gives 08:00 UTC, which is right.
    for (int i = 0; i < 2; ++i) {
      const auto offset = std::chrono::floor<seconds>(zone_.to_local(guess).time_since_epoch() -
                                                      guess.time_since_epoch());
      guess = sys_seconds{local - offset};
    }
    return guess;
  }

  // The first session (a regular one when `regular_only`) opening after `clock` into `day`.
  std::optional<sys_seconds> next_open(local_days day, seconds clock, bool regular_only) const {
    // Sessions are in order within a day, so the first match is the earliest. On the first day a
    // session opening exactly at `clock` is skipped, as it has already begun. With the usual
    // Korean hours at 10:00 on a Monday, any session gives 15:30 that day, a regular one 09:00 on
    // Tuesday.
    for (days ahead{0}; ahead <= SEARCH_DAYS; ++ahead) {
      const local_days d = day + ahead;
      for (const Session& s : calendar_.day(venue_, d).sessions) {
        if (ahead == days{0} && minutes(s.open) <= clock)
          continue;
        if (!regular_only || s.kind == SessionKind::regular)
          return utc(d, s.open);
      }
    }
    return std::nullopt;
  }

  // The close of the last session ending at or before `clock` into `day`.
  std::optional<sys_seconds> last_close(local_days day, seconds clock) const {
    // Days and sessions are both walked backwards, so the first match is the latest. A close equal
    // to `clock` counts, because a session no longer includes its closing minute: at 08:50 sharp
    // the Korean pre-market's close is the answer.
    for (days back{0}; back <= SEARCH_DAYS; ++back) {
      const local_days d = day - back;
      const std::span<const Session> sessions = calendar_.day(venue_, d).sessions;
      for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        if (back == days{0} && minutes(it->close) > clock)
          continue;
        return utc(d, it->close);
      }
    }
    return std::nullopt;
  }

 private:
  const Calendar& calendar_;
  const platform::TimeZone& zone_;
  Venue venue_;
};

std::string read_bounded(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw CalendarError("cannot be opened");
  // Room for one byte above the limit, so that an oversized file shows itself without being read
  // whole.
  std::string bytes(Calendar::MAX_BYTES + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends in eofbit and failbit, which is the normal case; only
  // badbit means a read error.
  if (in.bad())
    throw CalendarError("cannot be read");
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;  // one byte too many is refused by the parser
}

std::vector<Session> sessions(std::initializer_list<Session> list) {
  return list;
}

// Minutes after midnight, the unit of Session: at(15, 30) is 930.
constexpr int at(int hour, int minute) {
  return hour * 60 + minute;
}

}  // namespace

CalendarFile::CalendarFile(std::string label, Calendar calendar)
    : label_(std::move(label)), calendar_(std::move(calendar)) {}

std::unique_ptr<CalendarFile> CalendarFile::load(const std::filesystem::path& path,
                                                 Calendar fallback, std::span<const Venue> venues) {
  // The reader runs inside load_from's try block, so a failure to open or read the file also leads
  // to the fallback.
  return load_from(
      path_text(path), [&] { return read_bounded(path); }, std::move(fallback), venues);
}

std::unique_ptr<CalendarFile> CalendarFile::load_shipped(std::string_view rel_path,
                                                         Calendar fallback,
                                                         std::span<const Venue> venues) {
  // The program's own copy where it carries one (Windows), so that an update that swaps only the
  // program brings its calendars too; else the file beside it.
  if (const std::optional<std::string_view> builtin = embedded_resource(rel_path)) {
    return load_from(
        "built-in " + std::string(rel_path),
        [&] {
          if (builtin->size() > Calendar::MAX_BYTES)
            throw CalendarError("too large");
          return std::string(*builtin);
        },
        std::move(fallback), venues);
  }
  return load(resource_path(std::string(rel_path)), std::move(fallback), venues);
}

std::unique_ptr<CalendarFile> CalendarFile::load_from(std::string label,
                                                      const std::function<std::string()>& read,
                                                      Calendar fallback,
                                                      std::span<const Venue> venues) {
  try {
    Calendar calendar = Calendar::parse(read());
    // session_at picks its zone by venue, not from the calendar, so hours written for another zone
    // would be read at the wrong moments.
    if (calendar.zone() != fallback.zone())
      throw CalendarError("its zone is \"" + calendar.zone() + "\", not \"" + fallback.zone() +
                          "\"");
    // An unserved venue is closed every day, which would otherwise pass for one endless closure.
    for (Venue venue : venues) {
      if (!calendar.serves(venue))
        throw CalendarError("no hours for " + std::string(venue_word(venue)));
    }
    return std::make_unique<CalendarFile>(std::move(label), std::move(calendar));
  } catch (const std::exception& e) {
    spdlog::warn("calendar: {} unusable ({}); only weekends count as closed", label, e.what());
    auto file = std::make_unique<CalendarFile>(std::move(label), std::move(fallback));
    file->warned_ = true;  // this was its warning
    return file;
  }
}

void CalendarFile::note_day(local_days local_day) const {
  const std::optional<local_days> last = calendar_.last_day();
  // The plain load keeps repeated calls cheap; the exchange below lets just one of several threads
  // that get past it write the warning.
  if (!last || local_day <= *last || warned_.load(std::memory_order_relaxed))
    return;
  if (!warned_.exchange(true))
    spdlog::warn("calendar: {} ended on {}; from {} only weekends count as closed", label_,
                 date_text(*last), date_text(local_day));
}

SessionState session_at(const CalendarFile& file, const platform::TimeZone& zone, Venue venue,
                        sys_seconds instant) {
  const Calendar& calendar = file.calendar();
  const auto local = zone.to_local(instant);
  const local_days today = std::chrono::floor<days>(local);
  // A wall-clock reading, comparable with session minutes even on a day that summer time makes
  // shorter or longer.
  const seconds clock = std::chrono::floor<seconds>(local - today);
  file.note_day(today);

  const SessionFinder finder(calendar, zone, venue);
  const CalendarDay day = calendar.day(venue, today);
  const Session* current = nullptr;
  for (const Session& s : day.sessions) {
    if (minutes(s.open) <= clock && clock < minutes(s.close)) {
      current = &s;
      break;
    }
  }
  // Used when the finder has nothing within 31 + 8 = 39 days; counted from `instant`, so these
  // edges move with each call.
  const sys_seconds far_before = instant - SEARCH_DAYS;
  const sys_seconds far_after = instant + SEARCH_DAYS;
  SessionState state;
  state.next_open = finder.next_open(today, clock, false).value_or(far_after);
  state.next_regular_open = finder.next_open(today, clock, true).value_or(far_after);
  if (current != nullptr) {
    state.kind = current->kind;
    state.since = finder.utc(today, current->open);
    state.until = finder.utc(today, current->close);
  } else {
    state.kind = day.closed ? SessionKind::day_off : SessionKind::night;
    // A trading day with hours of its own may have a name too, so the name is copied for closed
    // days only.
    if (day.closed)
      state.holiday = std::string(day.name);
    // With the usual Korean hours, Saturday noon gives a state from Friday 20:00 until Monday
    // 07:00.
    state.since = finder.last_close(today, clock).value_or(far_before);
    state.until = state.next_open;
  }
  return state;
}

// The gap from 08:50 to 09:00 belongs to no session, so session_at reports it as night.
Calendar krx_weekdays_only() {
  VenueSessions hours;
  // The enum's value is the array index, so a new Venue needs a larger VENUE_COUNT.
  hours[static_cast<std::size_t>(Venue::krx_stock)] =
      sessions({{SessionKind::pre_market, at(7, 0), at(8, 50)},
                {SessionKind::regular, at(9, 0), at(15, 30)},
                {SessionKind::after_market, at(15, 30), at(20, 0)}});
  hours[static_cast<std::size_t>(Venue::krx_index)] =
      sessions({{SessionKind::regular, at(9, 0), at(15, 30)}});
  return Calendar::weekdays_only("Asia/Seoul", std::move(hours));
}

Calendar nyse_weekdays_only() {
  VenueSessions hours;
  hours[static_cast<std::size_t>(Venue::us)] =
      sessions({{SessionKind::pre_market, at(4, 0), at(9, 30)},
                {SessionKind::regular, at(9, 30), at(16, 0)},
                {SessionKind::after_market, at(16, 0), at(20, 0)}});
  return Calendar::weekdays_only("America/New_York", std::move(hours));
}

const CalendarFile& krx_calendar() {
  static constexpr Venue VENUES[] = {Venue::krx_stock, Venue::krx_index};
  // A local static is initialised once even if several threads arrive together, and the returned
  // reference stays valid for the run.
  static const std::unique_ptr<CalendarFile> file =
      CalendarFile::load_shipped("calendars/krx.json", krx_weekdays_only(), VENUES);
  return *file;
}

const CalendarFile& nyse_calendar() {
  static constexpr Venue VENUES[] = {Venue::us};
  static const std::unique_ptr<CalendarFile> file =
      CalendarFile::load_shipped("calendars/nyse.json", nyse_weekdays_only(), VENUES);
  return *file;
}

const CalendarFile& calendar_for(Venue venue) {
  return venue == Venue::us ? nyse_calendar() : krx_calendar();
}

SessionState session_at(Venue venue, sys_seconds instant) {
  const platform::TimeZones& zones = platform::time_zones();
  // Must split the venues as calendar_for does, since the calendar's hours are read in this zone.
  const platform::TimeZone& zone = venue == Venue::us ? *zones.new_york : *zones.seoul;
  return session_at(calendar_for(venue), zone, venue, instant);
}

SessionState session_at(std::string_view market, std::chrono::system_clock::time_point instant) {
  if (const std::optional<Venue> venue = market_of(market).venue)
    return session_at(*venue, instant);
  SessionState never;
  // The largest value compares as later than any real moment, but adding to it overflows.
  never.until = never.next_open = never.next_regular_open = sys_seconds::max();
  return never;
}

}  // namespace quorvane
