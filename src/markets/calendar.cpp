/*
 * Turns a JSON trading calendar into one record per day and tells which sessions a venue holds on
 * a local day. Calendar::parse checks size and nesting before CalendarBuilder reads the
 * timetables, fills every day from them and then lays the listed days over the result; a rule
 * broken on the way throws CalendarError. Records hold small indexes into the shared plans_ and
 * names_, where entry 0 means closed and unnamed. Calendar::day reads these records inside the
 * calendar's range and falls back on weekday hours beyond it.
 */
#include "markets/calendar.h"

#include "util/json_nesting.h"
#include "util/utf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <utility>

namespace quorvane {

namespace {

using Json = nlohmann::json;
using std::chrono::local_days;

// The format nests six levels deep; anything much deeper is not a calendar.
constexpr int MAX_NESTING = 16;
// The messages in build spell some of these limits out as plain text, such as 16 day types and
// 8000 days, so a changed limit needs its message changed too.
constexpr std::size_t MAX_TIMETABLES = 64;
constexpr std::size_t MAX_DAY_TYPES = 16;
constexpr std::size_t MAX_SESSIONS = 8;
constexpr std::size_t MAX_DAYS = 8000;
constexpr std::size_t MAX_NAME_BYTES = 200;
// Counted in leap years, 14640 days, so that any span of 40 calendar years fits.
constexpr int MAX_RANGE_DAYS = 40 * 366;

constexpr std::array<Venue, VENUE_COUNT> VENUES = {Venue::krx_stock, Venue::krx_index, Venue::us};

// The enumerator's value is the array index, so the values must run from 0 to VENUE_COUNT - 1.
std::size_t slot(Venue venue) {
  return static_cast<std::size_t>(venue);
}

[[noreturn]] void fail(const std::string& where, const std::string& why) {
  throw CalendarError(where + ": " + why);
}

// Returns a reference into the document, which must outlive its use; the same holds for text and
// array_of.
const Json& member(const Json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end())
    fail(where, std::string("no \"") + key + "\"");
  return *it;
}

const std::string& text(const Json& value, const std::string& where) {
  if (!value.is_string())
    fail(where, "not a text");
  return value.get_ref<const std::string&>();
}

// Refuses an empty array as well as one that is too long, so callers may use the first and last
// elements unchecked. "days" may be empty and is therefore tested on its own.
const Json& array_of(const Json& value, std::size_t max, const std::string& where) {
  if (!value.is_array())
    fail(where, "not an array");
  if (value.empty() || value.size() > max)
    fail(where, "holds " + std::to_string(value.size()) + " elements, 1 to " + std::to_string(max) +
                    " allowed");
  return value;
}

// Gives -1 at the first character that is not a digit, signs and spaces included. Callers pass two
// or four characters, so the sum cannot overflow; an empty text would give 0.
int digits(std::string_view s) {
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "2026-06-29", and nothing looser.
local_days parse_date(const Json& value, const std::string& where) {
  const std::string& s = text(value, where);
  // The length is settled first, which keeps the indexing and the substr calls below within the
  // text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-')
    fail(where, "\"" + s + "\" is not a date YYYY-MM-DD");
  const int y = digits(std::string_view(s).substr(0, 4));
  const int m = digits(std::string_view(s).substr(5, 2));
  const int d = digits(std::string_view(s).substr(8, 2));
  if (y < 1970 || m < 1 || d < 1)
    fail(where, "\"" + s + "\" is not a date YYYY-MM-DD");
  const std::chrono::year_month_day ymd{std::chrono::year(y),
                                        std::chrono::month(static_cast<unsigned>(m)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // Catches days that the month does not have, such as 2026-02-30, which pass the simple lower
  // bounds above.
  if (!ymd.ok())
    fail(where, "\"" + s + "\" is not a date YYYY-MM-DD");
  return local_days(ymd);
}

// "07:00" as minutes after midnight; "24:00" is the day's end.
int parse_clock(const Json& value, const std::string& where) {
  const std::string& s = text(value, where);
  // A wrong shape gives -1 for h, which carries over to m, so one test covers every failure.
  // "07:30" gives 7 * 60 + 30 = 450 and "24:00" gives 1440, while "24:01" is refused.
  const int h = s.size() == 5 && s[2] == ':' ? digits(std::string_view(s).substr(0, 2)) : -1;
  const int m = h >= 0 ? digits(std::string_view(s).substr(3, 2)) : -1;
  if (h < 0 || m < 0 || m > 59 || h > 24 || (h == 24 && m != 0))
    fail(where, "\"" + s + "\" is not a time HH:MM");
  return h * 60 + m;
}

SessionKind parse_kind(const Json& value, const std::string& where) {
  const std::string& s = text(value, where);
  if (s == "pre")
    return SessionKind::pre_market;
  if (s == "regular")
    return SessionKind::regular;
  if (s == "after")
    return SessionKind::after_market;
  fail(where, "\"" + s + "\" is not a session (pre, regular, after)");
}

// The reverse of venue_word, found by trying each venue, so the two cannot disagree on spelling.
std::optional<Venue> venue_of(std::string_view word) {
  for (Venue v : VENUES) {
    if (venue_word(v) == word)
      return v;
  }
  return std::nullopt;
}

std::vector<Session> parse_sessions(const Json& value, const std::string& where) {
  std::vector<Session> sessions;
  const Json& list = array_of(value, MAX_SESSIONS, where);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    const Json& item = list[i];
    if (!item.is_array() || item.size() != 3)
      fail(at, "not [kind, open, close]");
    Session s{parse_kind(item[0], at), parse_clock(item[1], at), parse_clock(item[2], at)};
    // With 1440 as the latest time, this also means that no session runs past midnight.
    if (s.close <= s.open)
      fail(at, "closes before it opens");
    // Keeps the sessions sorted and free of overlap. They may touch: one that opens at 15:30 can
    // follow one that closes at 15:30.
    if (!sessions.empty() && s.open < sessions.back().close)
      fail(at, "opens before the session before it closes");
    sessions.push_back(s);
  }
  return sessions;
}

bool is_weekend(local_days day) {
  const std::chrono::weekday wd(day);
  return wd == std::chrono::Saturday || wd == std::chrono::Sunday;
}

// Holds from its own first day until the day before the next timetable's. The 16-bit index is wide
// enough: 64 timetables of 16 day types make 1024 plans, plus the closed one.
struct Timetable {
  local_days from;
  std::map<std::string, std::uint16_t, std::less<>> plan_of_type;  // day type -> plans_ index
};

}  // namespace

std::string date_text(local_days day) {
  const std::chrono::year_month_day ymd(day);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return out;
}

// These words are also the venue keys in the document's "hours", so changing one changes the
// format that is accepted.
std::string_view venue_word(Venue venue) {
  switch (venue) {
    case Venue::krx_stock:
      return "krx_stock";
    case Venue::krx_index:
      return "krx_index";
    case Venue::us:
      return "us";
  }
  return "";
}

// Fills a Calendar from a parsed document, checking every member it reads.
class CalendarBuilder {
 public:
  // Fills a local Calendar and returns it only at the end, so a failure never leaves a half-built
  // one behind. The order matters: days are resolved through the timetables, and the closed-run
  // check needs the final days.
  static Calendar build(const Json& doc) {
    Calendar c;
    if (!doc.is_object())
      fail("calendar", "not an object");
    c.zone_ = text(member(doc, "zone", "calendar"), "\"zone\"");
    if (c.zone_.empty() || c.zone_.size() > 64)
      fail("\"zone\"", "not a zone name");
    const local_days first = parse_date(member(doc, "first_day", "calendar"), "\"first_day\"");
    const local_days last = parse_date(member(doc, "last_day", "calendar"), "\"last_day\"");
    // Both ends count, so a calendar whose first and last day are the same spans 1.
    const int span = (last - first).count() + 1;
    if (span < 1 || span > MAX_RANGE_DAYS)
      fail("\"last_day\"", "not from 1 day to 40 years after \"first_day\"");
    c.first_ = first;
    // Entry 0 is the empty name, which days that are not listed refer to.
    c.names_.emplace_back();
    c.plans_.emplace_back();  // [0]: closed

    // Timetables, each taking effect on its day; the first covers the first day.
    const std::string tt_where = "\"timetables\"";
    const Json& tables = array_of(member(doc, "timetables", "calendar"), MAX_TIMETABLES, tt_where);
    std::vector<Timetable> timetables;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const std::string at = tt_where + "[" + std::to_string(i) + "]";
      if (!tables[i].is_object())
        fail(at, "not an object");
      Timetable tt{parse_date(member(tables[i], "from", at), at + ".from"), {}};
      // The first timetable may start early but not late, so every day has one in effect. The
      // others must strictly ascend, which the forward-only searches below rely on.
      if (i == 0 ? tt.from > first : tt.from <= timetables.back().from)
        fail(at, i == 0 ? "takes effect after \"first_day\"" : "not after the one before it");
      const Json& hours = member(tables[i], "hours", at);
      if (!hours.is_object() || hours.empty() || hours.size() > MAX_DAY_TYPES)
        fail(at + ".hours", "not an object of 1 to 16 day types");
      for (const auto& [type, venues] : hours.items()) {
        const std::string type_at = at + ".hours." + type;
        if (!venues.is_object() || venues.empty() || venues.size() > VENUE_COUNT)
          fail(type_at, "not an object of venues");
        VenueSessions plan;
        // The very first day type sets serves_ from this; every later one must match it exactly.
        std::array<bool, VENUE_COUNT> seen{};
        for (const auto& [word, list] : venues.items()) {
          const std::optional<Venue> venue = venue_of(word);
          if (!venue)
            fail(type_at, "unknown venue \"" + word + "\"");
          plan[slot(*venue)] = parse_sessions(list, type_at + "." + word);
          seen[slot(*venue)] = true;
        }
        // Every day type of every timetable serves the same venues, so no day lacks hours.
        if (i == 0 && tt.plan_of_type.empty())
          c.serves_ = seen;
        else if (seen != c.serves_)
          fail(type_at, "serves other venues than the first timetable");
        // Pushed before the index is taken, so size() - 1 is the plan just added.
        c.plans_.push_back(std::move(plan));
        tt.plan_of_type.emplace(type, static_cast<std::uint16_t>(c.plans_.size() - 1));
      }
      // Required because plain weekdays and outside_ use the result of find("normal") without a
      // test.
      if (!tt.plan_of_type.contains("normal"))
        fail(at + ".hours", "no \"normal\" day");
      timetables.push_back(std::move(tt));
    }
    // Weekdays outside the calendar's range get the normal hours of the newest timetable.
    c.outside_ = c.plans_[timetables.back().plan_of_type.find("normal")->second];

    // The days, weekdays from the timetable in effect unless listed.
    c.days_.resize(static_cast<std::size_t>(span));
    std::size_t tt = 0;
    for (int i = 0; i < span; ++i) {
      const local_days day = first + std::chrono::days(i);
      // Days come in ascending order, so tt only moves forward and the timetables are walked once
      // over the whole range.
      while (tt + 1 < timetables.size() && timetables[tt + 1].from <= day)
        ++tt;
      c.days_[static_cast<std::size_t>(i)].plan =
          is_weekend(day) ? 0 : timetables[tt].plan_of_type.find("normal")->second;
    }
    const std::string days_where = "\"days\"";
    const Json& days = member(doc, "days", "calendar");
    if (!days.is_array() || days.size() > MAX_DAYS)
      fail(days_where, "not an array of at most 8000 days");
    std::optional<local_days> previous;
    // The listed days are a second ascending pass, so the search starts again from the first
    // timetable.
    tt = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
      const std::string at = days_where + "[" + std::to_string(i) + "]";
      const Json& entry = days[i];
      if (!entry.is_object())
        fail(at, "not an object");
      const local_days day = parse_date(member(entry, "date", at), at + ".date");
      if (day < first || day > last)
        fail(at, date_text(day) + " lies outside \"first_day\" to \"last_day\"");
      // The strict order also rules out listing the same date twice.
      if (previous && day <= *previous)
        fail(at, date_text(day) + " is not after the day before it");
      previous = day;
      const std::string& name = text(member(entry, "name", at), at + ".name");
      if (name.empty() || name.size() > MAX_NAME_BYTES || utf8::first_invalid(name))
        fail(at + ".name", "not a name of 1 to 200 bytes of UTF-8");
      while (tt + 1 < timetables.size() && timetables[tt + 1].from <= day)
        ++tt;
      // Within bounds, since the day was checked against first and last above.
      Calendar::DayRecord& record = c.days_[static_cast<std::size_t>((day - first).count())];
      const auto closed = entry.find("closed");
      const auto hours = entry.find("hours");
      // Equal answers mean that both members are present or both are missing.
      if ((closed != entry.end()) == (hours != entry.end()))
        fail(at, "needs exactly one of \"closed\" and \"hours\"");
      if (closed != entry.end()) {
        // "closed": false is refused rather than read as an open day, which needs "hours" to say
        // when.
        if (!closed->is_boolean() || !closed->get<bool>())
          fail(at + ".closed", "not true");
        record.plan = 0;
      } else {
        const std::string& type = text(*hours, at + ".hours");
        auto it = timetables[tt].plan_of_type.find(type);
        if (it == timetables[tt].plan_of_type.end())
          fail(at + ".hours", "no day type \"" + type + "\" in the timetable of " +
                                  date_text(timetables[tt].from));
        // A weekend day may still be listed as closed, which gives it a name.
        if (is_weekend(day))
          fail(at, date_text(day) + " is a weekend day with hours");
        record.plan = it->second;
      }
      c.names_.push_back(name);
      // At most 8000 listed names and the empty one, so the index fits in 16 bits.
      record.name = static_cast<std::uint16_t>(c.names_.size() - 1);
    }

    // Searches for the next or last session stop after MAX_CLOSED_DAYS days.
    int run = 0;
    for (int i = 0; i < span; ++i) {
      // Counts the closed days ending at day i, weekends included; a day with hours sets it back
      // to 0. A run exactly as long as the limit passes.
      run = c.days_[static_cast<std::size_t>(i)].plan == 0 ? run + 1 : 0;
      if (run > Calendar::MAX_CLOSED_DAYS)
        fail(days_where, "closed for more than 31 days in a row before " +
                             date_text(first + std::chrono::days(i + 1)));
    }
    return c;
  }

