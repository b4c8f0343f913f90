#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

namespace platform {
class TimeZone;
}

// A trading day: the calendar date in its market's own zone (Seoul for the Korean markets, New
// York for US tickers), since every session of a market begins and ends on one such date.
struct TradingDay {
  int year = 0;
  int month = 0;
  int day = 0;

  auto operator<=>(const TradingDay&) const = default;
  bool operator==(const TradingDay&) const = default;
  // "2026-12-19"
  std::string text() const;
  // The day of a "2026-12-19" text; nullopt for anything else, also an impossible date.
  static std::optional<TradingDay> parse(std::string_view text);
  std::chrono::sys_days days() const;
  static TradingDay from_days(std::chrono::sys_days days);
};

// The date in `zone` at the instant `epoch_seconds`.
TradingDay trading_day_at(const platform::TimeZone& zone, double epoch_seconds);

// One point of a day's line: the last price known in one minute.
struct DayPoint {
  std::int64_t minute = 0;  // whole minutes since the Unix epoch (UTC): the minute it belongs to
  double price = 0;
  // Which of two prices of the same minute stands: the higher rank, or the later of two equal
  // ones. A quote of the program's own ranks by its second in the minute (0 to 59), above a
  // chart's close (CHART_RANK), above a point read back from the day's file (FILE_RANK).
  std::int8_t rank = 0;

  bool operator==(const DayPoint&) const = default;
};
inline constexpr std::int8_t CHART_RANK = -1;
inline constexpr std::int8_t FILE_RANK = -2;

// Which side of the previous close a line ends on.
enum class LevelSide { above, at, below };

// One item's line of one trading day.
struct DayLine {
  TradingDay day;
  double level = 0;              // the previous close; 0 while unknown
  std::vector<DayPoint> points;  // by minute, one per minute, spanning less than MAX_MINUTES

  // The side of `level` the last point lies on; nullopt without a point or a level.
  std::optional<LevelSide> side() const;
  bool operator==(const DayLine&) const = default;
};

using DayLineKey = std::pair<std::string, std::string>;  // (market, code), as the quote store's

// The day's lines of every watched item. Quotes arrive on the worker threads and the rows read on
// the UI thread: every operation takes the one lock briefly, and a reader gets a line that no
// later change touches (the first change after a line was handed out makes a copy). Bounded: at
// most MAX_ITEMS items, each at most one point a minute over less than MAX_MINUTES minutes.
class DayLines {
 public:
  static constexpr std::size_t MAX_ITEMS = 64;
  static constexpr std::int64_t MAX_MINUTES = 24 * 60;
  // Market and code are kept only when they are 1 to this many printable ASCII bytes without
  // blanks, as every code of the sources is, so that the day's file can hold them as words.
  static constexpr std::size_t MAX_KEY_BYTES = 32;

  // A quote of the program's own, fetched at `epoch_seconds` during a session of the item's
  // market on `day`. The last quote of each minute stands. A day later than the line's begins a
  // new line; an earlier one is ignored, as are prices that are not finite and above 0.
  void add_quote(const DayLineKey& key, TradingDay day, double epoch_seconds, double price,
                 double prev_close);
  // The one-minute closes of a chart answer for `day` (the timestamps in seconds since the
  // epoch, each the start of its minute, nulls already left out), so that the line is whole from
  // the session's start. They fill the minutes without a quote of the program's own.
  void add_minute_closes(const DayLineKey& key, TradingDay day,
                         std::span<const std::int64_t> timestamps, std::span<const double> closes,
                         double prev_close);
  // A line read back from the day's file: the newer day stands; on the same day its points fill
  // the minutes that hold nothing yet.
  void restore(const DayLineKey& key, const DayLine& line);

  // The item's line; null while it has none.
  std::shared_ptr<const DayLine> line(const DayLineKey& key) const;
  // Drops every item that is not among `keys` (the watch list changed).
  void keep_only(const std::vector<DayLineKey>& keys);
  std::size_t size() const;

  // Grows with every change: a reader that saw the same version saw the same lines.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

  struct Entry {
    DayLineKey key;
    std::shared_ptr<const DayLine> line;
    std::uint64_t changed = 0;  // the version its last change made
  };
  // Every item's line at one moment, by key.
  std::vector<Entry> snapshot() const;

 private:
  struct Slot {
    std::shared_ptr<DayLine> line;
    std::uint64_t changed = 0;
    mutable bool handed_out = false;  // given to a reader since its last change
  };
  // The item's slot with its line ready for a change on `day` (copied first if a reader holds
  // it), or null when the item cannot be kept or `day` is older than its line's.
  Slot* writable_(const DayLineKey& key, TradingDay day);
  void changed_(Slot& slot);

  mutable std::mutex mutex_;
  std::map<DayLineKey, Slot> slots_;
  std::atomic<std::uint64_t> version_{0};
};

// Whether DayLines keeps an item of this market and code (see MAX_KEY_BYTES).
bool keepable_key(const DayLineKey& key);

// Puts `point` into `line` by the rules of DayLines: one point a minute, the higher rank
// standing, a span of less than DayLines::MAX_MINUTES. Returns whether the line changed.
bool put_point(DayLine& line, DayPoint point);

}  // namespace quorvane
