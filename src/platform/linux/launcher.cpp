#include "platform/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

extern char** environ;

namespace quorvane::platform {

namespace {

// The paths are the script's arguments, never part of its text, so nothing in them is read by
// the shell.
constexpr const char* SWAP_SCRIPT = "sleep 3; mv -f -- \"$1\" \"$2\"; exec \"$2\"";

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void fail_child(int report_fd) {
  const int error = errno;
  [[maybe_unused]] const auto n = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void run_swap(char* const argv[], int report_fd, int max_fd) {
  // The program that ends up running starts with a clean slate: default signal handling,
  // nothing blocked, no input, and none of this process's other descriptors.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    sigaction(sig, &default_action, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != STDIN_FILENO) {
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);
  }
  // Marked close-on-exec rather than closed: the report pipe must stay open until exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execve(argv[0], argv, environ);
  fail_child(report_fd);
}

}  // namespace

void start_swap(const std::filesystem::path& new_path, const std::filesystem::path& exe_path) {
  // Absolute, so that `exec "$2"` never searches PATH.
  std::string new_text = std::filesystem::absolute(new_path).string();
  std::string exe_text = std::filesystem::absolute(exe_path).string();
  std::string shell = "/bin/sh", dash_c = "-c", script = SWAP_SCRIPT, name = "sh";
  char* const argv[] = {shell.data(),    dash_c.data(),   script.data(), name.data(),
                        new_text.data(), exe_text.data(), nullptr};
  struct rlimit limit {};
  const int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                         ? static_cast<int>(limit.rlim_cur)
                         : 65536;

  // The swap reports a failure to start through this pipe; it closes without a word at exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot start the swap: ") + std::strerror(errno));

  // Forked twice: the middle process leads a new session and ends at once, so the swap is
  // nobody's child here and leaves no zombie behind, and it outlives this process.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error(std::string("cannot start the swap: ") + std::strerror(error));
  }
  if (middle == 0) {
    ::close(report[0]);
    if (::setsid() < 0)
      fail_child(report[1]);
    const pid_t swap = ::fork();
    if (swap < 0)
      fail_child(report[1]);
    if (swap > 0)
      ::_exit(0);
    run_swap(argv, report[1], max_fd);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error))
    throw std::runtime_error(std::string("cannot start the swap: ") + std::strerror(error));
}

}  // namespace quorvane::platform
