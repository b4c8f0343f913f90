#include "platform/files.h"

#include <windows.h>

#include <system_error>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD err) {
  throw fs::filesystem_error(what, path,
                             std::error_code(static_cast<int>(err), std::system_category()));
}

}  // namespace

void write_file_synced(const fs::path& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    fail("cannot create file", path, GetLastError());
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    const bool ok = WriteFile(h, p, chunk, &written, nullptr) != 0;
    if (!ok || written == 0) {
      const DWORD err = ok ? ERROR_DISK_FULL : GetLastError();
      CloseHandle(h);
      fail("cannot write file", path, err);
    }
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(h)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    fail("cannot write file", path, err);
  }
  if (!CloseHandle(h))
    fail("cannot write file", path, GetLastError());
}

void replace_file(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw fs::filesystem_error(
        "cannot replace file", from, to,
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

const char* text_line_end() {
  return "\r\n";
}

unsigned long current_process_id() {
  return GetCurrentProcessId();
}

bool process_running(unsigned long id) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (h == nullptr)
    return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

}  // namespace quorvane::platform
