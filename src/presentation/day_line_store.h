#pragma once

#include "presentation/day_line.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

class ThreadPool;

// The lines of one trading day as its file holds them, by key.
struct DayFile {
  TradingDay day;
  std::vector<std::pair<DayLineKey, DayLine>> lines;
};

// The text of a day's file. A line of text per point keeps the file small (about 11 bytes a
// point: 30 items over a Korean day of 13 hours is some 260 KB) and its reading a plain scan:
//
//   quorvane day lines 1
//   day 2026-12-19
//   item KR 005930 70000 29431260      market, code, previous close, the first point's minute
//   0 71500                            minutes after that one, price
//   1 71600
//
// Minutes count from the Unix epoch in UTC, so the file means the same in any time zone; prices
// are written in the shortest form that reads back to the same number. Lines without a point
// are left out.
std::string day_file_text(const DayFile& file);

// Reads a day's file. The file is outside input: at most MAX_DAY_FILE_BYTES, read in one pass,
// every count bounded as DayLines bounds it. Throws std::runtime_error saying what is wrong with
// it, also for a cut-off last line.
DayFile parse_day_file(std::string_view bytes);
inline constexpr std::size_t MAX_DAY_FILE_BYTES = std::size_t{4} << 20;

// The day's lines in the data folder: "day-2026-12-19.txt" for each trading day in one folder,
// written through a temporary file and a rename so that a file is always whole, the files of the
// last KEEP_DAYS days kept. Nothing here ever throws to its caller: a full disk or a read-only
// folder costs the history alone, logged once until a write works again.
class DayLineStore {
 public:
  static constexpr int KEEP_DAYS = 7;
  static constexpr double SAVE_INTERVAL_SECONDS = 60;

  // `folder` (made at the first save) holds the files: the data folder's "history".
  explicit DayLineStore(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file_of(TradingDay day) const;

  // Restores into `lines` the files of `today` and the KEEP_DAYS days before it, newest first,
  // so that each item takes its newest day's line (a market that is closed shows its last
  // session's). A damaged file is set aside as "<name>.broken-YYYYMMDD-HHMMSS" and its day
  // begins anew; files of older days, and temporary files that killed processes left, are
  // removed. Returns the number of lines restored.
  std::size_t load(DayLines& lines, TradingDay today) noexcept;

  // Writes the file of every day whose lines changed since its last write, on the calling
  // thread. Returns false when a file could not be written.
  bool save(const DayLines& lines, TradingDay today) noexcept;

  // Hands one save to `pool` when the lines changed since the last save that worked, none is
  // under way, and SAVE_INTERVAL_SECONDS have passed (wall time) since the last one began; a
  // clock set back does not delay it. Cheap for the calling thread: the job takes the lines'
  // snapshot and writes. The store and `lines` must outlive the pool's jobs. Returns whether a
  // save was handed over.
  bool save_in(ThreadPool& pool, const DayLines& lines, TradingDay today, double wall_now);

  // Whether a save handed to a pool has not ended yet, and whether the last save failed (and was
  // logged).
  bool save_running() const;
  bool failing() const;

 private:
  struct Written {
    std::uint64_t changed = 0;  // the newest change among the lines written
    std::size_t count = 0;      // how many lines the file holds
  };
  void remove_old_files_(TradingDay today) noexcept;
  void mark_written_(const DayLines& lines);

  const std::filesystem::path folder_;

  mutable std::mutex save_mutex_;  // one save or load at a time
  std::map<TradingDay, Written> written_;
  std::optional<TradingDay> cleaned_on_;
  bool failing_ = false;
  std::atomic<std::uint64_t> clean_version_{0};

  mutable std::mutex schedule_mutex_;
  bool saving_ = false;
  std::optional<double> last_start_;
};

}  // namespace quorvane
