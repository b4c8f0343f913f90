#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

// A FIFO worker pool of at most `max_threads` threads, made as jobs arrive.
// shutdown_now() drops waiting jobs and returns without waiting for running ones.
class ThreadPool {
 public:
  explicit ThreadPool(size_t max_threads = 6);
  ~ThreadPool();  // shuts down and joins (the program itself ends without destroying it)
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job; returns false (and drops it) after shutdown.
  bool submit(std::function<void()> job);

  // Queues a job whose result or failure arrives through the future. After shutdown the
  // future reports a broken promise.
  template <class F>
  auto submit_task(F&& f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    submit([task] { (*task)(); });
    return fut;
  }

  void shutdown_now();
  // Shuts down and waits for the running jobs to end.
  void join();
  size_t thread_count() const;
  // Jobs waiting for a thread.
  size_t queued() const;
  size_t max_threads() const { return max_threads_; }

 private:
  void run_();

  const size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopped_ = false;
};

}  // namespace quorvane
