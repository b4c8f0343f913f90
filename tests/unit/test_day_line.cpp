// The day's price line of each item: its minutes, its file in a real temporary folder, the
// week of files kept, and a folder that cannot be written, which costs the history alone.
#include "base/config.h"
#include "presentation/day_line.h"
#include "presentation/day_line_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/thread_pool.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::read_file;
using test::TempDir;
using test::write_file;

const DayLineKey SAMSUNG{"KR", "005930"};
const DayLineKey APPLE{"US", "AAPL"};
// FRIDAY is the today that these tests hand to the store, and THURSDAY is the day right before it.
// No clock is read for the quotes, so the expected minutes and file names hold on whatever day the
// tests run.
constexpr TradingDay FRIDAY{2026, 12, 18};
constexpr TradingDay THURSDAY{2026, 12, 17};

// 09:00 in Seoul on FRIDAY is midnight UTC: minute 0 of these tests is the Korean opening.
double at(TradingDay day, int minute, int second = 0) {
  // The day's midnight UTC in seconds since the epoch. FRIDAY is day 20805 of the epoch, so
  // at(FRIDAY, 1, 30) is 20805 * 86400 + 90 = 1797552090.
  const auto midnight = std::chrono::sys_seconds(day.days()).time_since_epoch().count();
  return static_cast<double>(midnight) + minute * 60.0 + second;
}
std::int64_t minute_at(TradingDay day, int minute) {
  // Seconds are cut to whole minutes since the epoch, the unit of DayPoint::minute. Minute 0 of
  // FRIDAY is 20805 * 1440 = 29959200.
  return static_cast<std::int64_t>(at(day, minute)) / 60;
}

// The names are sorted because a directory is listed in no fixed order. With the error code, a
// folder that does not exist gives an empty list instead of an exception.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The points of a line as (minute after the day's 09:00, price).
using Points = std::vector<std::pair<int, double>>;
// Minutes are counted from midnight UTC of the line's own day, not of FRIDAY, so a line of
// THURSDAY gives small numbers too. A point after the next midnight goes on past 1439, as the 1440
// in one of the cases below.
Points points_of(const DayLine& line) {
  Points out;
  for (const DayPoint& p : line.points)
    out.emplace_back(static_cast<int>(p.minute - minute_at(line.day, 0)), p.price);
  return out;
}

// One step of a day as the program lives it.
struct Step {
  // The kind decides which fields count: a quote uses day, minute, second, price and prev_close;
  // closes uses chart and prev_close; plant uses day and bytes; a restart uses none of them.
  enum Kind { quote, closes, restart, plant } kind;
  TradingDay day = FRIDAY;
  int minute = 0;
  int second = 0;
  double price = 0;
  double prev_close = 0;
  Points chart;       // closes: (minute, close)
  std::string bytes;  // plant: the day file's text, written before the next restart
};
Step quote(int minute, int second, double price, double prev_close = 70000,
           TradingDay day = FRIDAY) {
  return {Step::quote, day, minute, second, price, prev_close, {}, {}};
}
// These closes belong to FRIDAY; there is no parameter for another day.
Step closes(Points chart, double prev_close) {
  return {Step::closes, FRIDAY, 0, 0, 0, prev_close, std::move(chart), {}};
}
Step restart() {
  return {Step::restart, FRIDAY, 0, 0, 0, 0, {}, {}};
}
// The bytes reach the lines only through a later restart step, which loads the folder.
Step plant(TradingDay day, std::string bytes) {
  return {Step::plant, day, 0, 0, 0, 0, {}, std::move(bytes)};
}

// The text comes from the program's own day_file_text, so a planted file follows the real format.
// FILE_RANK marks the points as read from a file, which a quote of the same minute may replace.
std::string file_with(TradingDay day, double level, const Points& points) {
  DayLine line;
  line.day = day;
  line.level = level;
  for (const auto& [minute, price] : points)
    line.points.push_back({minute_at(day, minute), price, FILE_RANK});
  return day_file_text({day, {{SAMSUNG, line}}});
}

