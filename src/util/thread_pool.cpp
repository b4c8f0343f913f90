#include "util/thread_pool.h"

namespace quorvane {

ThreadPool::ThreadPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

ThreadPool::~ThreadPool() {
  join();
}

void ThreadPool::join() {
  shutdown_now();
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable())
      t.join();
  }
}

bool ThreadPool::submit(std::function<void()> job) {
  std::lock_guard lk(mu_);
  if (stopped_)
    return false;
  jobs_.push_back(std::move(job));
  // A new thread only when no idle one will take the job.
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { run_(); });
  } else {
    cv_.notify_one();
  }
  return true;
}

void ThreadPool::run_() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [this] { return stopped_ || !jobs_.empty(); });
    --idle_;
    if (stopped_)
      return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    try {
      job();
    } catch (...) {
      // Jobs handle their own failures; one that escapes must not end the worker.
    }
    job = nullptr;
    lk.lock();
  }
}

void ThreadPool::shutdown_now() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  // Dropped jobs are destroyed outside the lock: their futures report a broken promise.
}

size_t ThreadPool::thread_count() const {
  std::lock_guard lk(mu_);
  return threads_.size();
}

size_t ThreadPool::queued() const {
  std::lock_guard lk(mu_);
  return jobs_.size();
}

}  // namespace quorvane
