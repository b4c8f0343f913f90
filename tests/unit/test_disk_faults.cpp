// A full disk and a read-only data folder under the configuration writer and the log: real
// failing writes (a file-size limit gives EFBIG as a full disk gives ENOSPC; a folder without
// write permission for an ordinary user), never simulated ones.
#include "base/config.h"
#include "base/logging.h"
#include "support/temp_dir.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

void emit(MidnightRotatingSink& sink, std::chrono::system_clock::time_point t,
          const std::string& text) {
  spdlog::details::log_msg msg(t, spdlog::source_loc{}, "quorvane", spdlog::level::info, text);
  sink.log(msg);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs `body` with writes beyond `limit` bytes of any file failing with EFBIG, as on a full disk.
void with_file_size_limit(rlim_t limit, const std::function<void()>& body) {
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  body();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
}

TEST(DiskFull, LogRecordsThatDoNotFitAreLostAndTheNextOnesAreWholeLines) {
  TempDir dir;
  const fs::path log = dir.path() / "app.log";
  MidnightRotatingSink sink(log);
  const auto now = std::chrono::system_clock::now();
  emit(sink, now, "before the disk filled");
  const auto size = fs::file_size(log);
  with_file_size_limit(size + 40, [&] {
    for (int i = 0; i < 5; ++i)
      EXPECT_NO_THROW(emit(sink, now, "record " + std::to_string(i) + " on a full disk"));
  });
  emit(sink, now, "after space came back");
  emit(sink, now, "and one more");

  // Every line is one record, whole or cut short where the disk filled; never two records
  // run together, never a record twice; the records after the failure are whole lines.
  const std::string text = read_file(log);
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[INFO\] )");
  std::vector<std::string> messages;
  int cut = 0;
  for (const std::string& l : lines_of(text)) {
    const auto starts =
        std::distance(std::sregex_iterator(l.begin(), l.end(), stamp), std::sregex_iterator());
    EXPECT_EQ(starts, 1) << "line \"" << l << "\" in\n" << text;
    std::smatch m;
    if (std::regex_search(l, m, stamp) && m.position(0) == 0) {
      const std::string message = m.suffix();
      if (message == "before the disk filled" || message == "after space came back" ||
          message == "and one more" || message.find(" on a full disk") != std::string::npos) {
        messages.push_back(message);
      } else {
        ++cut;
      }
    }
  }
  EXPECT_LE(cut, 1) << text;
  ASSERT_GE(messages.size(), 3u) << text;
  EXPECT_EQ(messages.front(), "before the disk filled") << text;
  EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
            (std::vector<std::string>{"after space came back", "and one more"}))
      << text;
  for (const std::string& m : messages)
    EXPECT_EQ(std::count(messages.begin(), messages.end(), m), 1) << m << " in\n" << text;
  EXPECT_EQ(text.back(), '\n');
}

// Runs `checks` in a child process as an ordinary user (tests run as root, whom permissions do
// not stop; an ordinary user keeps its own id) and expects it to find no problem.
void as_ordinary_user(const fs::path& folder, const std::function<std::string()>& checks) {
  EXPECT_EXIT(
      {
        if (geteuid() == 0) {
          constexpr uid_t nobody = 65534;
          for (auto& e : fs::recursive_directory_iterator(folder))
            ::lchown(e.path().c_str(), nobody, nobody);
          ::chown(folder.c_str(), nobody, nobody);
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

TEST(ReadOnlyFolder, SavesFailWithTheReasonAndTheLogGoesOn) {
  TempDir dir;
  const fs::path folder = dir.path() / "Quorvane";
  fs::create_directory(folder);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path config = folder / "config.json";
  const fs::path log = folder / "app.log";
  const std::string before = config_to_text(AppConfig::default_config());
  write_file(config, before);
  write_file(log, "");

  as_ordinary_user(folder, [&] {
    std::string problems;
    auto problem = [&](const std::string& p) { problems += p + "\n"; };
    try {
      MidnightRotatingSink sink(log);
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      emit(sink, std::chrono::system_clock::now(), "before the save");
      AppConfig changed = AppConfig::default_config();
      changed.watchlist->push_back({"005930", "삼성전자", "KR"});
      try {
        save_config(changed, config);
        problem("a save into a read-only folder was reported as done");
      } catch (const std::exception& e) {
        if (std::string(e.what()).find(std::strerror(EACCES)) == std::string::npos)
          problem(std::string("the failure does not say why: ") + e.what());
      }
      if (read_file(config) != before)
        problem("config.json changed");
      if (names_in(folder) != std::vector<std::string>{"app.log", "config.json"})
        problem("files were left in the folder");
      if (load_config(config) != AppConfig::default_config())
        problem("the previous file does not load");
      // The next day's first record cannot rotate the file (no rename in this folder): it is
      // written to the open file all the same.
      emit(sink, std::chrono::system_clock::now() + std::chrono::hours(24), "the next day");
      const std::string text = read_file(log);
      if (text.find("[INFO] before the save\n") == std::string::npos ||
          text.find("[INFO] the next day\n") == std::string::npos) {
        problem("records are missing from the log:\n" + text);
      }
      if (names_in(folder) != std::vector<std::string>{"app.log", "config.json"})
        problem("the log was rotated in a read-only folder");
    } catch (const std::exception& e) {
      problem(std::string("unexpected failure: ") + e.what());
    }
    return problems;
  });
}

}  // namespace
}  // namespace quorvane