// Each case plays its steps against a fresh folder and then checks the one line of SAMSUNG in
// memory, the files set aside, and the file written from that line.
TEST(DayLineBuckets, TheDaysOfOneItem) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    TradingDay day;
    Points points;
    double level;
    std::optional<LevelSide> side;
    int set_aside = 0;  // damaged files moved out of the way
  };
  // Within a minute the later second wins: 71600 from second 45 stands against 71550 from second
  // 30, though that one arrives after it. Quotes also win over file points and chart closes, so
  // 70050 stays where the chart says 70010. With a quote at minute 1440 the 24 hours kept begin at
  // minute 1: the point of minute 0 goes, the late quote for 0:30 is refused, and minute 30 stays.
  const std::vector<Case> cases = {
      {"a single point", {quote(0, 5, 71500)}, FRIDAY, {{0, 71500}}, 70000, LevelSide::above},
      {"the last quote of each minute stands, also when an earlier one arrives late",
       {quote(0, 5, 71500), quote(0, 45, 71600), quote(0, 30, 71550), quote(1, 0, 71400)},
       FRIDAY,
       {{0, 71600}, {1, 71400}},
       70000,
       LevelSide::above},
      {"a gap stays a gap",
       {quote(0, 10, 69900), quote(1, 10, 69800), quote(14, 10, 69500)},
       FRIDAY,
       {{0, 69900}, {1, 69800}, {14, 69500}},
       70000,
       LevelSide::below},
      {"a flat day",
       {quote(0, 0, 70000), quote(1, 0, 70000), quote(2, 0, 70000), quote(2, 50, 70000)},
       FRIDAY,
       {{0, 70000}, {1, 70000}, {2, 70000}},
       70000,
       LevelSide::at},
      {"a jump across the limit of a day keeps the last 24 hours only",
       {quote(0, 0, 70100), quote(30, 0, 70200), quote(1440, 0, 70300), quote(0, 30, 70400)},
       FRIDAY,
       {{30, 70200}, {1440, 70300}},
       70000,
       LevelSide::above},
      {"a jump across the previous close turns the side",
       {quote(0, 0, 70500), quote(1, 0, 69000)},
       FRIDAY,
       {{0, 70500}, {1, 69000}},
       70000,
       LevelSide::below},
      {"a restart mid-day keeps the line; a new quote outranks the file in its minute",
       {quote(0, 0, 70100), quote(1, 0, 70200), restart(), quote(1, 20, 70250), quote(2, 0, 70300)},
       FRIDAY,
       {{0, 70100}, {1, 70250}, {2, 70300}},
       70000,
       LevelSide::above},
      {"a file from yesterday shows until today's first quote",
       {plant(THURSDAY, file_with(THURSDAY, 69000, {{0, 69500}, {389, 70000}})), restart()},
       THURSDAY,
       {{0, 69500}, {389, 70000}},
       69000,
       LevelSide::above},
      {"today's first quote begins a new line after yesterday's file",
       {plant(THURSDAY, file_with(THURSDAY, 69000, {{0, 69500}, {389, 70000}})), restart(),
        quote(0, 3, 69900)},
       FRIDAY,
       {{0, 69900}},
       70000,
       LevelSide::below},
      {"a late quote of yesterday does not undo today's line",
       {quote(0, 0, 70100), quote(389, 0, 69000, 69000, THURSDAY)},
       FRIDAY,
       {{0, 70100}},
       70000,
       LevelSide::above},
      {"a damaged file is set aside and the day begins anew",
       {plant(FRIDAY, "quorvane day lines 1\nday 2026-12-18\nitem KR 005930 70000 29431260\n0 7"),
        restart(), quote(5, 0, 70600)},
       FRIDAY,
       {{5, 70600}},
       70000,
       LevelSide::above,
       1},
      {"chart closes fill the minutes without a quote of the program's own",
       {quote(2, 10, 70050), closes({{0, 69950}, {1, 69990}, {2, 70010}, {3, 70020}}, 70000)},
       FRIDAY,
       {{0, 69950}, {1, 69990}, {2, 70050}, {3, 70020}},
       70000,
       LevelSide::above},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    DayLineStore store(dir.path() / "history");
    // Held by pointer so that a restart can swap in an empty set of lines. The store object itself
    // lives on through the restart.
    auto lines = std::make_unique<DayLines>();
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::quote:
          lines->add_quote(SAMSUNG, s.day, at(s.day, s.minute, s.second), s.price, s.prev_close);
          break;
        case Step::closes: {
          // Times and closes go in as two lists matched by index, the times in seconds since the
          // epoch.
          std::vector<std::int64_t> stamps;
          std::vector<double> values;
          for (const auto& [minute, close] : s.chart) {
            stamps.push_back(static_cast<std::int64_t>(at(s.day, minute)));
            values.push_back(close);
          }
          lines->add_minute_closes(SAMSUNG, s.day, stamps, values, s.prev_close);
          break;
        }
        case Step::restart:
          // The save comes first, as the old lines are dropped right after it. When a file was
          // planted before, the lines are still empty here, and this save must leave that file
          // alone for the load to find.
          ASSERT_TRUE(store.save(*lines, FRIDAY));
          lines = std::make_unique<DayLines>();
          store.load(*lines, FRIDAY);
          break;
        case Step::plant:
          // No save may have run yet, so the folder may not exist.
          fs::create_directories(store.folder());
          write_file(store.file_of(s.day), s.bytes);
          break;
      }
    }
    const std::shared_ptr<const DayLine> line = lines->line(SAMSUNG);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->day, c.day);
    EXPECT_EQ(points_of(*line), c.points);
    EXPECT_EQ(line->level, c.level);
    // The side compares the last point with the level: a day that opens at 70500 and ends at 69000
    // is below 70000, whatever came before.
    EXPECT_EQ(line->side(), c.side);
    // Listed before the save below, so a case without restart or plant may have no folder at all;
    // the empty list then gives a count of 0.
    const std::vector<std::string> names = names_in(store.folder());
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(),
                      [](const std::string& n) { return n.find(".broken-") != std::string::npos; }),
        c.set_aside);
    // Whatever the day was, its file reads back as the line the program holds.
    ASSERT_TRUE(store.save(*lines, FRIDAY));
    // One case ends with THURSDAY's line still showing, and that line does not belong in FRIDAY's
    // file.
    if (line->day == FRIDAY) {
      const DayFile file = parse_day_file(read_file(store.file_of(FRIDAY)));
      ASSERT_EQ(file.lines.size(), 1u);
      EXPECT_EQ(points_of(file.lines[0].second), c.points);
    }
  }
}

