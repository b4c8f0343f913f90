/*
 * These tests drive logging through two routes and read the resulting files back as text. The Log
 * tests call setup_logging on a temporary path, write through spdlog's global functions and drop
 * the registered loggers before reading. The LogRotation tests build a MidnightRotatingSink
 * themselves and feed it records with chosen timestamps, so days pass without waiting. File names
 * and contents then show when a rotation happened, which day it was named after and which dated
 * files were kept.
 */
#include "base/logging.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s,
                                                 int ms = 0) {
  // tm counts years from 1900 and months from zero, so December 2026 becomes 126 and 11.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether summer time applies on that date. A fixed 0
  // would shift the result by an hour in zones that observe it.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// Hands the sink a record stamped with t instead of the current time, so the caller decides which
// day the sink sees.
void emit(MidnightRotatingSink& sink, std::chrono::system_clock::time_point t,
          const std::string& text) {
  spdlog::details::log_msg msg(t, spdlog::source_loc{}, "quorvane", spdlog::level::info, text);
  sink.log(msg);
}

// Directory order is unspecified; a sorted set makes the comparison independent of it, and an
// unexpected extra file fails the equality.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

TEST(Log, RecordLayoutAndLevels) {
  TempDir dir;
  setup_logging(dir.path() / "app.log");
  spdlog::info("REFRESH {} {}", "KR", "005930");
  spdlog::warn("업그레이드 확인 실패: {}", "timeout");
  spdlog::debug("dropped");
  spdlog::critical("last");
  spdlog::drop_all();
  const std::string text = read_file(dir.path() / "app.log");
  // regex_match must cover the whole line, so each line has to be a complete record; the groups
  // keep the level and the message.
  const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[([A-Z]+)\] (.*))");
  std::vector<std::pair<std::string, std::string>> records;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    records.emplace_back(m[1], m[2]);
  }
  // Comparing the full list also proves that the debug record was left out and that the order was
  // kept.
  EXPECT_EQ(records, (std::vector<std::pair<std::string, std::string>>{
                         {"INFO", "REFRESH KR 005930"},
                         {"WARNING", "업그레이드 확인 실패: timeout"},
                         {"CRITICAL", "last"}}));
}

TEST(Log, TracedRecordsCarryTheFailureOnFollowingLines) {
  TempDir dir;
  setup_logging(dir.path() / "app.log");
  try {
    try {
      throw std::invalid_argument("inner cause");
    } catch (...) {
      // Must run inside the handler: it attaches the exception being handled, here the
      // invalid_argument, as the cause of the new one. The braces show that the message is not
      // taken as a format string.
      std::throw_with_nested(std::runtime_error("outer {braces} kept"));
    }
  } catch (...) {
    log_exception("TK: _process_tk error: " + exception_message());
  }
  spdlog::drop_all();
  const std::string text = read_file(dir.path() / "app.log");
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\d{4}-\d{2}-\d{2} [\d:]{8},\d{3} \[ERROR\] TK: _process_tk error: )"
                       R"(outer \{braces\} kept\n)")))
      << text;
  // The message line ends first and the trace starts on a line of its own.
  EXPECT_NE(text.find("\nTraceback"), std::string::npos);
  EXPECT_NE(text.find("std::runtime_error: outer {braces} kept"), std::string::npos) << text;
  EXPECT_NE(text.find("Caused by: std::invalid_argument: inner cause"), std::string::npos) << text;
}

