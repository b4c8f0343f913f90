/*
 * Decides when a request to a host may go, from how earlier requests to it ended. A caller turns
 * its URL into a key with host_key, asks admit before sending, then reports the outcome through
 * answered or unanswered. Refusals lead to rests and missing answers to a slowed pace; admit, hold
 * and answered read both through hold_, which also closes a rest whose time has passed. The
 * per-host state lives in hosts_ under mu_, while log lines are built under the lock and written
 * after it is released.
 */
#include "net/host_rest.h"

#include "base/failure_log.h"
#include "platform/local_time.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvane {

namespace {

// Unlike std::tolower, this does not depend on the locale, and bytes above 0x7F pass unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = lower(c);
  return out;
}

// A reader of one header value, left to right; every step looks at the next few bytes only.
struct Cursor {
  std::string_view s;
  // Never passes s.size(): the subtractions in digits and month would wrap around otherwise, and
  // substr would throw.
  size_t at = 0;

  bool done() const { return at == s.size(); }
  bool take(char c) {
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool take(std::string_view word) {
    if (s.substr(at, word.size()) != word)
      return false;
    at += word.size();
    return true;
  }
  // Exactly `n` digits as a number.
  std::optional<int> digits(size_t n) {
    if (s.size() - at < n)
      return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!is_digit(s[at + i]))
        return std::nullopt;
      v = v * 10 + (s[at + i] - '0');
    }
    // Moves only after all `n` digits were read, so a failed call leaves the cursor where it was.
    at += n;
    return v;
  }
  size_t letters() {
    const size_t from = at;
    while (at < s.size() && is_letter(s[at]))
      ++at;
    return at - from;
  }
  // "Jan" .. "Dec" as 1 .. 12.
  std::optional<int> month() {
    static constexpr std::string_view MONTHS[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() - at < 3)
      return std::nullopt;
    const std::string name = lowered(s.substr(at, 3));
    for (int m = 0; m < 12; ++m) {
      if (name == MONTHS[m]) {
        at += 3;
        return m + 1;
      }
    }
    return std::nullopt;
  }
  // "HH:MM:SS" as seconds of the day.
  std::optional<int> time_of_day() {
    // A failure can leave the cursor partway through the time, so the caller has to give up on the
    // value, as parse_http_date does.
    const auto h = digits(2);
    if (!h || !take(':'))
      return std::nullopt;
    const auto m = digits(2);
    if (!m || !take(':'))
      return std::nullopt;
    const auto sec = digits(2);
    // Second 60 is let through for leap seconds: 23:59:60 gives 86400, the same instant as the
    // next midnight.
    if (!sec || *h > 23 || *m > 59 || *sec > 60)
      return std::nullopt;
    return *h * 3600 + *m * 60 + *sec;
  }
};

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long days_from_civil(int y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. For 1994-11-06 the era is 4, yoe 394, doy 250 and doe 144155, which gives day
  // 9075.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 falls in era -1 with yoe 399, so yoe stays within
  // 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Five months from March on hold 153 days, which this integer division spreads as 31, 30, 31,
  // 30, 31.
  const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : DAYS[m - 1];
}

// An HTTP-date as seconds since the epoch: "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994".
std::optional<double> parse_http_date(std::string_view v) {
  Cursor c{v};
  // The weekday is not compared with the date; its length and the byte after it only select the
  // form to read.
  const size_t name = c.letters();
  if (name < 3)
    return std::nullopt;
  std::optional<int> day, month, year, seconds;
  if (c.take(',')) {
    if (!c.take(' ') || !(day = c.digits(2)))
      return std::nullopt;
    if (c.take(' ')) {
      if (!(month = c.month()) || !c.take(' ') || !(year = c.digits(4)))
        return std::nullopt;
    } else if (c.take('-')) {
      // Two-digit years cover 1970 to 2069: 94 becomes 1994 and 25 becomes 2025.
      if (!(month = c.month()) || !c.take('-') || !(year = c.digits(2)))
        return std::nullopt;
      *year += *year < 70 ? 2000 : 1900;
    } else {
      return std::nullopt;
    }
    if (!c.take(' ') || !(seconds = c.time_of_day()) || !c.take(" GMT"))
      return std::nullopt;
  } else {
    if (name != 3 || !c.take(' ') || !(month = c.month()) || !c.take(' '))
      return std::nullopt;
    // asctime pads a one-digit day with a second space, so "Nov  6" has one digit to read and "Nov
    // 16" has two.
    day = c.take(' ') ? c.digits(1) : c.digits(2);
    if (!day || !c.take(' ') || !(seconds = c.time_of_day()) || !c.take(' ') ||
        !(year = c.digits(4)))
      return std::nullopt;
  }
  // Text left over after the date makes the whole value invalid. The month is already 1 to 12
  // here, as days_in_month needs for its table.
  if (!c.done() || *day < 1 || *day > days_in_month(*year, *month))
    return std::nullopt;
  return static_cast<double>(days_from_civil(*year, *month, *day) * 86400 + *seconds);
}

