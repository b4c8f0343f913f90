/*
 * Turns the day lines held in memory into one text file per trading day and back again. load
 * cleans the folder, parses the files newest first, restores them into DayLines and notes in
 * written_ and clean_version_ what the disk already holds. It has to run before the first save,
 * which would otherwise replace today's file with just the points in memory. After that save_in
 * decides whether a save is due, and save rewrites the days whose lines differ from written_.
 * save_mutex_ guards the files and their bookkeeping, schedule_mutex_ guards saving_ and
 * last_start_, and no thread here holds both at once.
 */
#include "presentation/day_line_store.h"

#include "base/logging.h"
#include "base/paths.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "util/thread_pool.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The writer puts this text first and the parser demands it exactly, so after a change to it load
// would set every existing file aside as damaged.
constexpr std::string_view HEADER = "quorvane day lines 1";
constexpr std::string_view FILE_PREFIX = "day-";
constexpr std::string_view FILE_SUFFIX = ".txt";
// Far longer than any line the writer makes ("item", two keys of MAX_KEY_BYTES, two numbers).
constexpr std::size_t MAX_LINE_BYTES = 200;
// Minutes since the epoch stay within ±10^12 (some two million years), so that a minute plus an
// offset never overflows.
constexpr std::int64_t MAX_ABS_MINUTE = 1'000'000'000'000;

