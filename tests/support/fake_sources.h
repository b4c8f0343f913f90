/*
 * Stands in for a quote provider so that tests can steer and observe fetches from other threads. A
 * fetch records its call, waits while its code is held, takes its outcome, sleeps for the delay,
 * counts itself finished, then returns or throws. One mutex guards the changing state, and one
 * condition variable serves both the held fetches and the waiting tests.
 */
#pragma once

#include "providers/quote.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::test {

// A quote source whose answers, failures and latency the test controls. A held code's fetches
// wait until the test releases it; `delay` adds a real latency to every fetch.
class FakeSource final : public QuoteProvider {
 public:
  explicit FakeSource(std::string name) : name_(std::move(name)) {}

  std::optional<Quote> get_quote(const std::string& code) override {
    std::unique_lock lk(mu_);
    // Recorded before the hold, so wait_calls() can confirm that a fetch is blocked inside the
    // source before the test goes on.
    calls_.push_back(code);
    cv_.notify_all();
    cv_.wait(lk, [&] { return held_.count(code) == 0; });
    // Delay, failure and answer are copied together after the hold ends. A test may set the answer
    // while the fetch is held, but a change made during the sleep reaches only later fetches.
    const auto delay = delay_;
    const bool raise = throwing_.count(code) > 0;
    auto it = answers_.find(code);
    std::optional<Quote> q = it == answers_.end() ? std::nullopt : it->second;
    // Sleeping without the lock lets fetches overlap and keeps the test's setters from blocking.
    lk.unlock();
    if (delay.count() > 0)
      std::this_thread::sleep_for(delay);
    lk.lock();
    // Counted before the throw, so failed fetches count as finished too.
    ++finished_[code];
    cv_.notify_all();
    if (raise)
      throw std::runtime_error("source failed");
    return q;
  }
  const char* class_name() const override { return name_.c_str(); }

  void answer(const std::string& code, std::optional<Quote> q) {
    std::lock_guard lk(mu_);
    answers_[code] = q;
  }
  void raise_for(const std::string& code) {
    std::lock_guard lk(mu_);
    throwing_.insert(code);
  }
  void hold(const std::string& code) {
    std::lock_guard lk(mu_);
    held_.insert(code);
  }
  void release(const std::string& code) {
    std::lock_guard lk(mu_);
    // Frees every waiting fetch of this code, and later ones pass until hold() is called again.
    held_.erase(code);
    cv_.notify_all();
  }
  void release_all() {
    std::lock_guard lk(mu_);
    held_.clear();
    cv_.notify_all();
  }
  void set_delay(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    delay_ = d;
  }
  // Waits until `code` has been asked for `n` times (fetches started).
  bool wait_calls(const std::string& code, size_t n) {
    std::unique_lock lk(mu_);
    // Gives false after 20 seconds, so a missing fetch fails the test instead of hanging it.
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return count_(code) >= n; });
  }
  // Waits until `n` fetches of `code` have ended.
  bool wait_finished(const std::string& code, int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return finished_[code] >= n; });
  }
  size_t calls(const std::string& code) {
    std::lock_guard lk(mu_);
    return count_(code);
  }
  std::vector<std::string> all_calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  // The caller must hold mu_.
  size_t count_(const std::string& code) const {
    size_t n = 0;
    for (const auto& c : calls_)
      n += c == code;
    return n;
  }

  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::optional<Quote>> answers_;
  std::set<std::string> held_, throwing_;
  std::map<std::string, int> finished_;
  std::vector<std::string> calls_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace quorvane::test
