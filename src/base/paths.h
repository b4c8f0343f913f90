#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
// Throws std::runtime_error (a Korean reason) when that folder is empty or relative.
AppPaths settle_paths(const std::optional<std::filesystem::path>& appdata,
                      const std::filesystem::path& home);

// settle_paths from the process environment.
AppPaths settle_paths_from_env();

// The folder of the resources for a program in `exe_dir`. An installed program (bin/quorvane
// with share/quorvane beside bin, as the Linux package lays it out) reads them from
// `exe_dir`/../share/quorvane; otherwise they lie beside the program, as in the build folder and
// on Windows. The folder is chosen as a whole, so a file missing from an installation is
// reported at its installed place rather than looked for elsewhere.
std::filesystem::path resource_dir(const std::filesystem::path& exe_dir);

// The full path of a resource file shipped with the program: resource_dir of the program's own
// folder joined with `rel_path`.
std::filesystem::path resource_path(const std::filesystem::path& rel_path);

// UTF-8 text of a path, for messages and the log.
std::string path_text(const std::filesystem::path& p);

// The path that the UTF-8 text `utf8` names. On Windows a path made from a char string is read
// in the ANSI code page, which garbles every name outside it (a profile folder in Hangul): text
// from the configuration, the command line or the environment becomes a path through this.
// Throws std::filesystem::filesystem_error on Windows when `utf8` is not valid UTF-8.
std::filesystem::path path_from_utf8(std::string_view utf8);

}  // namespace quorvane