  // Leaves days_ empty, so lists() is false for every date and day() answers from outside_ alone.
  static Calendar weekdays_only(std::string zone, VenueSessions hours) {
    Calendar c;
    c.zone_ = std::move(zone);
    c.names_.emplace_back();
    c.plans_.emplace_back();
    // Must run before hours is moved from. A venue without sessions counts as not served.
    for (Venue v : VENUES)
      c.serves_[slot(v)] = !hours[slot(v)].empty();
    c.outside_ = std::move(hours);
    return c;
  }
};

Calendar Calendar::parse(std::string_view bytes) {
  if (bytes.size() > MAX_BYTES)
    throw CalendarError("larger than " + std::to_string(MAX_BYTES) + " bytes");
  try {
    // Done before parsing, so text nested too deeply is never built into a document.
    check_json_nesting(bytes, MAX_NESTING);
  } catch (const std::runtime_error& e) {
    // Every failure leaves as a CalendarError, so callers have one type to catch.
    throw CalendarError(e.what());
  }
  Json doc;
  try {
    doc = Json::parse(bytes);
  } catch (const Json::exception& e) {
    throw CalendarError(std::string("not valid JSON: ") + e.what());
  }
  return CalendarBuilder::build(doc);
}

Calendar Calendar::weekdays_only(std::string zone, VenueSessions hours) {
  return CalendarBuilder::weekdays_only(std::move(zone), std::move(hours));
}

