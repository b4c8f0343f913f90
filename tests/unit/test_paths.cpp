#include "base/paths.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Paths, DataFolderFromTheEnvironment) {
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> appdata;
    std::filesystem::path home;
    std::filesystem::path base;
  };
  const Case cases[] = {
      {"APPDATA set", "/users/kim/AppData/Roaming", "/home/kim",
       "/users/kim/AppData/Roaming/Quorvane"},
      {"APPDATA unset", std::nullopt, "/home/kim", "/home/kim/Quorvane"},
      {"APPDATA empty: relative to the working folder", std::filesystem::path(""), "/home/kim",
       "Quorvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppPaths p = settle_paths(c.appdata, c.home);
    EXPECT_EQ(p.base_dir, c.base);
    EXPECT_EQ(p.config_path, c.base / "config.json");
    EXPECT_EQ(p.log_path, c.base / "app.log");
  }
}

}  // namespace
}  // namespace quorvane
