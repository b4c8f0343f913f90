/*
 * Collects one price point a minute for each item's trading day, along with a reference level,
 * from live quotes, minute charts and saved lines. Input is filtered and sorted first; then, under
 * the mutex, writable_ finds or creates the item's line and the points are merged in by rank.
 * Readers get shared pointers to lines that no longer change: once a line has been handed out, the
 * next write goes to a copy or a new line. A version counter rises with each change, and the
 * changed line records the new value.
 */
#include "presentation/day_line.h"

#include "platform/time_zones.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvane {

namespace {

// The one test for prices and levels alike: zero, negative, infinite and NaN values all count as
// absent.
bool usable_price(double price) {
  return std::isfinite(price) && price > 0;
}

// Rounds down, also before 1970: 125.7 seconds is minute 2, and -1 second is minute -1, not 0.
std::int64_t minute_of(double epoch_seconds) {
  return static_cast<std::int64_t>(std::floor(epoch_seconds / 60));
}

// Drops the points that lie MAX_MINUTES or more before the newest: the newest minute decides
// the span, so a clock that jumped ahead leaves the older points behind.
void keep_span(std::vector<DayPoint>& points) {
  if (points.empty())
    return;
  // The newest minute counts as part of the span, hence the + 1: a point exactly MAX_MINUTES older
  // than the newest goes, one a minute younger stays.
  const std::int64_t oldest_kept = points.back().minute - DayLines::MAX_MINUTES + 1;
  const auto first =
      std::lower_bound(points.begin(), points.end(), oldest_kept,
                       [](const DayPoint& p, std::int64_t minute) { return p.minute < minute; });
  points.erase(points.begin(), first);
}

// Points by minute, one a minute (the later of two for the same minute), from points in any
// order.
std::vector<DayPoint> sorted_points(std::vector<DayPoint> points) {
  // The sort must be stable: points of the same minute keep their order of arrival, and the loop
  // below lets the last one win.
  std::stable_sort(points.begin(), points.end(),
                   [](const DayPoint& a, const DayPoint& b) { return a.minute < b.minute; });
  std::vector<DayPoint> out;
  out.reserve(points.size());
  for (const DayPoint& p : points) {
    if (!out.empty() && out.back().minute == p.minute)
      out.back() = p;
    else
      out.push_back(p);
  }
  return out;
}

// Merges sorted, one-a-minute `incoming` into `line` in one pass: on a shared minute the higher
// rank stands, the incoming point on equal ranks. Returns whether the line changed.
bool merge_points(DayLine& line, const std::vector<DayPoint>& incoming) {
  if (incoming.empty())
    return false;
  // Both sides are sorted, so two indexes suffice: minutes 1, 2 merged with 2, 3 give 1, 2, 3,
  // with only minute 2 decided by rank.
  const std::vector<DayPoint>& have = line.points;
  std::vector<DayPoint> out;
  out.reserve(have.size() + incoming.size());
  std::size_t i = 0, j = 0;
  while (i < have.size() || j < incoming.size()) {
    if (j == incoming.size() || (i < have.size() && have[i].minute < incoming[j].minute)) {
      out.push_back(have[i++]);
    } else if (i == have.size() || incoming[j].minute < have[i].minute) {
      out.push_back(incoming[j++]);
    } else {
      out.push_back(incoming[j].rank >= have[i].rank ? incoming[j] : have[i]);
      ++i;
      ++j;
    }
  }
  keep_span(out);
  // Compared after trimming, so incoming points that fall outside the span do not count as a
  // change.
  if (out == line.points)
    return false;
  line.points = std::move(out);
  return true;
}

}  // namespace

// Both parts must be 1 to MAX_KEY_BYTES characters of visible ASCII; a space, a control character
// or any byte of a multi-byte UTF-8 character rules the key out.
bool keepable_key(const DayLineKey& key) {
  for (const std::string* part : {&key.first, &key.second}) {
    if (part->empty() || part->size() > DayLines::MAX_KEY_BYTES)
      return false;
    for (char c : *part) {
      if (c <= ' ' || c > '~')
        return false;
    }
  }
  return true;
}

std::string TradingDay::text() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

std::optional<TradingDay> TradingDay::parse(std::string_view text) {
  // The length and dashes are checked first, so the indexing in number stays within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return std::nullopt;
  auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int n = 0;
    for (std::size_t k = from; k < from + count; ++k) {
      if (text[k] < '0' || text[k] > '9')
        return std::nullopt;
      n = n * 10 + (text[k] - '0');
    }
    return n;
  };
  const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d)
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // Digits alone do not make a date: 2023-02-29 passes the steps above and is refused here.
  if (!ymd.ok())
    return std::nullopt;
  return TradingDay{*y, *m, *d};
}