TEST(DayLineBuckets, BoundsOfItemsMinutesAndKeys) {
  DayLines lines;
  // A whole day and more of quotes, one a minute: at most one day of minutes stays.
  for (int m = 0; m < 2000; ++m)
    lines.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, m, 30), 70000 + m, 70000);
  const auto line = lines.line(SAMSUNG);
  ASSERT_EQ(line->points.size(), static_cast<std::size_t>(DayLines::MAX_MINUTES));
  // Size and span together show that no minute is missing inside the window. Of the minutes 0 to
  // 1999, a day of 1440 leaves 560 to 1999.
  EXPECT_EQ(line->points.back().minute - line->points.front().minute, DayLines::MAX_MINUTES - 1);

  // An answer of any length costs at most two days' worth of sorting and one day of points.
  std::vector<std::int64_t> stamps;
  std::vector<double> closes;
  for (int m = 0; m < 100000; ++m) {
    stamps.push_back(static_cast<std::int64_t>(at(FRIDAY, 100000 - m)));  // newest first
    // Every seventh close is not a number, beginning with the newest. Such minutes may leave gaps,
    // so the check below is an upper limit and not an exact size.
    closes.push_back(m % 7 == 0 ? std::numeric_limits<double>::quiet_NaN() : 189.5);
  }
  lines.add_minute_closes(APPLE, FRIDAY, stamps, closes, 185);
  ASSERT_LE(lines.line(APPLE)->points.size(), static_cast<std::size_t>(DayLines::MAX_MINUTES));

  // Two items are in the lines already, so these new keys run well past the limit. The size must
  // stop exactly at it.
  for (std::size_t k = 0; k < DayLines::MAX_ITEMS + 10; ++k)
    lines.add_quote({"KR", "A" + std::to_string(k)}, FRIDAY, at(FRIDAY, 0), 1000, 900);
  EXPECT_EQ(lines.size(), DayLines::MAX_ITEMS);

  // A new object starts at version 0, so the two checks after the loops show that a refused quote
  // adds no item and does not count as a change. The keys are empty, hold a blank, hold bytes
  // beyond ASCII, or are one byte too long. A blank would split the code into two words in the day
  // file, where blanks separate the fields.
  DayLines fresh;
  for (const DayLineKey& bad :
       {DayLineKey{"KR", ""}, DayLineKey{"KR", "00 5930"}, DayLineKey{"KR", "삼성"},
        DayLineKey{"KR", std::string(DayLines::MAX_KEY_BYTES + 1, 'A')}})
    fresh.add_quote(bad, FRIDAY, at(FRIDAY, 0), 1000, 900);
  for (double bad : {0.0, -5.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
    fresh.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, 0), bad, 900);
  EXPECT_EQ(fresh.size(), 0u);
  EXPECT_EQ(fresh.version(), 0u);

  // The same key and time as in the refused quotes, now with a good price: it was the price that
  // was refused.
  fresh.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, 0), 1000, 900);
  fresh.add_quote(APPLE, FRIDAY, at(FRIDAY, 0), 180, 185);
  fresh.keep_only({APPLE});
  EXPECT_EQ(fresh.line(SAMSUNG), nullptr);
  EXPECT_NE(fresh.line(APPLE), nullptr);
}

