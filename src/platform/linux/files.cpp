#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>
#include <utility>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

void write_file_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    fail("cannot create file", path, errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      fail("cannot write file", path, err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    fail("cannot write file", path, err);
  }
  if (::close(fd) != 0)
    fail("cannot write file", path, errno);
}

struct NewFile::Native {
  int fd = -1;
};

NewFile::NewFile(const fs::path& path) : path_(path), native_(std::make_unique<Native>()) {
  // unlink removes a link itself; O_EXCL refuses any name that is taken again meanwhile, a
  // link to nowhere included, and O_NOFOLLOW says so.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    fail("cannot remove file", path, errno);
  native_->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (native_->fd < 0)
    fail("cannot create file", path, errno);
}

NewFile::~NewFile() {
  if (native_->fd >= 0)
    ::close(native_->fd);  // a failure here has nobody left to tell
}

void NewFile::write(std::string_view bytes) {
  if (native_->fd < 0)
    fail("cannot write file", path_, EBADF);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(native_->fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      fail("cannot write file", path_, n < 0 ? errno : ENOSPC);
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void NewFile::close() {
  const int fd = std::exchange(native_->fd, -1);
  if (fd >= 0 && ::close(fd) != 0)
    fail("cannot write file", path_, errno);
}

void replace_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw fs::filesystem_error("cannot replace file", from, to,
                               std::error_code(errno, std::generic_category()));
  }
  // The new name reaches the disk with the folder; the file has already been replaced for every
  // reader, so a failure here is no failure of the replacement.
  const fs::path folder = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

const char* text_line_end() {
  return "\n";
}

unsigned long current_process_id() {
  return static_cast<unsigned long>(::getpid());
}

bool process_running(unsigned long id) {
  if (id == 0 || id > static_cast<unsigned long>(INT_MAX))
    return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace quorvane::platform