CalendarDay Calendar::day(Venue venue, local_days local_day) const {
  CalendarDay out;
  // A venue that is not served is closed on every date, and listed is not set even for a day
  // within the range.
  if (!serves(venue)) {
    out.closed = true;
    return out;
  }
  if (lists(local_day)) {
    const DayRecord& record = days_[static_cast<std::size_t>((local_day - first_).count())];
    out.listed = true;
    out.name = names_[record.name];
    // The closed plan holds no sessions for any venue, so a closed day needs no case of its own.
    out.sessions = plans_[record.plan][slot(venue)];
    out.closed = record.plan == 0;
    return out;
  }
  out.closed = is_weekend(local_day);
  if (!out.closed)
    out.sessions = outside_[slot(venue)];
  return out;
}

bool Calendar::serves(Venue venue) const {
  return serves_[slot(venue)];
}

std::optional<local_days> Calendar::last_day() const {
  // Without days there is no last one, and the sum below would give the day before first_.
  if (days_.empty())
    return std::nullopt;
  return first_ + std::chrono::days(static_cast<int>(days_.size()) - 1);
}

bool Calendar::lists(local_days local_day) const {
  // The offset is signed, so a date before the first day is negative and is refused before the
  // cast to an unsigned type.
  const auto offset = (local_day - first_).count();
  return offset >= 0 && static_cast<std::size_t>(offset) < days_.size();
}

}  // namespace quorvane