// Local clock time "14:32:05" of a wall-clock reading, for the log.
std::string clock_text(double epoch_seconds) {
  // Floor rather than a plain cast, which would round readings before the epoch up towards zero.
  const std::tm tm = platform::local_tm(static_cast<std::time_t>(std::floor(epoch_seconds)));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

std::string host_key(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0)
    return "";
  const std::string scheme = lowered(url.substr(0, colon));
  const size_t start = colon + 3;
  size_t end = start;
  while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#')
    ++end;
  std::string_view authority = url.substr(start, end - start);
  // User information ends at the last '@', so "user@host" keeps only "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // The port follows the last ':' outside the brackets of an IPv6 address.
  const size_t bracket = authority.rfind(']');
  // In "[::1]" the last ':' lies before the bracket and is part of the address, so there is no
  // port; in "[::1]:8080" it lies after it.
  size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && bracket != std::string_view::npos &&
      port_colon < bracket)
    port_colon = std::string_view::npos;
  std::string_view host = authority.substr(0, port_colon);
  std::string_view port =
      port_colon == std::string_view::npos ? std::string_view() : authority.substr(port_colon + 1);
  if (host.empty())
    return "";
  // A scheme other than http and https has no default, so its key ends in a bare ":" when the URL
  // names no port.
  std::string default_port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + lowered(host) + ":" + (port.empty() ? default_port : std::string(port));
}

std::optional<double> parse_retry_after(std::string_view value, double wall_now) {
  std::optional<double> wait;
  if (!value.empty() && std::all_of(value.begin(), value.end(), is_digit)) {
    // For "99999" the sum runs 9, 99, 999, 9999 and then stops at 36000; further digits keep it
    // there, and the last line cuts it to 3600.
    double seconds = 0;
    for (char c : value)  // saturates: anything past the cap is the cap
      seconds = std::min(seconds * 10 + (c - '0'), 10 * RETRY_AFTER_LONGEST_SEC);
    wait = seconds;
  } else if (const auto date = parse_http_date(value)) {
    wait = *date - wall_now;
  }
  if (!wait || !(*wait > 0))
    return std::nullopt;
  return std::min(*wait, RETRY_AFTER_LONGEST_SEC);
}

// Other error statuses, such as 404 or 500, count as ordinary answers and end the doubling in
// answered.
bool is_refusal(long status) {
  return status == 429 || status == 403 || status == 503;
}

// Both arguments are kept by reference and must outlive this object. They are called only with mu_
// held.
HostRest::HostRest(Clock& clock, RandomSource& random) : clock_(clock), random_(random) {}

// Adds the time still to go to the current wall reading: with monotonic 100, wall 5000 and a rest
// ending at 130, the result is 5030. Computing it on each call lets the shown time follow a wall
// clock that was set.
double HostRest::wall_at_(double monotonic) const {
  return clock_.wall_now() + (monotonic - clock_.monotonic_now());
}

// The caller must hold mu_. A rest is looked at before the slowed pace, so a host under both
// reports the rest.
std::optional<HostHold> HostRest::hold_(const std::string& key, Host& h, double now,
                                        std::string& note) {
  if (h.rest_end) {
    if (now < *h.rest_end)
      return HostHold{HostHold::Reason::resting, wall_at_(*h.rest_end), h.rest_status};
    note =
        "NET: " + key + " rested " + elapsed_text(now - h.rest_began) + "; requests go to it again";
    // `refusals` stays as it is: a refusal right after this rest must still double the next one.
    h.rest_end.reset();
  }
  // Once next_attempt is reached this lets the request pass without moving it on; admit does that.
  if (h.slowed && now < h.next_attempt)
    return HostHold{HostHold::Reason::slowed, wall_at_(h.next_attempt), 0};
  return std::nullopt;
}

std::optional<HostHold> HostRest::admit(const std::string& key) {
  std::string note;
  std::optional<HostHold> held;
  {
    std::lock_guard lk(mu_);
    const double now = clock_.monotonic_now();
    Host& h = hosts_[key];
    held = hold_(key, h, now, note);
    // Claimed under the same lock as the check, so of several threads asking at once only one gets
    // through. The others are held for 60 seconds, whether or not this attempt succeeds.
    if (!held && h.slowed)
      h.next_attempt = now + SLOWED_ATTEMPT_SEC;  // this request is the minute's attempt
  }
  if (!note.empty())
    spdlog::info("{}", note);
  return held;
}