TEST(Log, SetupFailsWhenTheFileCannotBeOpened) {
  // Tests run as root, whom permissions do not stop: the paths are unusable in other ways.
  TempDir dir;
  // A directory sits where the first log file would go, and a regular file stands as the parent of
  // the second.
  fs::create_directory(dir.path() / "app.log");
  write_file(dir.path() / "file", "x");
  // A working log is set up first, so the end of the test can show that the failed calls left it
  // in use.
  setup_logging(dir.path() / "good.log");
  for (const fs::path& path : {dir.path() / "app.log", dir.path() / "file" / "app.log"}) {
    try {
      setup_logging(path);
      ADD_FAILURE() << "no failure for " << path;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
  spdlog::info("still logged");
  spdlog::drop_all();
  EXPECT_NE(read_file(dir.path() / "good.log").find("[INFO] still logged"), std::string::npos);
}

TEST(LogRotation, AtMidnightNamedAfterTheDayOfItsRecords) {
  TempDir dir;
  const fs::path log = dir.path() / "app.log";
  MidnightRotatingSink sink(log);
  emit(sink, local_time(2026, 12, 14, 10, 0, 0), "first");
  emit(sink, local_time(2026, 12, 14, 23, 59, 59, 999), "before midnight");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app.log"}));
  emit(sink, local_time(2026, 12, 15, 0, 0, 0), "after midnight");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app.log", "app.log.2026-12-14"}));
  const std::string old = read_file(dir.path() / "app.log.2026-12-14");
  EXPECT_NE(old.find("first"), std::string::npos);
  EXPECT_NE(old.find("2026-12-14 23:59:59,999 [INFO] before midnight"), std::string::npos);
  // Position 0 means the new file begins with this record, with nothing carried over from the day
  // before.
  EXPECT_EQ(read_file(log).find("2026-12-15 00:00:00,000 [INFO] after midnight"), 0u);
}

TEST(LogRotation, KeepsOnlyTheFiveNewestDatedFiles) {
  TempDir dir;
  const fs::path log = dir.path() / "app.log";
  write_file(dir.path() / "app.log.2020-01-01", "very old\n");
  write_file(dir.path() / "app.log.notadate", "not ours\n");
  MidnightRotatingSink sink(log);
  // Eight days cause seven rotations, leaving dated files for March 1 to 7 beside the one from
  // 2020. The five newest are March 3 to 7, while day 8 is still in app.log. The name without a
  // date is neither counted nor removed.
  for (int day = 1; day <= 8; ++day)
    emit(sink, local_time(2026, 3, day, 12, 0, 0), "day");
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"app.log", "app.log.2026-03-03", "app.log.2026-03-04",
                                   "app.log.2026-03-05", "app.log.2026-03-06", "app.log.2026-03-07",
                                   "app.log.notadate"}));
}

TEST(LogRotation, StartOnALaterDayRotatesTheOldFileFirst) {
  TempDir dir;
  const fs::path log = dir.path() / "app.log";
  {
    // The scope destroys this sink before the stream below appends to the same file.
    MidnightRotatingSink sink(log);
    emit(sink, local_time(2026, 12, 10, 9, 0, 0), "old run");
  }
  // A trailing multi-line record: its day comes from its first line.
  {
    std::ofstream out(log, std::ios::app);
    out << "2026-12-10 09:00:01,000 [ERROR] boom\nTraceback\n  #0 frame\n";
  }
  // The rotated file takes the day of the old records, December 10, not the day before the start.
  MidnightRotatingSink sink(log);
  emit(sink, local_time(2026, 12, 15, 8, 0, 0), "new run");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"app.log", "app.log.2026-12-10"}));
  EXPECT_NE(read_file(dir.path() / "app.log.2026-12-10").find("old run"), std::string::npos);
  EXPECT_EQ(read_file(log).find("old run"), std::string::npos);

  // A start on the same day appends.
  MidnightRotatingSink again(log);
  emit(again, local_time(2026, 12, 15, 9, 0, 0), "same day");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
  EXPECT_NE(read_file(log).find("new run"), std::string::npos);
}

TEST(LogRotation, TwoCopiesSharingTheLogNeverRotateTwice) {
  TempDir dir;
  const fs::path log = dir.path() / "app.log";
  // Both sinks are open before midnight. Once a's record has moved the file, b must go on in the
  // new app.log, neither writing to the moved file nor moving the new one.
  MidnightRotatingSink a(log), b(log);
  emit(a, local_time(2026, 12, 14, 22, 0, 0), "a yesterday");
  emit(b, local_time(2026, 12, 14, 22, 0, 1), "b yesterday");
  emit(a, local_time(2026, 12, 15, 0, 0, 1), "a today");
  emit(b, local_time(2026, 12, 15, 0, 0, 2), "b today");
  const std::string old = read_file(dir.path() / "app.log.2026-12-14");
  const std::string now = read_file(log);
  EXPECT_NE(old.find("a yesterday"), std::string::npos);
  EXPECT_NE(old.find("b yesterday"), std::string::npos);
  EXPECT_NE(now.find("a today"), std::string::npos);
  EXPECT_NE(now.find("b today"), std::string::npos);
  EXPECT_EQ(old.find("today"), std::string::npos);
}

TEST(LogRotation, AnExistingDatedFileIsExtendedNotReplaced) {
  TempDir dir;
  const fs::path log = dir.path() / "app.log";
  // Stands for a dated file left by an earlier rotation; the rotation below has to add "later" to
  // it and keep "earlier".
  write_file(dir.path() / "app.log.2026-12-14", "2026-12-14 01:00:00,000 [INFO] earlier\n");
  MidnightRotatingSink sink(log);
  emit(sink, local_time(2026, 12, 14, 23, 0, 0), "later");
  emit(sink, local_time(2026, 12, 15, 1, 0, 0), "next day");
  const std::string old = read_file(dir.path() / "app.log.2026-12-14");
  EXPECT_NE(old.find("earlier"), std::string::npos);
  EXPECT_NE(old.find("later"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