std::chrono::sys_days TradingDay::days() const {
  return std::chrono::sys_days(std::chrono::year_month_day{
      std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
      std::chrono::day(static_cast<unsigned>(day))});
}

TradingDay TradingDay::from_days(std::chrono::sys_days days) {
  const std::chrono::year_month_day ymd{days};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

TradingDay trading_day_at(const platform::TimeZone& zone, double epoch_seconds) {
  using namespace std::chrono;
  // Rounded down to whole microseconds, the unit that to_local takes.
  const sys_time<microseconds> utc{
      microseconds(static_cast<std::int64_t>(std::floor(epoch_seconds * 1e6)))};
  const local_days local = floor<days>(zone.to_local(utc));
  // The local date's day count is reused as it stands, with no shift back to UTC. For Asia/Seoul,
  // 1700000000 is 22:13 UTC on 2023-11-14 but 07:13 local time on the 15th, so the day is the
  // 15th.
  return TradingDay::from_days(sys_days(local.time_since_epoch()));
}

// Compares the newest point with the level; there is no answer while either is missing.
std::optional<LevelSide> DayLine::side() const {
  if (points.empty() || !usable_price(level))
    return std::nullopt;
  const double last = points.back().price;
  return last > level ? LevelSide::above : (last < level ? LevelSide::below : LevelSide::at);
}

// Puts one point in its place by minute and returns whether the line changed. The caller must have
// the line from writable_, since it is altered in place.
bool put_point(DayLine& line, DayPoint point) {
  if (!usable_price(point.price))
    return false;
  std::vector<DayPoint>& pts = line.points;
  // The usual case for live quotes: a newer minute goes at the end without a search, and only this
  // can push old points out of the span.
  if (pts.empty() || point.minute > pts.back().minute) {
    pts.push_back(point);
    keep_span(pts);
    return true;
  }
  if (point.minute <= pts.back().minute - DayLines::MAX_MINUTES)
    return false;  // before the span the line keeps
  const auto it =
      std::lower_bound(pts.begin(), pts.end(), point.minute,
                       [](const DayPoint& p, std::int64_t minute) { return p.minute < minute; });
  if (it != pts.end() && it->minute == point.minute) {
    // A lower rank loses, and an identical point is no change; on equal ranks a different price
    // replaces the old one.
    if (point.rank < it->rank || *it == point)
      return false;
    *it = point;
    return true;
  }
  pts.insert(it, point);
  return true;
}

// Returns the slot whose line may be changed in place, or nullptr when the key is unfit, the table
// is full or the day is older than the one held. The caller must hold mutex_ and keep it until the
// change is done.
DayLines::Slot* DayLines::writable_(const DayLineKey& key, TradingDay day) {
  if (!keepable_key(key))
    return nullptr;
  auto it = slots_.find(key);
  if (it == slots_.end()) {
    // The limit stops only new keys; items already in the table still take updates.
    if (slots_.size() >= MAX_ITEMS)
      return nullptr;
    it = slots_.emplace(key, Slot{std::make_shared<DayLine>(), 0, false}).first;
    it->second.line->day = day;
    return &it->second;
  }
  Slot& slot = it->second;
  if (day < slot.line->day)
    return nullptr;
  // A later day begins with an empty line and no level. The old line is left untouched, so a
  // reader who has it can go on using it.
  if (day > slot.line->day) {
    slot.line = std::make_shared<DayLine>();
    slot.line->day = day;
  } else if (slot.handed_out) {
    // A reader may hold this one: it keeps what it was given, and the change goes to a copy that
    // nobody else has seen yet. (Whether the reader still holds it would take the use count, whose
    // read does not order the reader's last look before the change.)
    slot.line = std::make_shared<DayLine>(*slot.line);
    slot.handed_out = false;
  }
  return &slot;
}

void DayLines::changed_(Slot& slot) {
  // fetch_add returns the value before the step, so 1 is added again: from version 7, both the
  // counter and the slot end at 8.
  slot.changed = version_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void DayLines::add_quote(const DayLineKey& key, TradingDay day, double epoch_seconds, double price,
                         double prev_close) {
  // Checked before minute_of, because converting NaN or infinity to an integer is undefined.
  if (!usable_price(price) || !std::isfinite(epoch_seconds))
    return;
  const std::int64_t minute = minute_of(epoch_seconds);
  // The second within the minute serves as the quote's rank: 125.7 gives minute 2, rank 5, so a
  // quote from second 3 that arrives afterwards does not replace it. The clamp keeps the value
  // within 0 to 59 before it is narrowed.
  const auto second = static_cast<std::int8_t>(
      std::clamp<double>(std::floor(epoch_seconds - static_cast<double>(minute) * 60), 0, 59));
  std::lock_guard lk(mutex_);
  Slot* slot = writable_(key, day);
  if (slot == nullptr)
    return;
  DayLine* line = slot->line.get();
  bool changed = put_point(*line, {minute, price, second});
  // An unusable previous close leaves the known level alone; a new one counts as a change even
  // when the point was refused.
  if (usable_price(prev_close) && line->level != prev_close) {
    line->level = prev_close;
    changed = true;
  }
  if (changed)
    changed_(*slot);
}

void DayLines::add_minute_closes(const DayLineKey& key, TradingDay day,
                                 std::span<const std::int64_t> timestamps,
                                 std::span<const double> closes, double prev_close) {
  // Times and prices pair up by index, so the shorter span decides: 5 timestamps with 4 closes
  // give 4 pairs.
  const std::size_t n = std::min(timestamps.size(), closes.size());
  // A day has at most MAX_MINUTES minutes; a longer answer keeps its newest part, so that the
  // sort below stays small whatever arrives.
  const std::size_t from = n > 2 * MAX_MINUTES ? n - 2 * MAX_MINUTES : 0;
  std::vector<DayPoint> points;
  points.reserve(n - from);
  for (std::size_t k = from; k < n; ++k) {
    if (usable_price(closes[k]))
      points.push_back({minute_of(static_cast<double>(timestamps[k])), closes[k], CHART_RANK});
  }
  if (points.empty())
    return;
  // Sorted before the lock is taken, so other threads wait only for the merge.
  points = sorted_points(std::move(points));
  std::lock_guard lk(mutex_);
  Slot* slot = writable_(key, day);
  if (slot == nullptr)
    return;
  DayLine* line = slot->line.get();
  bool changed = merge_points(*line, points);
  if (usable_price(prev_close) && line->level != prev_close) {
    line->level = prev_close;
    changed = true;
  }
  if (changed)
    changed_(*slot);
}

void DayLines::restore(const DayLineKey& key, const DayLine& restored) {
  std::vector<DayPoint> points;
  points.reserve(restored.points.size());
  for (DayPoint p : restored.points) {
    if (usable_price(p.price)) {
      // The saved rank is replaced, so points from a file compete as file points, whatever source
      // they first came from.
      p.rank = FILE_RANK;
      points.push_back(p);
    }
  }
  points = sorted_points(std::move(points));
  std::lock_guard lk(mutex_);
  {
    auto it = slots_.find(key);
    if (it != slots_.end() && it->second.line->day > restored.day)
      return;
  }
  Slot* slot = writable_(key, restored.day);
  if (slot == nullptr)
    return;
  DayLine* line = slot->line.get();
  // What the program already has of the same day stands: the file only fills the gaps.
  std::vector<DayPoint> have = std::move(line->points);
  line->points = std::move(points);
  keep_span(line->points);
  // The program's own points go in as the incoming side, which wins on equal ranks.
  merge_points(*line, have);
  if (!usable_price(line->level) && usable_price(restored.level))
    line->level = restored.level;
  changed_(*slot);
}

std::shared_ptr<const DayLine> DayLines::line(const DayLineKey& key) const {
  std::lock_guard lk(mutex_);
  auto it = slots_.find(key);
  if (it == slots_.end())
    return nullptr;
  // Set under the mutex before the pointer leaves, so the next writable_ call for the same day
  // copies the line instead of changing it under the reader.
  it->second.handed_out = true;
  return it->second.line;
}

void DayLines::keep_only(const std::vector<DayLineKey>& keys) {
  std::lock_guard lk(mutex_);
  bool dropped = false;
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (std::find(keys.begin(), keys.end(), it->first) == keys.end()) {
      it = slots_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  // A removal has no slot left to mark, so only the counter moves, once however many items went.
  if (dropped)
    version_.fetch_add(1, std::memory_order_acq_rel);
}

std::size_t DayLines::size() const {
  std::lock_guard lk(mutex_);
  return slots_.size();
}

std::vector<DayLines::Entry> DayLines::snapshot() const {
  std::lock_guard lk(mutex_);
  std::vector<Entry> out;
  out.reserve(slots_.size());
  for (const auto& [key, slot] : slots_) {
    // The entries share the lines and copy no points, so each line is marked here as line() does.
    slot.handed_out = true;
    out.push_back({key, slot.line, slot.changed});
  }
  return out;
}

}  // namespace quorvane
