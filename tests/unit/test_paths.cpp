/*
 * Checks settle_paths and resource_dir against tables of cases. settle_paths gets the APPDATA
 * value and the home folder as arguments, so its rows can name folders that nobody creates.
 * resource_dir depends on what is on the disk, so each of its rows first builds a small tree in a
 * temporary folder. The label of a row goes into SCOPED_TRACE, so a failing expectation names the
 * row it came from.
 */
#include "base/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(Paths, DataFolderFromTheEnvironment) {
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> appdata;
    std::filesystem::path home;
    std::filesystem::path base;
  };
  // APPDATA wins when it has a value; without one the home folder takes its place. Quorvane is
  // appended to either.
  const Case cases[] = {
      {"APPDATA set", "/users/kim/AppData/Roaming", "/home/kim",
       "/users/kim/AppData/Roaming/Quorvane"},
      {"APPDATA unset", std::nullopt, "/home/kim", "/home/kim/Quorvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppPaths p = settle_paths(c.appdata, c.home);
    EXPECT_EQ(p.base_dir, c.base);
    EXPECT_EQ(p.config_path, c.base / "config.json");
    EXPECT_EQ(p.log_path, c.base / "app.log");
  }
}

TEST(Paths, AnEmptyOrRelativeFolderIsRefused) {
  // Either would put the data wherever the program happens to start.
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> appdata;
    std::filesystem::path home;
    const char* named;
  };
  // An empty APPDATA is refused although the home folder beside it is good: only an absent one
  // falls back to the home folder. `named` must occur in the message, so the error tells which of
  // the two inputs was wrong.
  const Case cases[] = {
      {"APPDATA empty", std::filesystem::path(""), "/home/kim", "APPDATA"},
      {"APPDATA relative", std::filesystem::path("AppData/Roaming"), "/home/kim", "APPDATA"},
      {"APPDATA a dot", std::filesystem::path("."), "/home/kim", "APPDATA"},
      {"home empty", std::nullopt, "", "홈 폴더"},
      {"home relative", std::nullopt, "kim", "홈 폴더"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      settle_paths(c.appdata, c.home);
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

// The resource folder for the layouts a program runs from: the build folder and a Windows
// installation (resources beside the program), and the Linux package (share/quorvane beside bin).
TEST(Paths, ResourceFolderOfTheBuildAndOfAnInstallation) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::vector<fs::path> folders;  // made under a fresh root
    std::vector<fs::path> files;
    fs::path exe_dir;
    fs::path expected;
  };
  // The share/quorvane folder beside bin decides by being a directory, whatever it holds.
  const Case cases[] = {
      {"build folder", {"build/bin/tickers"}, {"build/bin/tray.ico"}, "build/bin", "build/bin"},
      {"installed",
       {"usr/bin", "usr/share/quorvane/tickers"},
       {"usr/share/quorvane/tray.ico"},
       "usr/bin",
       "usr/share/quorvane"},
      {"installed, a file missing there: not looked for beside the program",
       {"usr/bin", "usr/share/quorvane"},
       {"usr/bin/tray.ico"},
       "usr/bin",
       "usr/share/quorvane"},
      {"another program's share folder", {"usr/bin", "usr/share/other"}, {}, "usr/bin", "usr/bin"},
      {"share/quorvane is a file",
       {"usr/bin", "usr/share"},
       {"usr/share/quorvane"},
       "usr/bin",
       "usr/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new root for each row: a share/quorvane left from an earlier row would change the answer
    // of a later one.
    test::TempDir root;
    for (const auto& d : c.folders)
      fs::create_directories(root.path() / d);
    for (const auto& f : c.files)
      test::write_file(root.path() / f, "x");
    EXPECT_EQ(resource_dir(root.path() / c.exe_dir), root.path() / c.expected);
  }
}

}  // namespace
}  // namespace quorvane
