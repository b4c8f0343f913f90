#include "base/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvane {

namespace {
std::atomic<bool> quit_signal_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int pipe_fds[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
  quit_signal_pending.store(true, std::memory_order_relaxed);
#ifndef _WIN32
  if (pipe_fds[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(pipe_fds[1], &byte, 1);  // full pipe: flag holds
    errno = saved;
  }
#endif
}

#ifdef _WIN32
// Held for the whole run: while any Quorvane of the session runs, the event exists.
HANDLE quit_event = nullptr;
HANDLE quit_wait = nullptr;

VOID CALLBACK on_quit_event(PVOID, BOOLEAN) {
  quit_signal_pending.store(true, std::memory_order_relaxed);
}
#endif
}  // namespace

void install_quit_signals() {
#ifdef _WIN32
  // A manual-reset event: one SetEvent reaches every Quorvane of the session, and one started
  // while the installer still holds the event set ends at once.
  if (quit_event == nullptr) {
    quit_event = CreateEventW(nullptr, TRUE, FALSE, QUIT_EVENT_NAME);
    if (quit_event != nullptr &&
        !RegisterWaitForSingleObject(&quit_wait, quit_event, on_quit_event, nullptr, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
      quit_wait = nullptr;
    }
  }
#else
  if (pipe_fds[0] < 0 && ::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0)
    pipe_fds[0] = pipe_fds[1] = -1;
#endif
  std::signal(SIGTERM, on_quit_signal);
  std::signal(SIGINT, on_quit_signal);
}

void ignore_file_size_signal() {
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool quit_signal_waiting() {
  return quit_signal_pending.load(std::memory_order_relaxed);
}

bool take_quit_signal() {
  return quit_signal_pending.exchange(false, std::memory_order_relaxed);
}

int quit_signal_fd() {
  return pipe_fds[0];
}

void clear_quit_signal_fd() {
#ifndef _WIN32
  if (pipe_fds[0] < 0)
    return;
  char buf[64];
  while (::read(pipe_fds[0], buf, sizeof buf) > 0) {
  }
#endif
}

}  // namespace quorvane
