#include "platform/files.h"
#include "platform/windows/handle.h"

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

// FileRenameInfoEx (Windows 10 1709), which MinGW's headers declare only for a target version
// they cannot express.
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// How long a classic rename keeps trying over a file that someone else has open.
constexpr auto HELD_FILE_PATIENCE = std::chrono::seconds(2);

// A rename with POSIX semantics (Windows 10 1709 and later, NTFS): the name is replaced even
// while readers that share delete access have the old file open; they keep reading the old one.
// False when the system cannot do it here.
bool rename_posix(const std::filesystem::path& from, const std::filesystem::path& to) {
  Handle file(CreateFileW(from.c_str(), DELETE | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE)
    return false;
  // As MOVEFILE_WRITE_THROUGH would: the new content is on disk before the name moves.
  FlushFileBuffers(file.get());
  const std::wstring& target = to.native();
  const std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(size);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(info->FileName, target.size());
  info->FileName[target.size()] = L'\0';
  return SetFileInformationByHandle(file.get(), FILE_RENAME_INFO_EX, info,
                                    static_cast<DWORD>(size)) != 0;
}

bool held_by_someone(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD err) {
  throw fs::filesystem_error(what, path,
                             std::error_code(static_cast<int>(err), std::system_category()));
}

}  // namespace

void write_file_synced(const fs::path& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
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

struct NewFile::Native {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

NewFile::NewFile(const fs::path& path) : path_(path), native_(std::make_unique<Native>()) {
  // DeleteFileW removes a link itself; CREATE_NEW refuses any name that is taken again
  // meanwhile, and FILE_FLAG_OPEN_REPARSE_POINT never goes through a link to nowhere.
  if (!DeleteFileW(path.c_str())) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      fail("cannot remove file", path, err);
  }
  native_->handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (native_->handle == INVALID_HANDLE_VALUE)
    fail("cannot create file", path, GetLastError());
}

NewFile::~NewFile() {
  if (native_->handle != INVALID_HANDLE_VALUE)
    CloseHandle(native_->handle);  // a failure here has nobody left to tell
}

void NewFile::write(std::string_view bytes) {
  if (native_->handle == INVALID_HANDLE_VALUE)
    fail("cannot write file", path_, ERROR_INVALID_HANDLE);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    const bool ok = WriteFile(native_->handle, p, chunk, &written, nullptr) != 0;
    if (!ok || written == 0)
      fail("cannot write file", path_, ok ? ERROR_DISK_FULL : GetLastError());
    p += written;
    left -= written;
  }
}

void NewFile::close() {
  const HANDLE h = std::exchange(native_->handle, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE && !CloseHandle(h))
    fail("cannot write file", path_, GetLastError());
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (rename_posix(from, to))
    return;
  // The classic rename cannot replace a file that is open. Virus scanners and indexers hold a
  // freshly written file for moments only, so a held file is tried again for a while.
  const auto give_up = std::chrono::steady_clock::now() + HELD_FILE_PATIENCE;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return;
    const DWORD error = GetLastError();
    if (!held_by_someone(error) || std::chrono::steady_clock::now() >= give_up) {
      throw std::filesystem::filesystem_error(
          "cannot replace file", from, to,
          std::error_code(static_cast<int>(error), std::system_category()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
