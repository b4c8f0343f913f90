// A process killed with SIGKILL at random moments while it saves the configuration, a thousand
// times: every time, config.json is one of the two whole files and loads.
#include "base/config.h"
#include "support/config_churn.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// An instrumented process forks several times slower: the sanitizer builds check a quarter of
// the kills, the plain build all thousand.
constexpr int ROUNDS = 250;
// ... and it loads and saves several times slower too: the kills spread over a longer stretch,
// so that some still land inside a save.
constexpr int LATEST_KILL_US = 30000;
#else
constexpr int ROUNDS = 1000;
constexpr int LATEST_KILL_US = 3000;
#endif

int count_named(const fs::path& dir, const std::string& prefix) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0)
      ++n;
  }
  return n;
}

bool alive(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == 0;
}

TEST(ConfigKill, EveryKillLeavesTheOldOrTheNewFile) {
  test::TempDir dir;
  const fs::path path = dir.path() / "config.json";
  const std::string short_text = config_to_text(test::churn_config(false));
  const std::string long_text = config_to_text(test::churn_config(true));
  test::write_file(path, short_text);

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> moment_us(0, LATEST_KILL_US);
  int killed_mid_save = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string before = test::read_file(path);
    // A process of its own that runs the loader and the writer of the program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      test::churn_forever(path);
    // Once the child has saved, its loop of loads and saves runs: kill it somewhere in there.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (test::read_file_or_empty(path) == before && alive(child) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100us);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(rng)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "round " << round << ": the child ended by itself";

    const std::string now = test::read_file(path);
    ASSERT_TRUE(now == short_text || now == long_text)
        << "round " << round << " (seed " << seed << "): config.json holds " << now.size()
        << " bytes:\n"
        << now;
    ASSERT_NO_THROW(parse_config(now));
    // A temporary file of the killed process may be left; the next start removes it, so they
    // never pile up.
    const int temporaries = count_named(dir.path(), "config.json.tmp");
    ASSERT_LE(temporaries, 1) << "round " << round << ": temporary files pile up";
    killed_mid_save += temporaries;
  }
  EXPECT_EQ(count_named(dir.path(), "config.json.broken-"), 0) << "a file was ever unreadable";
  // Evidence that kills landed inside saves, not only between them.
  EXPECT_GT(killed_mid_save, 0);
  std::cout << "seed " << seed << ": " << killed_mid_save << " of " << ROUNDS
            << " kills came between a temporary file's creation and its rename\n";
}

}  // namespace
}  // namespace quorvane
