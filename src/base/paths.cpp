/*
 * Settles where the program keeps its configuration and log, finds its shipped resources, and
 * converts paths to and from UTF-8 text, without creating any folder or file.
 */
#include "base/paths.h"

#include "platform/env.h"

#include <stdexcept>

namespace quorvane {

AppPaths settle_paths(const std::optional<std::filesystem::path>& appdata,
                      const std::filesystem::path& home) {
  const std::filesystem::path& parent = appdata ? *appdata : home;
  // An empty or relative folder would put the data wherever the program happens to start.
  if (parent.empty() || !parent.is_absolute()) {
    throw std::runtime_error(std::string(appdata ? "APPDATA" : "홈 폴더") +
                             "가 비어 있거나 절대 경로가 아닙니다: \"" + path_text(parent) + "\"");
  }
  AppPaths p;
  p.base_dir = parent / APP_NAME;
  p.config_path = p.base_dir / "config.json";
  p.log_path = p.base_dir / "app.log";
  return p;
}

AppPaths settle_paths_from_env() {
  auto appdata = platform::env_path("APPDATA");
  // With APPDATA set the home folder is not looked up; the empty path passed instead goes unread,
  // since settle_paths uses `home` only without `appdata`.
  return settle_paths(appdata, appdata ? std::filesystem::path() : platform::home_dir());
}

std::filesystem::path resource_dir(const std::filesystem::path& exe_dir) {
  std::error_code ec;
  // /usr/bin becomes /usr/share/quorvane by text alone, without resolving links.
  auto installed = (exe_dir / ".." / "share" / "quorvane").lexically_normal();
  // With `ec` a failed lookup gives false instead of throwing, so `exe_dir` is used.
  if (std::filesystem::is_directory(installed, ec))
    return installed;
  return exe_dir;
}

std::filesystem::path resource_path(const std::filesystem::path& rel_path) {
  return resource_dir(platform::executable_dir()) / rel_path;
}

std::string path_text(const std::filesystem::path& p) {
  // u8string holds char8_t, hence the copy into a char string.
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace quorvane