TEST(DayLineStore, RoundTripInARealFolder) {
  TempDir dir;
  DayLineStore store(dir.path() / "history");
  DayLines lines;
  for (int m = 0; m < 390; m += 3)
    lines.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, m, 12), 70000 + 100 * (m % 17), 70000);
  // Prices that only the shortest exact form writes back to the same double.
  const std::vector<double> us = {189.53, 0.1 + 0.2, 1e-7, 123456789.125, 5e15 + 2};
  for (std::size_t k = 0; k < us.size(); ++k)
    lines.add_quote(APPLE, THURSDAY, at(THURSDAY, 900 + static_cast<int>(k)), us[k], 190.25);
  // The two lines belong to different days, so one save writes two files, although today is FRIDAY
  // for both.
  ASSERT_TRUE(store.save(lines, FRIDAY));
  EXPECT_EQ(names_in(store.folder()),
            (std::vector<std::string>{"day-2026-12-17.txt", "day-2026-12-18.txt"}));
  const std::string text = read_file(store.file_of(THURSDAY));
  // The item's header carries its previous close and the minute of its first point, and the points
  // count from there. The quote at minute 900 is therefore written as minute 0, and the search for
  // "\n0 " finds the end of the header.
  EXPECT_EQ(text.substr(0, text.find("\n0 ")),
            "quorvane day lines 1\nday 2026-12-17\nitem US AAPL 190.25 " +
                std::to_string(minute_at(THURSDAY, 900)));

  DayLines back;
  EXPECT_EQ(store.load(back, FRIDAY), 2u);
  for (const DayLineKey& key : {SAMSUNG, APPLE}) {
    const auto a = lines.line(key);
    const auto b = back.line(key);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->day, a->day);
    EXPECT_EQ(b->level, a->level);
    EXPECT_EQ(points_of(*b), points_of(*a));
  }
  // Nothing changed since: the next save writes nothing, and a change writes its day only.
  const auto before = fs::last_write_time(store.file_of(THURSDAY));
  ASSERT_TRUE(store.save(back, FRIDAY));
  back.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, 391), 71000, 70000);
  ASSERT_TRUE(store.save(back, FRIDAY));
  EXPECT_EQ(fs::last_write_time(store.file_of(THURSDAY)), before);
  // Before this the last quote was at minute 387, so a 391 read back from the disk shows that the
  // second save did write FRIDAY's file.
  EXPECT_EQ(points_of(parse_day_file(read_file(store.file_of(FRIDAY))).lines[0].second).back(),
            (std::pair<int, double>{391, 71000}));
}