// Unlike admit, this neither creates an entry for an unknown host nor uses up a slowed host's
// attempt, so it may be asked as often as wanted.
std::optional<HostHold> HostRest::hold(const std::string& key) {
  std::string note;
  std::optional<HostHold> held;
  {
    std::lock_guard lk(mu_);
    auto it = hosts_.find(key);
    if (it == hosts_.end())
      return std::nullopt;
    held = hold_(key, it->second, clock_.monotonic_now(), note);
  }
  if (!note.empty())
    spdlog::info("{}", note);
  return held;
}

void HostRest::answered(const std::string& key, long status,
                        std::optional<std::string_view> retry_after) {
  std::string ended, rest_over, began;
  {
    std::lock_guard lk(mu_);
    const double now = clock_.monotonic_now();
    const double wall = clock_.wall_now();
    Host& h = hosts_[key];
    // The message needs `failures`, so it is built before the count is cleared below.
    if (h.slowed) {
      ended = "NET: " + key + " answers again after " + std::to_string(h.failures) +
              " failed requests over " + elapsed_text(wall - h.first_failure);
    }
    h.slowed = false;
    h.failures = 0;
    // An answer to a request sent before the rest began changes nothing about the rest. (No
    // longer slowed, the host can only be held by a rest.)
    const bool resting = hold_(key, h, now, rest_over).has_value();
    // A refusal that arrives during a rest is passed over: when five requests in flight all get
    // 429, the first starts the rest and the other four neither lengthen it nor add to the
    // doubling.
    if (!is_refusal(status)) {
      if (!resting)
        h.refusals = 0;
    } else if (!resting) {
      // Counted even when Retry-After sets the length, so a later refusal without the header
      // doubles from the full count.
      ++h.refusals;
      const std::optional<double> asked =
          retry_after ? parse_retry_after(*retry_after, wall) : std::nullopt;
      double length = asked.value_or(0);
      if (!asked) {
        // The rest grows 30, 60, 120 seconds and so on; the seventh refusal would give 1920 and is
        // cut to 1800. The bound of 16 keeps the power small however long the row gets.
        const int doublings = std::min(h.refusals - 1, 16);
        length = std::min(REST_LONGEST_SEC, REST_FIRST_SEC * std::ldexp(1.0, doublings));
        // Limited again after the jitter: a first rest lasts 30 to 36 seconds, but one already at
        // 1800 stays there.
        length = std::min(REST_LONGEST_SEC, length * random_.uniform(1.0, 1.0 + REST_JITTER));
      }
      h.rest_end = now + length;
      h.rest_began = now;
      h.rest_status = status;
      began = "NET: " + key + " answered " + std::to_string(status) +
              ": no request goes to it for " + elapsed_text(length) + ", until " +
              clock_text(wall + length) + (asked ? " (as its Retry-After asks)" : "");
    }
  }
  // What ended is logged before the new rest, since one refusal can end a slowed spell and start a
  // rest.
  for (const std::string* note : {&ended, &rest_over}) {
    if (!note->empty())
      spdlog::info("{}", *note);
  }
  if (!began.empty())
    spdlog::warn("{}", began);
}

void HostRest::unanswered(const std::string& key, std::string_view error) {
  std::string began;
  {
    std::lock_guard lk(mu_);
    const double now = clock_.monotonic_now();
    Host& h = hosts_[key];
    // Start of the row of failures, kept for the duration that answered logs.
    if (h.failures == 0)
      h.first_failure = clock_.wall_now();
    ++h.failures;
    // Runs once per slowed spell. Later failures only raise the count, and the pace is then kept
    // by admit.
    if (!h.slowed && h.failures >= SLOW_AFTER_FAILURES) {
      h.slowed = true;
      h.next_attempt = now + SLOWED_ATTEMPT_SEC;
      began = "NET: " + key + " did not answer " + std::to_string(h.failures) +
              " requests in a row (" + std::string(error) +
              "); one request a minute until one is answered";
    }
  }
  if (!began.empty())
    spdlog::warn("{}", began);
}

// The clock and the random source are never destroyed either, because the record holds references
// to them.
HostRest& process_host_rest() {
  // Never destroyed: sessions on threads that outlive main's return may still ask it.
  static HostRest* rest = new HostRest(*new RealClock, *new RealRandom);
  return *rest;
}

}  // namespace quorvane
