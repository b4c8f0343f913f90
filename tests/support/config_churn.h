#pragma once

#include "base/config.h"

#include <filesystem>
#include <string>

namespace quorvane::test {

// The two configurations that churn_forever saves in turn: the default one, and a long
// one whose file is many times the size of the default's, so that a file cut short or mixed
// from both is never mistaken for either.
inline AppConfig churn_config(bool long_one) {
  AppConfig config = AppConfig::default_config();
  if (long_one) {
    for (int i = 0; i < 30; ++i) {
      const std::string code = std::to_string(100000 + 37 * i);
      config.watchlist->push_back({code, "종목 " + code, "KR", i % 2 == 0, i % 3 == 0});
    }
    config.price_window = WindowGeometry(Json{{"x", 120}, {"y", 80}}, nullptr);
    config.price_alpha_idle = 0.4;
  }
  return config;
}

// Loads the configuration at `path` with the program's own loader and saves the other of the
// two churn configurations over it, again and again, until the process is killed.
[[noreturn]] inline void churn_forever(const std::filesystem::path& path) {
  const AppConfig short_one = churn_config(false);
  const AppConfig long_one = churn_config(true);
  for (;;) {
    const AppConfig loaded = load_config(path);
    save_config(loaded == short_one ? long_one : short_one, path);
  }
}

}  // namespace quorvane::test