TEST(DayLineStore, DamagedFilesAreToldApart) {
  // Head and item are well formed, so most entries below break one rule on top of a good
  // beginning.
  const std::string head = "quorvane day lines 1\nday 2026-12-18\n";
  const std::string item = "item KR 005930 70000 29431260\n";
  std::string many_items = head;
  // The loop runs up to and including MAX_ITEMS, one item more than allowed. Each has its own code
  // and a valid point, so the number of items is what is wrong.
  for (std::size_t k = 0; k <= DayLines::MAX_ITEMS; ++k)
    many_items += "item KR A" + std::to_string(k) + " 1 29431260\n0 1\n";
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"empty", ""},
      {"another header", "quorvane day lines 2\nday 2026-12-18\n"},
      {"no day", "quorvane day lines 1\n"},
      {"an impossible day", "quorvane day lines 1\nday 2026-02-30\n"},
      {"a cut-off last line", head + item + "0 70000"},
      {"a point before any item", head + "0 70000\n"},
      {"minutes out of order", head + item + "3 1\n2 1\n"},
      {"the same minute twice", head + item + "3 1\n3 1\n"},
      {"a minute beyond a day", head + item + "1440 1\n"},
      {"a negative minute", head + item + "-1 1\n"},
      {"a price of 0", head + item + "0 0\n"},
      {"a price that is not a number", head + item + "0 nan\n"},
      {"a price with trailing bytes", head + item + "0 7e3x\n"},
      {"a point with three words", head + item + "0 1 2\n"},
      {"two blanks", head + item + "0  1\n"},
      {"an item twice", head + item + "0 1\n" + item + "0 1\n"},
      {"a code that is not a word", head + "item KR \xec\x82\xbc 1 29431260\n"},
      {"a minute out of range", head + "item KR 005930 1 99999999999999999\n"},
      {"a negative previous close", head + "item KR 005930 -1 29431260\n"},
      {"too many items", many_items},
      {"a line too long", head + item + "0 " + std::string(300, '1') + "\n"},
      {"larger than the cap", head + item + std::string(MAX_DAY_FILE_BYTES, '\n')},
  };
  for (const auto& [what, bytes] : damaged)
    EXPECT_THROW(parse_day_file(bytes), std::runtime_error) << what;

  // Line ends of either kind, an item without points, a previous close of 0.
  const DayFile ok = parse_day_file(
      "quorvane day lines 1\r\nday 2026-12-18\r\nitem US AAPL 0 29431260\r\n"
      "item KR 005930 70000 29431260\r\n0 70100\r\n1439 70200\r\n");
  ASSERT_EQ(ok.lines.size(), 2u);
  EXPECT_EQ(ok.day, FRIDAY);
  EXPECT_TRUE(ok.lines[0].second.points.empty());
  // Minutes in the file are offsets; parsing turns them into minutes since the epoch by adding the
  // item's first minute. 1439 is the largest offset allowed, as 1440 is among the damaged files
  // above.
  EXPECT_EQ(ok.lines[1].second.points.back().minute, 29431260 + 1439);
}

