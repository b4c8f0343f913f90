/*
 * Opens a regular file once and does its later work through the descriptor, so renaming or
 * replacing the name does not change what is read. The constructor opens first and then checks the
 * type on the descriptor itself; sizes, times and contents come from that same descriptor, and a
 * move hands it over and leaves CLOSED behind. The lookup by name fills its result through the
 * same helper as the lookup by descriptor, so the two can be compared.
 */
#include "platform/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::intptr_t CLOSED = -1;

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

HeldFile::HeldFile(const fs::path& path) : path_(path), native_(CLOSED) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the open; cleared again below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    fail("cannot open file", path, errno);
  // Stored before the checks so that close_ can release it: a constructor that throws runs no
  // destructor.
  native_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since closing may overwrite errno.
    const int err = errno;
    close_();
    fail("cannot open file", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    close_();
    fail("not a regular file", path, EINVAL);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

HeldFile::~HeldFile() {
  close_();
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, CLOSED)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    close_();
    path_ = std::move(other.path_);
    native_ = std::exchange(other.native_, CLOSED);
  }
  return *this;
}

void HeldFile::close_() {
  if (native_ != CLOSED)
    ::close(static_cast<int>(native_));
  native_ = CLOSED;
}

FileIdentity HeldFile::identity() const {
  struct stat st {};
  if (::fstat(static_cast<int>(native_), &st) != 0)
    fail("cannot look at file", path_, errno);
  return identity_of(st);
}

// pread takes its own offset and leaves the file position alone. The loop goes on after a short
// read.
std::size_t HeldFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(static_cast<int>(native_), out + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail("cannot read file", path_, errno);
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<FileIdentity> identity_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  return identity_of(st);
}

}  // namespace quorvane::platform
