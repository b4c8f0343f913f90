#pragma once

#include "base/failure_log.h"
#include "service/service_client.h"
#include "util/clock.h"
#include "util/thread_pool.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <thread>

namespace quorvane {

// The chain of notice polls. One thread of its own, the poller, waits the first delay, hands
// the first poll to the worker pool and waits for it to end; after that it is the timer thread
// that runs every later poll itself, each one the interval after the previous fetch ended. All
// waits are sleeps of the clock, so quitting (which interrupts the clock) ends the chain at once;
// it also ends when a poll finds `running` cleared. Every new notice goes to `post`. The first
// poll that works after failed ones says so in the log.
class NoticePoller {
 public:
  static constexpr double FIRST_POLL_DELAY_SEC = 60;
  static constexpr double POLL_INTERVAL_SEC = 1800;

  using PostNotice = std::function<void(nlohmann::ordered_json notice)>;

  NoticePoller(ServiceClient& service, Clock& clock, ThreadPool& pool,
               const std::atomic<bool>& running, PostNotice post);
  ~NoticePoller();  // joins; the clock must have been interrupted (or the pool shut down)
  NoticePoller(const NoticePoller&) = delete;
  NoticePoller& operator=(const NoticePoller&) = delete;

  // Starts the poller thread; once per run, later calls do nothing.
  void start();
  // Waits for the poller thread to end.
  void join();

 private:
  void run_();
  void poll_once_();

  ServiceClient& service_;
  Clock& clock_;
  ThreadPool& pool_;
  const std::atomic<bool>& running_;
  PostNotice post_;
  FailureLog failures_;
  std::thread thread_;
};

}  // namespace quorvane