TEST(DayLineStore, SevenDaysOfFilesAreKept) {
  TempDir dir;
  DayLineStore store(dir.path());
  std::vector<std::string> kept;
  // Eleven files, from 18 back to 8 December. Those up to KEEP_DAYS back are expected to stay, and
  // that day itself is still kept: with seven days, 11 December stays and 10 December goes.
  for (int back = 0; back <= 10; ++back) {
    const TradingDay day = TradingDay::from_days(FRIDAY.days() - std::chrono::days(back));
    write_file(store.file_of(day), file_with(day, 1, {{0, 1}}));
    if (back <= DayLineStore::KEEP_DAYS)
      kept.push_back(store.file_of(day).filename().string());
  }
  const std::string dead_tmp = "day-2026-12-18.txt.tmp-4000000000";  // beyond any process id
  // The number at the end is a process id. This one belongs to the running test, so the file
  // counts as still being written and must stay, while that of a process that does not exist is
  // removed.
  const std::string live_tmp = "day-2026-12-18.txt.tmp-" + std::to_string(getpid());
  for (const std::string& name :
       {dead_tmp, live_tmp, std::string("day-2026-12-01.txt.broken-20261201-120000"),
        std::string("day-2026-12-15.txt.broken-20261215-120000"), std::string("notes.txt"),
        std::string("day-2027-01-05.txt")})
    write_file(dir.path() / name, "x");
  // Files set aside age like day files: the one of 15 December stays and the one of 1 December
  // goes. A name that the store does not use and a day still to come are left as they are, even
  // though their content is no day file.
  kept.insert(kept.end(), {live_tmp, "day-2026-12-15.txt.broken-20261215-120000", "notes.txt",
                           "day-2027-01-05.txt"});
  std::sort(kept.begin(), kept.end());

  DayLines lines;
  // Only the newest day's line of the one item is taken, from its eight files.
  EXPECT_EQ(store.load(lines, FRIDAY), 1u);
  EXPECT_EQ(lines.line(SAMSUNG)->day, FRIDAY);
  EXPECT_EQ(names_in(dir.path()), kept);

  // A save on a later day removes what has grown too old meanwhile.
  ASSERT_TRUE(store.save(lines, TradingDay{2026, 12, 20}));
  // On 20 December the oldest day kept is the 13th. The 12th survived the load above, when it was
  // six days old, and is eight days old now.
  EXPECT_FALSE(fs::exists(store.file_of(TradingDay{2026, 12, 12})));
  EXPECT_TRUE(fs::exists(store.file_of(TradingDay{2026, 12, 13})));
}

// Runs `checks` in a child process as an ordinary user (tests run as root, whom permissions do
// not stop) and expects it to report no problem.
void as_ordinary_user(const fs::path& folder, const std::function<std::string()>& checks) {
  // The statement runs in a child process, so the change of user and what `checks` does in memory
  // never reach the test itself. The outcome comes back as the exit code, with the problems on
  // stderr for the failure message.
  EXPECT_EXIT(
      {
        if (geteuid() == 0) {
          constexpr uid_t nobody = 65534;
          // Files are handed over while the process is still root, since an ordinary user may not
          // give files away. The lchown changes a link itself and not its target.
          for (auto& e : fs::recursive_directory_iterator(folder))
            ::lchown(e.path().c_str(), nobody, nobody);
          ::chown(folder.c_str(), nobody, nobody);
          // The order matters: once setuid has given up root, the process may no longer change its
          // groups.
          if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
            std::cerr << "cannot become an ordinary user\n";
            std::_Exit(2);
          }
        }
        const std::string problems = checks();
        std::cerr << problems;
        std::_Exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DayLineStore, AFolderThatCannotBeWrittenCostsTheHistoryAlone) {
  TempDir dir;
  const fs::path data = dir.path() / "Quorvane";
  const fs::path history = data / "history";
  fs::create_directories(history);
  // The temporary folder keeps its owner, so others need read and execute rights on it to reach
  // the data folder inside.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  DayLineStore first(history);
  DayLines earlier;
  earlier.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, 0), 70100, 70000);
  ASSERT_TRUE(first.save(earlier, FRIDAY));
  const std::string before = read_file(first.file_of(FRIDAY));

  as_ordinary_user(data, [&] {
    std::string problems;
    auto problem = [&](const std::string& p) { problems += p + "\n"; };
    LogCapture log;
    // Done inside the child, after the history folder has changed hands: its new owner may set its
    // mode, and then lacks the right to create, rename or remove files in it. The data folder
    // around it stays writable.
    fs::permissions(history, fs::perms::owner_read | fs::perms::owner_exec);
    DayLineStore store(history);
    DayLines lines;
    store.load(lines, FRIDAY);
    for (int m = 1; m <= 3; ++m) {
      lines.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, m), 70100 + m, 70000);
      if (store.save(lines, FRIDAY))
        problem("a save into a read-only folder was reported as done");
      // The pool is created in the child, as threads do not survive a fork. The wait below lets
      // its save end before the pool goes away with this round.
      ThreadPool pool(1);
      // The times are 61, 122 and 183 seconds after the opening, more than a minute apart, so the
      // limit of one save a minute does not hold a try back. True means that a save was started,
      // not that it worked.
      if (!store.save_in(pool, lines, FRIDAY, at(FRIDAY, 0) + 61.0 * m))
        problem("a failed save was not tried again a minute later");
      if (!test::eventually([&] { return !store.save_running(); }))
        problem("a save in the pool did not end");
    }
    if (!store.failing())
      problem("the store does not know that it fails");
    int warnings = 0;
    for (const test::LogRecord& r : log.records())
      warnings += r.level == spdlog::level::warn ? 1 : 0;
    // Three rounds with two failing saves each make six failures, yet the log may hold a single
    // warning.
    if (warnings != 1)
      problem("warnings logged: " + std::to_string(warnings) + ", not one");
    // 70100 comes from the file loaded at the start, the other three from quotes taken while the
    // saves failed.
    if (points_of(*lines.line(SAMSUNG)) != Points{{0, 70100}, {1, 70101}, {2, 70102}, {3, 70103}})
      problem("quotes were lost from the line");
    if (read_file(store.file_of(FRIDAY)) != before)
      problem("the day's file changed");
    if (names_in(history) != std::vector<std::string>{"day-2026-12-18.txt"})
      problem("files were left in the folder");
    // The configuration beside the history is saved as ever.
    try {
      save_config(AppConfig::default_config(), data / "config.json");
    } catch (const std::exception& e) {
      problem(std::string("config.json could not be saved: ") + e.what());
    }
    return problems;
  });
}