void append_number(std::string& out, double value) {
  char buf[32];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no look. to_chars also ignores the locale, which keeps the decimal sign a
  // point.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_number(std::string& out, std::int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Leaves by exception, so the parsing code after a failed check can rely on that check. load
// catches it and sets the file aside.
[[noreturn]] void damaged(std::size_t line_number, const std::string& why) {
  throw std::runtime_error("line " + std::to_string(line_number) + ": " + why);
}

// The words of one line, split at single blanks: at most five, none empty.
struct Words {
  std::array<std::string_view, 5> word;
  std::size_t size = 0;
  std::string_view operator[](std::size_t k) const { return word[k]; }
};
Words words_of(std::string_view line, std::size_t line_number) {
  Words words;
  std::size_t start = 0;
  // The loop runs one step past the last character, so that the end of the line closes the last
  // word as a blank would. An empty line, a leading or trailing blank and two blanks in a row all
  // end as an empty word and are refused, so a returned Words holds at least one word and words[0]
  // can be read without a test.
  for (std::size_t k = 0; k <= line.size(); ++k) {
    if (k == line.size() || line[k] == ' ') {
      if (k == start)
        damaged(line_number, "an empty word");
      if (words.size == words.word.size())
        damaged(line_number, "too many words");
      words.word[words.size++] = line.substr(start, k - start);
      start = k + 1;
    }
  }
  return words;
}

template <class Number>
Number number_of(std::string_view word, std::size_t line_number) {
  Number value{};
  const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be used up: "12x" parses as 12 but leaves r.ptr at the x. A value too
  // large for the type sets r.ec. "inf" and "nan" do pass for a double, which is why the callers
  // test with isfinite.
  if (r.ec != std::errc() || r.ptr != word.data() + word.size())
    damaged(line_number, "not a number: " + std::string(word));
  return value;
}

std::string local_stamp() {
  const std::tm tm = platform::local_tm(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves a damaged file out of the way under a name of its own, as the configuration does.
fs::path set_aside(const fs::path& path) {
  const std::string base = path.filename().string() + ".broken-" + local_stamp();
  fs::path target = path.parent_path() / base;
  // The stamp counts whole seconds, so two files of one name set aside within a second would
  // collide; the second gets "-2" at its end, the next "-3".
  for (int n = 2; fs::exists(target); ++n)
    target = path.parent_path() / (base + "-" + std::to_string(n));
  fs::rename(path, target);
  return target;
}

// The day in the name of one of the store's files ("day-2026-12-19.txt", also with a suffix
// after it such as ".broken-…" or ".tmp-…"), and what follows ".txt".
struct NamedFile {
  TradingDay day;
  // A view into the name handed to named_file, so its characters can be read only while that
  // string lives. load passes a temporary string and afterwards looks at nothing but the length.
  std::string_view rest;
};
std::optional<NamedFile> named_file(std::string_view name) {
  // With the 4 bytes of "day-" and a date of 10, ".txt" must start at byte 14, and a name shorter
  // than 18 bytes is refused before any part of it is compared.
  const std::size_t date_end = FILE_PREFIX.size() + 10;
  if (name.size() < date_end + FILE_SUFFIX.size() ||
      name.substr(0, FILE_PREFIX.size()) != FILE_PREFIX ||
      name.substr(date_end, FILE_SUFFIX.size()) != FILE_SUFFIX)
    return std::nullopt;
  const auto day = TradingDay::parse(name.substr(FILE_PREFIX.size(), 10));
  if (!day)
    return std::nullopt;
  return NamedFile{*day, name.substr(date_end + FILE_SUFFIX.size())};
}

// The process that writes a temporary file "<name>.tmp-<pid>".
std::optional<unsigned long> temporary_owner(std::string_view rest) {
  constexpr std::string_view TMP = ".tmp-";
  if (rest.substr(0, TMP.size()) != TMP || rest.size() == TMP.size())
    return std::nullopt;
  unsigned long pid = 0;
  const char* first = rest.data() + TMP.size();
  const char* last = rest.data() + rest.size();
  const auto [end, err] = std::from_chars(first, last, pid);
  if (err != std::errc() || end != last)
    return std::nullopt;
  return pid;
}

std::string read_bounded(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path_text(path) + " for reading");
  // One byte more than the limit is asked for, so that an oversized file arrives as
  // MAX_DAY_FILE_BYTES + 1 bytes and parse_day_file refuses it, instead of a file cut at the limit
  // passing as whole. A shorter file just ends the read early, which does not set bad().
  std::string bytes(MAX_DAY_FILE_BYTES + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad())
    throw std::runtime_error("cannot read " + path_text(path));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

std::string day_file_text(const DayFile& file) {
  std::string out;
  out.reserve(64 + file.lines.size() * 64);
  out += HEADER;
  out += "\nday " + file.day.text() + "\n";
  for (const auto& [key, line] : file.lines) {
    if (line.points.empty())
      continue;
    // Points are kept by minute, so the first is the smallest and every offset written is 0 or
    // more, as the parser demands.
    const std::int64_t base = line.points.front().minute;
    out += "item " + key.first + " " + key.second + " ";
    append_number(out, line.level);
    out += ' ';
    append_number(out, base);
    out += '\n';
    for (const DayPoint& p : line.points) {
      append_number(out, p.minute - base);
      out += ' ';
      append_number(out, p.price);
      out += '\n';
    }
  }
  return out;
}

DayFile parse_day_file(std::string_view bytes) {
  if (bytes.size() > MAX_DAY_FILE_BYTES)
    throw std::runtime_error("larger than " + std::to_string(MAX_DAY_FILE_BYTES) + " bytes");
  DayFile file;
  std::set<DayLineKey> keys;
  DayLine* line = nullptr;
  std::int64_t base = 0;
  std::int64_t last_offset = -1;
  std::size_t pos = 0;
  std::size_t number = 0;
  while (pos < bytes.size()) {
    ++number;
    const std::size_t nl = bytes.find('\n', pos);
    // The writer ends each line with a newline, so a missing one means the file was cut off, even
    // where the remaining text would still parse, such as "1 716" left of "1 71600".
    if (nl == std::string_view::npos)
      damaged(number, "the file ends inside a line");
    std::string_view text = bytes.substr(pos, nl - pos);
    pos = nl + 1;
    if (!text.empty() && text.back() == '\r')
      text.remove_suffix(1);
    if (text.size() > MAX_LINE_BYTES)
      damaged(number, "a line too long");
    if (number == 1) {
      if (text != HEADER)
        damaged(number, "not a file of day lines");
      continue;
    }
    const Words words = words_of(text, number);
    if (number == 2) {
      const auto day =
          words.size == 2 && words[0] == "day" ? TradingDay::parse(words[1]) : std::nullopt;
      if (!day)
        damaged(number, "no day");
      file.day = *day;
      continue;
    }
    if (words[0] == "item") {
      if (words.size != 5)
        damaged(number, "an item needs market, code, previous close and minute");
      DayLineKey key{std::string(words[1]), std::string(words[2])};
      if (!keepable_key(key))
        damaged(number, "a market or code that is not a word");
      if (!keys.insert(key).second)
        damaged(number, "an item twice");
      if (file.lines.size() == DayLines::MAX_ITEMS)
        damaged(number, "more than " + std::to_string(DayLines::MAX_ITEMS) + " items");
      const double level = number_of<double>(words[3], number);
      // A level of 0 is let through because it stands for an unknown previous close; a price of 0
      // is refused further down.
      if (!std::isfinite(level) || level < 0)
        damaged(number, "a previous close below 0 or not finite");
      base = number_of<std::int64_t>(words[4], number);
      if (base > MAX_ABS_MINUTE || base < -MAX_ABS_MINUTE)
        damaged(number, "a minute out of range");
      DayLine l;
      l.day = file.day;
      l.level = level;
      file.lines.emplace_back(std::move(key), std::move(l));
      // Taken anew after each emplace_back, since the vector may move its elements when it grows
      // and an older pointer would then dangle.
      line = &file.lines.back().second;
      last_offset = -1;
      continue;
    }
    if (line == nullptr)
      damaged(number, "a point before any item");
    if (words.size != 2)
      damaged(number, "a point needs a minute and a price");
    const auto offset = number_of<std::int64_t>(words[0], number);
    // Strictly rising offsets from 0 to 1439 give one point a minute, in order, over less than
    // MAX_MINUTES, which is what DayLine promises. Starting last_offset at -1 lets the first point
    // have offset 0.
    if (offset <= last_offset || offset >= DayLines::MAX_MINUTES)
      damaged(number, "minutes out of order or beyond a day");
    const double price = number_of<double>(words[1], number);
    if (!std::isfinite(price) || price <= 0)
      damaged(number, "a price of 0 or less, or not finite");
    // FILE_RANK is the lowest rank, so a chart's close or a quote for the same minute later
    // replaces this price.
    line->points.push_back({base + offset, price, FILE_RANK});
    last_offset = offset;
  }
  if (number < 2)
    throw std::runtime_error("no header and day");
  return file;
}

DayLineStore::DayLineStore(fs::path folder) : folder_(std::move(folder)) {}

fs::path DayLineStore::file_of(TradingDay day) const {
  return folder_ / (std::string(FILE_PREFIX) + day.text() + std::string(FILE_SUFFIX));
}

bool DayLineStore::save_running() const {
  std::lock_guard lk(schedule_mutex_);
  return saving_;
}

// Waits for a running save or load, since both hold this mutex until they are done.
bool DayLineStore::failing() const {
  std::lock_guard lk(save_mutex_);
  return failing_;
}

// The callers hold save_mutex_. With today 2026-12-19 the oldest day kept is 2026-12-12. Age
// counts for files set aside as well, while a temporary file also goes once the process in its
// name no longer runs, whatever its day.
void DayLineStore::remove_old_files_(TradingDay today) noexcept {
  const auto oldest = TradingDay::from_days(today.days() - std::chrono::days(KEEP_DAYS));
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    try {
      const std::string name = it->path().filename().string();
      const auto named = named_file(name);
      if (!named)
        continue;
      bool remove = named->day < oldest;
      if (const auto pid = temporary_owner(named->rest))
        remove = remove || !platform::process_running(*pid);
      if (remove) {
        std::error_code gone;
        fs::remove(it->path(), gone);  // one left behind is tried again at the next start
      }
    } catch (...) {
      // A name that cannot be turned into text is not one of ours.
    }
  }
}

void DayLineStore::mark_written_(const DayLines& lines) {
  written_.clear();
  for (const DayLines::Entry& e : lines.snapshot()) {
    if (e.line->points.empty())
      continue;
    Written& w = written_[e.line->day];
    // The newest change alone would miss an item that was dropped or moved on to a later day,
    // because the lines left behind keep their versions; the count shows it.
    w.changed = std::max(w.changed, e.changed);
    ++w.count;
  }
}

std::size_t DayLineStore::load(DayLines& lines, TradingDay today) noexcept {
  std::lock_guard lk(save_mutex_);
  std::size_t restored = 0;
  try {
    remove_old_files_(today);
    cleaned_on_ = today;
    const auto oldest = TradingDay::from_days(today.days() - std::chrono::days(KEEP_DAYS));
    std::vector<TradingDay> days;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      const auto named = named_file(it->path().filename().string());
      if (named && named->rest.empty() && named->day >= oldest && named->day <= today)
        days.push_back(named->day);
    }
    // Sorting through reverse iterators puts the newest day first, which the test for a newer line
    // below relies on.
    std::sort(days.rbegin(), days.rend());
    for (TradingDay day : days) {
      const fs::path path = file_of(day);
      DayFile file;
      try {
        // symlink_status does not follow links, so a link or a folder with a fitting name is
        // passed over and neither read nor renamed.
        if (fs::symlink_status(path).type() != fs::file_type::regular)
          continue;  // not a file this store wrote
        // The file is parsed to its end before anything is restored, so a damaged one adds no
        // lines at all.
        file = parse_day_file(read_bounded(path));
        if (file.day != day)
          throw std::runtime_error("the file says it is of " + file.day.text());
      } catch (const std::exception& e) {
        spdlog::warn("history: {} is damaged ({})", path_text(path), e.what());
        try {
          spdlog::warn("history: unreadable file kept as {}", path_text(set_aside(path)));
        } catch (...) {
          log_exception("history: cannot set " + path_text(path) + " aside");
        }
        continue;
      }
      for (const auto& [key, line] : file.lines) {
        const std::shared_ptr<const DayLine> had = lines.line(key);
        if (had != nullptr && had->day > day)
          continue;  // a newer file gave this item its line
        lines.restore(key, line);
        ++restored;
      }
    }
    // What was just read is on the disk already: only later changes make a file written again.
    mark_written_(lines);
    clean_version_.store(lines.version(), std::memory_order_release);
  } catch (...) {
    log_exception("history: the day lines could not be read back");
  }
  return restored;
}

bool DayLineStore::save(const DayLines& lines, TradingDay today) noexcept {
  std::lock_guard lk(save_mutex_);
  try {
    const std::uint64_t version =
        lines.version();  // before the snapshot: a later change saves again
    std::map<TradingDay, DayFile> files;
    std::map<TradingDay, Written> seen;
    const auto oldest = TradingDay::from_days(today.days() - std::chrono::days(KEEP_DAYS));
    for (const DayLines::Entry& e : lines.snapshot()) {
      // A line older than the kept days would only produce a file that the next cleaning removes.
      if (e.line->points.empty() || e.line->day < oldest)
        continue;
      DayFile& f = files[e.line->day];
      f.day = e.line->day;
      f.lines.emplace_back(e.key, *e.line);
      Written& w = seen[e.line->day];
      w.changed = std::max(w.changed, e.changed);
      ++w.count;
    }
    bool ok = true;
    std::string failure;
    for (const auto& [day, file] : files) {
      const Written& now = seen[day];
      const auto it = written_.find(day);
      // A day is skipped only if both numbers match. If one of its three items moves to the next
      // day, changed stays the same but the count falls from 3 to 2, and the file is written
      // without that item. A day with no line left is not in files, so its file stays as it was.
      if (it != written_.end() && it->second.changed >= now.changed &&
          it->second.count == now.count)
        continue;  // unchanged since it was written
      const fs::path path = file_of(day);
      fs::path tmp = path;
      tmp += ".tmp-" + std::to_string(platform::current_process_id());
      try {
        fs::create_directories(folder_);
        std::error_code gone;
        fs::remove(tmp, gone);  // a file left at this name is never written through
        platform::write_file_synced(tmp, day_file_text(file));
        // The old file stays in place until the new one is completely written. written_ is updated
        // only after the replacement, so a day that failed is tried again by the next save, and
        // the other days are still written in this one.
        platform::replace_file(tmp, path);
        written_[day] = now;
      } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove(tmp, ec);
        ok = false;
        if (failure.empty())
          failure = path_text(path) + ": " + e.what();
      }
    }
    // Cleans again when the date changes, so a program that runs for weeks does not gather old
    // files.
    if (cleaned_on_ != today) {
      remove_old_files_(today);
      cleaned_on_ = today;
    }
    if (!ok) {
      if (!failing_)
        spdlog::warn("history: the day lines cannot be saved ({}); prices go on", failure);
      failing_ = true;
      // clean_version_ keeps its old value here, so save_in still sees unsaved changes and tries
      // again after the interval.
      return false;
    }
    if (failing_)
      spdlog::info("history: the day lines are saved again");
    failing_ = false;
    // If version was 41 at the start and a quote made it 42 during the writing, 41 is stored, and
    // save_in finds the difference and saves again.
    clean_version_.store(version, std::memory_order_release);
    return true;
  } catch (...) {
    // Only a failed allocation gets here; the history waits for the next save.
    if (!failing_)
      log_exception("history: the day lines cannot be saved");
    failing_ = true;
    return false;
  }
}

