/*
 * Answers questions about the process's surroundings from getenv, the password database and
 * /proc/self/exe, keeping no state of its own between calls. The two environment readers pass an
 * empty value through as set, whereas the home folder lookup treats an empty HOME as missing and
 * goes on to the password database, then to "/".
 */
#include "platform/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace quorvane::platform {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr)
    return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr)
    return std::nullopt;
  return std::string(v);
}

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
    return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return std::filesystem::path("/");
}

std::filesystem::path executable_path() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

// Unlike executable_path, falls back to the current folder instead of throwing when the link
// cannot be read.
std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::filesystem::current_path();
  return exe.parent_path();
}

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void use_utf8_console() {}

}  // namespace quorvane::platform
