// The end-to-end tests' launch of the program: what the program is told in its environment,
// through whichever strategy starts it, and what the launch leaves in the data folder.
#include "support/program_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Endpoint;
using test::LaunchOptions;
using test::ProgramLaunch;

// Names host paths the way a program under Wine is told them (on its Z: drive).
class DrivePaths : public test::DirectStart {
 public:
  std::string program_path(const fs::path& host) const override { return "Z:" + host.string(); }
};

std::string env_of(const test::LaunchCommand& c, const std::string& name) {
  const auto it = c.env.find(name);
  return it == c.env.end() ? "(none)" : it->second;
}

TEST(ProgramLaunch, PointsTheProgramAtItsOwnFolderAndServersThroughTheStrategysPaths) {
  {
    // Nothing asked for: every host at the closed port, no CA, no folder made for the program.
    ProgramLaunch launch;
    const test::LaunchCommand c = launch.command();
    EXPECT_EQ(c.program, test::bin_dir() / "quorvane");
    EXPECT_EQ(env_of(c, "APPDATA"), launch.appdata().string());
    for (const char* host : {"QUORVANE_NAVER_URL", "QUORVANE_YAHOO_URL", "QUORVANE_SERVER_URL"})
      EXPECT_EQ(env_of(c, host), test::CLOSED_PORT_URL) << host;
    EXPECT_EQ(env_of(c, "QUORVANE_CA_FILE"), "(none)");
    EXPECT_TRUE(fs::is_directory(launch.appdata()));
    EXPECT_FALSE(fs::exists(launch.data_dir())) << "the program makes its data folder itself";
    EXPECT_THROW(launch.quotes(), std::logic_error);
  }
  {
    ProgramLaunch launch({.sample_quotes = true,
                          .service = Endpoint::https,
                          .starter = std::make_shared<DrivePaths>()});
    const test::LaunchCommand c = launch.command();
    EXPECT_EQ(env_of(c, "QUORVANE_NAVER_URL"), launch.quotes().url());
    EXPECT_EQ(env_of(c, "QUORVANE_YAHOO_URL"), launch.quotes().url());
    EXPECT_EQ(launch.quotes().url().rfind("http://127.0.0.1:", 0), 0u) << launch.quotes().url();
    EXPECT_EQ(env_of(c, "QUORVANE_SERVER_URL"), launch.service().url());
    EXPECT_EQ(launch.service().url().rfind("https://", 0), 0u) << launch.service().url();
    // Paths the program opens are named as the strategy names them.
    EXPECT_EQ(env_of(c, "APPDATA"), "Z:" + launch.appdata().string());
    EXPECT_EQ(env_of(c, "QUORVANE_CA_FILE"), "Z:" + test::test_ca().ca_file.string());
  }
}

TEST(ProgramLaunch, TheChildSeesTheLaunchsEnvironmentFilesAndFolder) {
  test::TempDir appdata, cwd;
  fs::path own;
  {
    ProgramLaunch launch({.config = R"({"watchlist": []})",
                          .data_files = {{"logs/old.log", "old"}},
                          .program = "/bin/sh",
                          .args = {"-c",
                                   "printf '%s|%s|%s|%s' \"$APPDATA\" \"$QUORVANE_NAVER_URL\" "
                                   "\"${QUORVANE_SERVER_URL-unset}\" \"$(pwd)\""},
                          // The test's own environment sets QUORVANE_SERVER_URL too.
                          .env = {{"QUORVANE_NAVER_URL", "http://127.0.0.1:1"}},
                          .unset = {"QUORVANE_SERVER_URL"},
                          .cwd = cwd.path(),
                          .appdata = appdata.path()});
    EXPECT_EQ(test::read_file(launch.data_dir() / "config.json"), R"({"watchlist": []})");
    EXPECT_EQ(test::read_file(launch.data_dir() / "logs" / "old.log"), "old");
    test::ChildProcess& p = launch.start();
    ASSERT_EQ(p.wait(10s), 0) << p.err();
    EXPECT_EQ(p.out(),
              appdata.path().string() + "|http://127.0.0.1:1|unset|" + cwd.path().string());
    EXPECT_THROW(launch.start(), std::logic_error);

    ProgramLaunch owner;
    own = owner.appdata();
  }
  EXPECT_TRUE(fs::exists(appdata.path() / "Quorvane" / "config.json")) << "a given folder stays";
  EXPECT_FALSE(fs::exists(own)) << "the launch's own folder goes with it";
}

}  // namespace
}  // namespace quorvane
