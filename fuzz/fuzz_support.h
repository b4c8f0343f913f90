#pragma once

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>

namespace quorvane::fuzz {

// The stack of a worker thread on Windows, the smallest the parsers run on. Inputs run on a
// thread of this size, so that recursion growing with the input's nesting overflows at the sizes
// the fuzzer tries instead of only at the sizes of a full answer.
inline constexpr std::size_t WORKER_STACK = 1024 * 1024;

// One thread with a WORKER_STACK stack, kept for the whole run (a thread per input would cost
// more than most inputs).
class WorkerThread {
 public:
  WorkerThread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    if (pthread_create(&thread_, &attr, &WorkerThread::main, this) != 0) {
      std::perror("pthread_create");
      std::abort();
    }
    pthread_attr_destroy(&attr);
  }

  // Runs `job` on the thread and waits for its end.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mu_);
    job_ = &job;
    cv_.notify_all();
    cv_.wait(lock, [&] { return job_ == nullptr; });
  }

 private:
  static void* main(void* self) {
    auto* w = static_cast<WorkerThread*>(self);
    std::unique_lock lock(w->mu_);
    for (;;) {
      w->cv_.wait(lock, [&] { return w->job_ != nullptr; });
      (*w->job_)();
      w->job_ = nullptr;
      w->cv_.notify_all();
    }
    return nullptr;
  }

  pthread_t thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
};

// Runs `work` to its end on the WORKER_STACK thread.
inline void on_worker_stack(const std::function<void()>& work) {
  static WorkerThread* worker = new WorkerThread;  // never ends: the process exits with it
  worker->run(work);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with `what` when `holds` is false: an invariant of a parser's result broke.
inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

inline bool finite(double x) {
  return std::isfinite(x);
}

}  // namespace quorvane::fuzz