TEST(DayLineStore, AFullDiskKeepsTheLastWholeFile) {
  TempDir dir;
  DayLineStore store(dir.path());
  DayLines lines;
  lines.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, 0), 70100, 70000);
  ASSERT_TRUE(store.save(lines, FRIDAY));
  const std::string before = read_file(store.file_of(FRIDAY));
  // The line now has 300 points. Each takes at least 8 bytes in the file, as in "1 70101" and its
  // line end, so the text is over 2,400 bytes and cannot fit under the limit set below.
  for (int m = 1; m < 300; ++m)
    lines.add_quote(SAMSUNG, FRIDAY, at(FRIDAY, m), 70100 + m, 70000);

  // Writes beyond 1,000 bytes of any file fail with EFBIG, as they do with ENOSPC on a full disk.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard one stays, so the old value can be put back without
  // special rights.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, because the limit holds for every file this process
  // writes. It has to be lifted before anything else is written.
  const bool saved = store.save(lines, FRIDAY);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(read_file(store.file_of(FRIDAY)), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"day-2026-12-18.txt"});
  EXPECT_EQ(lines.line(SAMSUNG)->points.size(), 300u);
  // No quote came in between, so this works only if the failed save left the day marked as still
  // to be written.
  ASSERT_TRUE(store.save(lines, FRIDAY));  // space again: the whole line is written
  EXPECT_EQ(parse_day_file(read_file(store.file_of(FRIDAY))).lines[0].second.points.size(), 300u);
}

