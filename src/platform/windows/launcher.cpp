/*
 * Starts a hidden, detached PowerShell that runs the command built for swapping a new program file
 * with the current one. The two paths go into the command as UTF-8, and the finished command line
 * becomes UTF-16 for CreateProcessW. The call returns once the process has started and does not
 * wait for its result; a failed start throws.
 */
#include "platform/launcher.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace quorvane::platform {

namespace {

// The path is made absolute because PowerShell starts in the system folder, where a relative one
// would mean another file.
std::string utf8(const std::filesystem::path& p) {
  const auto u8 = std::filesystem::absolute(p).u8string();
  return std::string(u8.begin(), u8.end());
}

std::wstring wide(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (text.empty())
    return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::wstring system_dir() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  // When the buffer is too small, the call returns the size it needs, not 0, so both cases are
  // checked.
  if (n == 0 || n >= MAX_PATH)
    throw std::runtime_error("cannot find the system folder");
  return std::wstring(buf, n);
}

}  // namespace

void start_swap(const std::filesystem::path& new_path, const std::filesystem::path& exe_path) {
  const std::string command = powershell_swap_command(utf8(new_path), utf8(exe_path));
  // Not const: CreateProcessW may write into the command line buffer it is given.
  std::wstring command_line =
      wide(std::string(POWERSHELL_SWAP_ARGUMENTS) + " " + windows_command_line_argument(command));
  const std::wstring folder = system_dir();
  // The system's own PowerShell by full path: a bare name would be looked for in this
  // program's folder first. It starts in the system folder.
  const std::wstring program = folder + L"\\WindowsPowerShell\\v1.0\\powershell.exe";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, folder.c_str(), &startup, &process)) {
    throw std::runtime_error("cannot start PowerShell: error " + std::to_string(GetLastError()));
  }
  // Closing these handles only gives up this program's hold on them; PowerShell runs on.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace quorvane::platform
