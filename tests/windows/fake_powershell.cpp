// Stands in for PowerShell in the launcher's test and the update's: writes how it was started to
// the file named by QUORVANE_FAKE_POWERSHELL_LOG, one item a line, UTF-8, then a line "end".
// With QUORVANE_FAKE_POWERSHELL_RUN=1 it then carries out the -Command script, as long as it is
// made only of the statements the update's swap uses (anything else is refused, not guessed
// at), and writes "ok" or "failed: <why>" to the log's name + ".run".
#include <windows.h>
#include <winternl.h>

#include <shellapi.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

bool write_whole(const std::wstring& path, const std::string& text) {
  // Through a rename, so the test never reads half of it.
  const std::wstring tmp = path + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  return MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool single_quote(wchar_t c) {
  return c == L'\'' || (c >= 0x2018 && c <= 0x201B);
}

// One statement of the script: its text outside literals (each literal as '') and the literals.
struct Statement {
  std::wstring shape;
  std::vector<std::wstring> literals;
};

// Splits at ';' outside single-quoted literals; a quote written twice inside one is that quote.
std::optional<std::vector<Statement>> statements(const std::wstring& script) {
  std::vector<Statement> out(1);
  for (std::size_t i = 0; i < script.size(); ++i) {
    const wchar_t c = script[i];
    if (single_quote(c)) {
      std::wstring literal;
      for (++i;; ++i) {
        if (i >= script.size())
          return std::nullopt;  // an open literal
        if (single_quote(script[i])) {
          if (i + 1 < script.size() && script[i + 1] == script[i]) {
            literal += script[++i];
            continue;
          }
          break;
        }
        literal += script[i];
      }
      out.back().shape += L"''";
      out.back().literals.push_back(literal);
    } else if (c == L';') {
      out.emplace_back();
    } else if (c != L' ' || (!out.back().shape.empty() && out.back().shape.back() != L' ')) {
      out.back().shape += c;
    }
  }
  for (Statement& s : out) {
    while (!s.shape.empty() && s.shape.back() == L' ')
      s.shape.pop_back();
  }
  return out;
}

// Carries out the swap script; "" when every statement ran, otherwise why not.
std::string run(const std::wstring& script) {
  const auto parsed = statements(script);
  if (!parsed)
    return "a literal is not closed";
  for (const Statement& s : *parsed) {
    const auto& a = s.literals;
    if (s.shape == L"Start-Sleep 3") {
      Sleep(3000);
    } else if (s.shape == L"[IO.File]::Copy('', '', $true)" && a.size() == 2) {
      if (!CopyFileW(a[0].c_str(), a[1].c_str(), FALSE))
        return "Copy: error " + std::to_string(GetLastError());
    } else if (s.shape == L"[IO.File]::Delete('')" && a.size() == 1) {
      if (!DeleteFileW(a[0].c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return "Delete: error " + std::to_string(GetLastError());
    } else if (s.shape == L"[void][Diagnostics.Process]::Start('')" && a.size() == 1) {
      std::wstring command_line = L"\"" + a[0] + L"\"";
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process{};
      if (!CreateProcessW(a[0].c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return "Start: error " + std::to_string(GetLastError());
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      return "not a statement of the swap: " + utf8(s.shape.c_str());
    }
  }
  return {};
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
  std::wstring script;
  for (int i = 0; i < argc; ++i) {
    text += "arg=" + utf8(argv[i]) + "\n";
    if (i > 0 && std::wstring(argv[i - 1]) == L"-Command")
      script = argv[i];
  }
  LocalFree(argv);
  text += "end\n";
  if (!write_whole(log, text))
    return 3;

  wchar_t perform[8];
  if (GetEnvironmentVariableW(L"QUORVANE_FAKE_POWERSHELL_RUN", perform, 8) == 0 ||
      std::wstring(perform) != L"1")
    return 0;
  const std::string failure = run(script);
  if (!write_whole(std::wstring(log) + L".run",
                   failure.empty() ? "ok\n" : "failed: " + failure + "\n"))
    return 3;
  return failure.empty() ? 0 : 1;
}
