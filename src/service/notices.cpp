#include "service/notices.h"

#include <spdlog/spdlog.h>

#include <future>

namespace quorvane {

NoticePoller::NoticePoller(ServiceClient& service, Clock& clock, ThreadPool& pool,
                           const std::atomic<bool>& running, PostNotice post)
    : service_(service), clock_(clock), pool_(pool), running_(running), post_(std::move(post)) {}

NoticePoller::~NoticePoller() {
  join();
}

void NoticePoller::start() {
  if (!thread_.joinable())
    thread_ = std::thread([this] { run_(); });
}

void NoticePoller::join() {
  if (thread_.joinable())
    thread_.join();
}

void NoticePoller::run_() {
  if (!clock_.sleep_for(FIRST_POLL_DELAY_SEC) || !running_)
    return;
  // The first poll runs on the pool; waiting for it keeps the polls from overlapping, so the
  // client is used by one thread at a time.
  std::future<void> first = pool_.submit_task([this] { poll_once_(); });
  try {
    first.get();
  } catch (const std::future_error&) {
    return;  // the pool was shut down (quit) before the poll started
  }
  while (running_ && clock_.sleep_for(POLL_INTERVAL_SEC) && running_)
    poll_once_();
}

void NoticePoller::poll_once_() {
  FailureScope attempt(failures_, "notice", clock_.wall_now());
  auto notice = service_.fetch_notice();
  if (!attempt.failure_noted()) {
    if (const std::optional<FailureRun> run = attempt.succeeded()) {
      spdlog::info("Notice: fetched again after {} failed {} over {}", run->failures,
                   run->failures == 1 ? "poll" : "polls",
                   elapsed_text(clock_.wall_now() - run->first_failure));
    }
  }
  if (!notice)
    return;
  try {
    post_(std::move(*notice));
  } catch (...) {
    // Only this notice is lost (out of memory); the chain goes on with the next poll.
  }
}

}  // namespace quorvane