bool DayLineStore::save_in(ThreadPool& pool, const DayLines& lines, TradingDay today,
                           double wall_now) {
  std::optional<double> previous_start;
  {
    std::lock_guard lk(schedule_mutex_);
    if (saving_ || lines.version() == clean_version_.load(std::memory_order_acquire))
      return false;
    // After a start at 1000, a call at 1030 is refused and one at 1060 goes ahead. One at 900 goes
    // ahead too, because the clock was set back and waiting for 1060 could take very long.
    if (last_start_ && wall_now >= *last_start_ && wall_now - *last_start_ < SAVE_INTERVAL_SECONDS)
      return false;
    // Set under the same lock as the test above, so two callers cannot both hand over a save.
    saving_ = true;
    previous_start = last_start_;
    last_start_ = wall_now;
  }
  // The job ends the save when it is destroyed, whether it ran or a pool shutting down dropped it.
  std::shared_ptr<void> ending(nullptr, [this](void*) {
    std::lock_guard lk(schedule_mutex_);
    saving_ = false;
  });
  if (pool.submit([this, &lines, today, ending = std::move(ending)] { save(lines, today); }))
    return true;
  std::lock_guard lk(schedule_mutex_);
  // Without this a refused job would count as a start and hold back the next attempt for
  // SAVE_INTERVAL_SECONDS.
  last_start_ = previous_start;  // nothing began
  return false;
}

}  // namespace quorvane
