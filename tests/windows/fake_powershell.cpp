// Stands in for PowerShell in the launcher's test: writes how it was started to the file named
// by QUORVANE_FAKE_POWERSHELL_LOG, one item a line, UTF-8, then a line "end".
#include <windows.h>
#include <winternl.h>

#include <shellapi.h>

#include <cstring>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  wchar_t log[MAX_PATH];
  if (GetEnvironmentVariableW(L"QUORVANE_FAKE_POWERSHELL_LOG", log, MAX_PATH) == 0)
    return 2;
  std::string text;
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  text += "module=" + utf8(module) + "\n";
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  text += "folder=" + utf8(folder) + "\n";
  STARTUPINFOW startup{};
  GetStartupInfoW(&startup);
  text += "use_show_window=" + std::to_string((startup.dwFlags & STARTF_USESHOWWINDOW) != 0) + "\n";
  text += "show_window=" + std::to_string(startup.wShowWindow) + "\n";
  text += "console=" + std::to_string(GetConsoleWindow() != nullptr) + "\n";
  // CREATE_NEW_PROCESS_GROUP shows as Ctrl+C being ignored: the process parameters'
  // ConsoleFlags (the field after ConsoleHandle) hold 1.
  PROCESS_BASIC_INFORMATION basic{};
  ULONG console_flags = 0xFFFF;
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic,
                                nullptr) == 0) {
    const auto* params =
        reinterpret_cast<const unsigned char*>(basic.PebBaseAddress->ProcessParameters);
    std::memcpy(&console_flags, params + 4 * sizeof(ULONG) + sizeof(HANDLE), sizeof console_flags);
  }
  text += "console_flags=" + std::to_string(console_flags) + "\n";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 0; i < argc; ++i)
    text += "arg=" + utf8(argv[i]) + "\n";
  LocalFree(argv);
  text += "end\n";

  // Written whole through a rename, so the test never reads half of it.
  const std::wstring tmp = std::wstring(log) + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return 3;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  return MoveFileExW(tmp.c_str(), log, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
