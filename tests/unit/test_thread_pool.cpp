/*
 * Checks a worker pool for its thread limit, the order of queued jobs, shutdown, and survival of a
 * throwing job. Where timing matters, jobs block on a gate: the test waits until enough of them
 * are inside, inspects the pool in that fixed state, then opens the gate and collects the futures.
 */
#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// A gate that jobs wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lk(mu);
    ++waiting;
    // Workers and the test wait on this one condition variable with different predicates. Waking a
    // single waiter could pick another worker and leave the test asleep.
    cv.notify_all();
    cv.wait(lk, [this] { return open; });
  }
  void wait_for_waiting(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ThreadPool, AtMostSixThreadsMadeAsJobsArrive) {
  ThreadPool pool(6);
  EXPECT_EQ(pool.thread_count(), 0u);
  Gate gate;
  std::mutex mu;
  std::set<std::thread::id> ids;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 20; ++i) {
    done.push_back(pool.submit_task([&] {
      {
        std::lock_guard lk(mu);
        ids.insert(std::this_thread::get_id());
      }
      gate.wait();
    }));
  }
  // With six jobs held at the gate no worker is free, so the other 14 stay queued while the count
  // is read.
  gate.wait_for_waiting(6);
  EXPECT_EQ(pool.thread_count(), 6u);
  gate.release();
  for (auto& f : done)
    f.get();
  EXPECT_EQ(ids.size(), 6u);
}

TEST(ThreadPool, WaitingJobsRunInOrderOfSubmission) {
  ThreadPool pool(1);
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 50; ++i)
    done.push_back(pool.submit_task([&order, i] { order.push_back(i); }));
  for (auto& f : done)
    f.get();
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, ShutdownDropsWaitingJobsAndDoesNotWaitForRunningOnes) {
  ThreadPool pool(2);
  Gate gate;
  std::atomic<int> ran{0};
  auto a = pool.submit_task([&] {
    gate.wait();
    ++ran;
  });
  auto b = pool.submit_task([&] {
    gate.wait();
    ++ran;
  });
  gate.wait_for_waiting(2);
  auto queued = pool.submit_task([&] { ran += 100; });
  pool.shutdown_now();  // returns while both running jobs are still blocked
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(pool.submit([&] { ran += 1000; }));
  gate.release();
  a.get();
  b.get();
  // The dropped job never sets its result, so its future reports a broken promise instead of
  // blocking forever.
  EXPECT_THROW(queued.get(), std::future_error);
  EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadPool, AFailingJobDoesNotEndItsWorker) {
  ThreadPool pool(1);
  // No future takes this exception, so the worker has to absorb it before it can run the next job.
  pool.submit([] { throw std::runtime_error("job failed"); });
  auto f = pool.submit_task([] { return 7; });
  EXPECT_EQ(f.get(), 7);
  EXPECT_EQ(pool.thread_count(), 1u);
}

}  // namespace
}  // namespace quorvane
