#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorvane::test {

// Waits until `pred` holds; false when `timeout` passes first. Looks at once, then after pauses
// that grow from 1 ms to 50 ms: a condition that is met soon is seen soon, and one that takes
// seconds (a child process, a shell command) is not asked about thousands of times.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause{1};
  while (std::chrono::steady_clock::now() < end) {
    if (pred())
      return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return pred();
}

}  // namespace quorvane::test
