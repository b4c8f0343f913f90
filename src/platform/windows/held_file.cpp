/*
 * Keeps a regular file open so that its content and identity stay put while it is held, and reads
 * it at given offsets. The constructor opens the path and refuses links and folders; after that,
 * identity and reads go through the open handle and not through the path, which serves only for
 * error messages. The handle has one owner and moves with the object. A separate function looks up
 * what a path names at the moment, so that a caller can compare it with the held file.
 */
#include "platform/held_file.h"
#include "platform/windows/handle.h"

#include <windows.h>

#include <system_error>
#include <utility>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

// 100 ns steps from 1601 to 1970.
constexpr std::int64_t UNIX_EPOCH_TICKS = 116444736000000000;

// The mark for "holds nothing": a moved-from object has it, and close_ acts only when it is
// absent.
const std::intptr_t CLOSED = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD err) {
  throw fs::filesystem_error(what, path,
                             std::error_code(static_cast<int>(err), std::system_category()));
}

HANDLE handle_of(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

std::optional<FileIdentity> identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info))
    return std::nullopt;
  // The write time comes in two 32-bit halves, which are joined before any arithmetic.
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  // The time becomes nanoseconds since 1970: one second after the epoch is 116444736010000000
  // ticks, less the epoch 10000000, times 100 gives 1000000000.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                      (ticks - UNIX_EPOCH_TICKS) * 100};
}

}  // namespace

HeldFile::HeldFile(const fs::path& path) : path_(path), native_(CLOSED) {
  // Others may read it, nobody may change, rename or delete it while it is held; a reparse
  // point (a symbolic link, a junction) is opened as itself and refused below.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    fail("cannot open file", path, GetLastError());
  // Stored before the checks below, because a constructor that throws runs no destructor: close_
  // must be able to find the handle.
  native_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    // The code is read before close_, whose CloseHandle call may replace it.
    const DWORD err = GetLastError();
    close_();
    fail("cannot open file", path, err);
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    close_();
    fail("not a regular file", path, ERROR_INVALID_PARAMETER);
  }
}

HeldFile::~HeldFile() {
  close_();
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, CLOSED)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is released first; without this its handle would leak when native_ is
    // overwritten.
    close_();
    path_ = std::move(other.path_);
    native_ = std::exchange(other.native_, CLOSED);
  }
  return *this;
}

void HeldFile::close_() {
  if (native_ != CLOSED)
    CloseHandle(handle_of(native_));
  native_ = CLOSED;
}

FileIdentity HeldFile::identity() const {
  const auto identity = identity_of(handle_of(native_));
  if (!identity)
    fail("cannot look at file", path_, GetLastError());
  return *identity;
}

// Repeats ReadFile until the buffer is full or the file ends, and returns the bytes read: 100
// bytes asked for at offset 950 of a 1000-byte file give 50. Failures other than the end of the
// file throw.
std::size_t HeldFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    // The position goes along with each call, split into two 32-bit halves, so the result does not
    // depend on where an earlier read stopped.
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = size - done;
    const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(handle_of(native_), out + done, want, &got, &where)) {
      // With an explicit offset, a read at or past the end can fail with this code instead of
      // succeeding with 0 bytes; both end the loop normally.
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF)
        break;
      fail("cannot read file", path_, err);
    }
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

std::optional<FileIdentity> identity_at(const fs::path& path) {
  // Attributes only: allowed whatever sharing the file's other openers asked for.
  Handle h(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE)
    return std::nullopt;
  return identity_of(h.get());
}

}  // namespace quorvane::platform