TEST(DayLineStore, PoolSavesComeAtMostOnceAMinute) {
  TempDir dir;
  DayLineStore store(dir.path());
  DayLines lines;
  ThreadPool pool(2);
  const double t0 = at(FRIDAY, 0);
  // A call with nothing to save does not use up the minute: the next one, at the same time, starts
  // a save.
  EXPECT_FALSE(store.save_in(pool, lines, FRIDAY, t0));  // nothing to save
  lines.add_quote(SAMSUNG, FRIDAY, t0, 70100, 70000);
  EXPECT_TRUE(store.save_in(pool, lines, FRIDAY, t0));
  EXPECT_FALSE(store.save_in(pool, lines, FRIDAY, t0 + 1));  // running, or done within its minute
  ASSERT_TRUE(test::eventually([&] { return !store.save_running(); }));
  lines.add_quote(SAMSUNG, FRIDAY, t0 + 70, 70200, 70000);
  // The minute counts from the start of the last save at t0: 59.9 seconds later is too early, 60
  // is enough. The file still holds its single point in between.
  EXPECT_FALSE(store.save_in(pool, lines, FRIDAY, t0 + 59.9));
  EXPECT_EQ(parse_day_file(read_file(store.file_of(FRIDAY))).lines[0].second.points.size(), 1u);
  EXPECT_TRUE(store.save_in(pool, lines, FRIDAY, t0 + 60));
  ASSERT_TRUE(test::eventually([&] { return !store.save_running(); }));
  EXPECT_EQ(parse_day_file(read_file(store.file_of(FRIDAY))).lines[0].second.points.back().price,
            70200);
  // A clock set back does not hold the history up for the time it went back.
  lines.add_quote(SAMSUNG, FRIDAY, t0 + 130, 70300, 70000);
  EXPECT_TRUE(store.save_in(pool, lines, FRIDAY, t0 - 3600));
  ASSERT_TRUE(test::eventually([&] { return !store.save_running(); }));
  EXPECT_FALSE(store.save_in(pool, lines, FRIDAY, t0 + 120));  // nothing new
  // A save that a pool shutting down drops does not leave the next one waiting for it.
  lines.add_quote(SAMSUNG, FRIDAY, t0 + 190, 70400, 70000);
  ThreadPool stopped(1);
  stopped.shutdown_now();
  // The dropped save must not use up the minute or clear the change: the same call on a working
  // pool succeeds at the same time and writes 70400.
  EXPECT_FALSE(store.save_in(stopped, lines, FRIDAY, t0 + 3600));
  EXPECT_FALSE(store.save_running());
  EXPECT_TRUE(store.save_in(pool, lines, FRIDAY, t0 + 3600));
  ASSERT_TRUE(test::eventually([&] { return !store.save_running(); }));
  EXPECT_EQ(parse_day_file(read_file(store.file_of(FRIDAY))).lines[0].second.points.back().price,
            70400);
}

TEST(DayLineThreads, ReadersKeepWhatTheyWereGivenWhileQuotesArrive) {
  DayLines lines;
  std::vector<DayLineKey> keys;
  for (int k = 0; k < 30; ++k)
    keys.push_back({"KR", "00" + std::to_string(5930 + k)});
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (const DayLineKey& key : keys) {
        const std::shared_ptr<const DayLine> line = lines.line(key);
        // Until its first quote is in, a key has no line.
        if (!line)
          continue;
        // A copy to compare with after the yield, which gives the writers a chance to add points
        // while this thread still holds the line.
        const std::vector<DayPoint> copy = line->points;
        for (std::size_t i = 1; i < copy.size(); ++i)
          bad += copy[i - 1].minute < copy[i].minute ? 0 : 1;
        std::this_thread::yield();
        bad += line->points == copy ? 0 : 1;  // no change reached the line held
      }
    }
  });
  TempDir dir;
  DayLineStore store(dir.path());
  std::atomic<int> added{0};
  // Declared after the lines, the store and the counter that its tasks use, so it is destroyed
  // before them.
  ThreadPool pool(6);
  for (int m = 0; m < 200; ++m) {
    for (const DayLineKey& key : keys) {
      // Key and minute are captured by value, as the task may run after the loop has moved on.
      // With six threads the quotes of one item can arrive out of order, and each must still land
      // in its own minute.
      pool.submit([&lines, &added, key, m] {
        lines.add_quote(key, FRIDAY, at(FRIDAY, m, (m * 7) % 60), 1000 + m, 1000);
        ++added;
      });
    }
    // The time given moves on by a minute each round, so a save may start in any round unless one
    // is still running. The result is ignored, since the last save below writes what is left.
    store.save_in(pool, lines, FRIDAY, at(FRIDAY, m));
  }
  // 200 minutes of 30 items make 6,000 quotes. All must be in, and no save running, before the
  // final checks.
  ASSERT_TRUE(test::eventually([&] { return added.load() == 200 * 30 && !store.save_running(); }));
  done = true;
  // The reader has to be finished before its count of errors is final.
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  for (const DayLineKey& key : keys)
    EXPECT_EQ(lines.line(key)->points.size(), 200u);
  ASSERT_TRUE(store.save(lines, FRIDAY));
  EXPECT_EQ(parse_day_file(read_file(store.file_of(FRIDAY))).lines.size(), 30u);
}

}  // namespace
}  // namespace quorvane
