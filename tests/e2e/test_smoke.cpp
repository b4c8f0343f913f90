// The real program, started as a user starts it, under Xvfb and a private session D-Bus.
#include "support/process.h"
#include "support/program_launch.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::bin_dir;
using test::ChildProcess;
using test::eventually;
using test::ProgramLaunch;
using test::read_file;
using test::TempDir;

const std::string DEFAULT_START = "{\n  \"watchlist\": [\n    {\n      \"code\": \"KOSPI\",";

// Every line of the log is a record or a continuation of a traced record.
void expect_log_layout(const std::string& log) {
  const std::regex record(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|WARNING|ERROR|CRITICAL)\] .*)");
  std::istringstream in(log);
  bool in_trace = false;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, record)) {
      in_trace = line.find("[ERROR]") != std::string::npos;
    } else {
      EXPECT_TRUE(in_trace) << "stray line: " << line;
    }
  }
}

// True once the program's event loop has run its start-up timers: the last of them starts the
// refresh thread, which logs that it runs.
bool start_up_timers_ran(const fs::path& log_path) {
  return eventually(
      [&] {
        return test::read_file_or_empty(log_path).find("WORKER: advanced scheduler started") !=
               std::string::npos;
      },
      10s);
}

TEST(Smoke, StartsWritesItsFilesAndQuitsOnSigterm) {
  ProgramLaunch launch;
  ChildProcess& p = launch.start();
  const fs::path base = launch.data_dir();
  ASSERT_TRUE(eventually(
      [&] { return test::read_file_or_empty(base / "config.json").rfind(DEFAULT_START, 0) == 0; },
      10s))
      << p.err();
  // The event loop runs before it is asked to end.
  ASSERT_TRUE(start_up_timers_ran(base / "app.log")) << p.err();
  ASSERT_TRUE(p.running()) << p.err();
  p.signal(SIGTERM);
  auto status = p.wait(10s);
  ASSERT_TRUE(status.has_value()) << "did not end on SIGTERM";
  EXPECT_EQ(*status, 0) << p.err();
  const std::string log = test::read_file_or_empty(base / "app.log");
  EXPECT_NE(log.find("[INFO] APP: quitting\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("icon load failed"), std::string::npos) << log;
  expect_log_layout(log);
}

// A copy of the program in a folder of its own, with only the resources given.
fs::path install_copy(const fs::path& dir, bool tray, bool icon) {
  fs::path exe = dir / "quorvane";
  fs::copy_file(bin_dir() / "quorvane", exe);
  if (tray)
    fs::copy_file(bin_dir() / "tray.ico", dir / "tray.ico");
  if (icon)
    fs::copy_file(bin_dir() / "icon.ico", dir / "icon.ico");
  return exe;
}

TEST(Smoke, MissingWindowIconIsLoggedAndTheProgramRunsOn) {
  TempDir dir;
  ProgramLaunch launch({.program = install_copy(dir.path(), true, false)});
  ChildProcess& p = launch.start();
  const fs::path log_path = launch.log_path();
  ASSERT_TRUE(eventually(
      [&] {
        return test::read_file_or_empty(log_path).find("icon load failed") != std::string::npos;
      },
      10s))
      << p.err();
  ASSERT_TRUE(start_up_timers_ran(log_path)) << "runs on after the failure\n" << p.err();
  ASSERT_TRUE(p.running());
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(10s), 0);
  const std::string log = test::read_file_or_empty(log_path);
  const std::regex traced(
      R"(\[ERROR\] icon load failed: no such file: [^\n]*icon\.ico\nTraceback)");
  EXPECT_TRUE(std::regex_search(log, traced)) << log;
  size_t count = 0;
  for (size_t at = 0; (at = log.find("icon load failed", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 1u);
  expect_log_layout(log);
}

TEST(Smoke, StartupFailuresStopWithAMessageAndAFailureStatus) {
  TempDir dir, data;
  fs::path exe = install_copy(dir.path(), false, true);
  const std::map<std::string, std::string> offscreen = {{"QT_QPA_PLATFORM", "offscreen"}};
  {
    // No tray image.
    ProgramLaunch launch({.program = exe, .env = offscreen, .appdata = data.path()});
    ChildProcess& p = launch.start();
    auto status = p.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(p.err().find("Quorvane을 시작할 수 없습니다."), std::string::npos) << p.err();
    EXPECT_NE(p.err().find("tray.ico"), std::string::npos) << p.err();
  }
  for (const std::string appdata : {"", "relative/folder"}) {
    // A data folder from an empty or relative APPDATA would land in the working folder.
    SCOPED_TRACE(appdata);
    ProgramLaunch launch({.env = {{"APPDATA", appdata}, {"QT_QPA_PLATFORM", "offscreen"}}});
    ChildProcess& p = launch.start();
    auto status = p.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(p.err().find("Quorvane을 시작할 수 없습니다.\n\n데이터 폴더를 정할 수 없습니다: "
                           "APPDATA가 비어 있거나 절대 경로가 아닙니다"),
              std::string::npos)
        << p.err();
  }
  {
    // A data folder that cannot be made: its parent is a file.
    test::write_file(data.path() / "file", "x");
    ProgramLaunch launch({.env = offscreen, .appdata = data.path() / "file"});
    ChildProcess& p = launch.start();
    auto status = p.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(p.err().find("데이터 폴더를 만들 수 없습니다"), std::string::npos) << p.err();
  }
  {
    // A log file that cannot be opened: app.log is a folder (permissions do not stop root).
    ProgramLaunch launch({.env = offscreen});
    const fs::path log_path = launch.log_path();
    fs::create_directories(log_path);
    ChildProcess& p = launch.start();
    auto status = p.wait(10s);
    ASSERT_TRUE(status.has_value()) << "runs on without a log";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(p.err().find("Quorvane을 시작할 수 없습니다.\n\n로그 파일을 열 수 없습니다: " +
                           log_path.string()),
              std::string::npos)
        << p.err();
  }
  {
    // A config.json that cannot be written: every write beyond 0 bytes fails (EFBIG).
    // The limit binds the program only; its stderr reaches the test through an unlimited pipe.
    ProgramLaunch launch(
        {.program = "/bin/bash",
         .args = {"-c", "set -o pipefail; trap '' XFSZ; (ulimit -f 0; exec \"$0\") 2>&1 | cat >&2",
                  (bin_dir() / "quorvane").string()},
         .env = offscreen});
    ChildProcess& p = launch.start();
    auto status = p.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(p.err().find("설정 파일을 저장할 수 없습니다"), std::string::npos) << p.err();
    EXPECT_FALSE(fs::exists(launch.data_dir() / "config.json"))
        << "no empty or partial file is left";
  }
}

TEST(Smoke, DataFolderWithoutAppdata) {
  TempDir home, cwd;
  {
    ProgramLaunch launch({.env = {{"HOME", home.path().string()}}, .unset = {"APPDATA"}});
    ChildProcess& p = launch.start();
    ASSERT_TRUE(
        eventually([&] { return fs::exists(home.path() / "Quorvane" / "config.json"); }, 10s))
        << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(10s), 0);
  }
  {
    // An empty APPDATA is refused rather than read as the working folder.
    ProgramLaunch launch(
        {.env = {{"APPDATA", ""}, {"QT_QPA_PLATFORM", "offscreen"}}, .cwd = cwd.path()});
    ChildProcess& p = launch.start();
    EXPECT_EQ(p.wait(10s), 1) << p.err();
    EXPECT_FALSE(fs::exists(cwd.path() / "Quorvane"));
  }
}

}  // namespace
}  // namespace quorvane
