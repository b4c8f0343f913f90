#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

inline constexpr const char* APP_VERSION = "1.0.2";
inline constexpr const char* APP_NAME = "Quorvane";

// The process-wide file locations, settled once before the application object is built.
struct AppPaths {
  std::filesystem::path base_dir;     // BASE_DIR
  std::filesystem::path config_path;  // CONFIG_PATH
  std::filesystem::path log_path;     // LOG_PATH
};

// BASE_DIR is APPDATA joined with APP_NAME; with APPDATA unset, the home folder joined with it.
// An APPDATA set to the empty text gives APP_NAME relative to the working folder.
AppPaths settle_paths(const std::optional<std::filesystem::path>& appdata,
                      const std::filesystem::path& home);

// settle_paths from the process environment.
AppPaths settle_paths_from_env();

// The full path of a resource file shipped beside the program.
std::filesystem::path resource_path(const std::filesystem::path& rel_path);

// UTF-8 text of a path, for messages and the log.
std::string path_text(const std::filesystem::path& p);

}  // namespace quorvane
