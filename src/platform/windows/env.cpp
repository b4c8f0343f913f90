#include "platform/env.h"

#include <windows.h>

#include <shellapi.h>

#include <io.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace quorvane::platform {

namespace {
std::optional<std::wstring> wide_env(const char* name) {
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  // An empty variable also gives 0; only the error code tells it from a missing one, so no
  // earlier failure's code may be left standing.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
      return std::nullopt;
    return std::wstring();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return value;
}
}  // namespace

std::optional<std::filesystem::path> env_path(const char* name) {
  auto v = wide_env(name);
  if (!v)
    return std::nullopt;
  return std::filesystem::path(*v);
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_path(name);
  if (!v)
    return std::nullopt;
  auto u8 = v->u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path home_dir() {
  if (auto p = env_path("USERPROFILE"); p && !p->empty())
    return *p;
  return std::filesystem::path(L"C:\\");
}

std::filesystem::path executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      throw std::filesystem::filesystem_error(
          "cannot find the running program's path",
          std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::filesystem::path executable_dir() {
  try {
    return executable_path().parent_path();
  } catch (const std::filesystem::filesystem_error&) {
    return std::filesystem::current_path();  // as on Linux: the best guess left
  }
}

bool stdout_is_terminal() {
  return _isatty(_fileno(stdout)) != 0;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr)
    return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto u8 = std::filesystem::path(wide[i]).u8string();
    args.emplace_back(u8.begin(), u8.end());
  }
  LocalFree(wide);
  return args;
}

void use_utf8_console() {
  // The console keeps its code page after the program: the one it had comes back at exit.
  static const UINT before = GetConsoleOutputCP();
  if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
    return;  // no console, or already UTF-8
  std::atexit([] { SetConsoleOutputCP(before); });
}

}  // namespace quorvane::platform
