// The stack trace of the log's error records.
#include "platform/stack_trace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

// The frames' addresses, read back from the text of each frame (its first word).
std::uintptr_t address_of(const std::string& frame) {
  return static_cast<std::uintptr_t>(std::strtoull(frame.c_str(), nullptr, 16));
}

bool in_this_program(std::uintptr_t address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module))
    return false;
  return module == GetModuleHandleW(nullptr);
}

__attribute__((noinline)) std::vector<std::string> innermost(int skip) {
  auto frames = capture_stack(skip);
  asm volatile("");  // no tail call: this frame stays on the stack
  return frames;
}

__attribute__((noinline)) std::vector<std::string> outer(int skip) {
  auto frames = innermost(skip);
  asm volatile("");
  return frames;
}

TEST(StackTrace, FramesOfTheCallerInnermostFirst) {
  const auto frames = outer(0);
  ASSERT_GE(frames.size(), 3u);
  for (const auto& f : frames)
    EXPECT_NE(address_of(f), 0u) << f;
  // capture_stack's own frame is not there: the first frame is its caller's.
  const auto first = address_of(frames[0]);
  const auto inner = reinterpret_cast<std::uintptr_t>(&innermost);
  const auto out = reinterpret_cast<std::uintptr_t>(&outer);
  EXPECT_TRUE(in_this_program(first));
  EXPECT_GT(first, inner) << frames[0];
  EXPECT_LT(first, inner + 512) << frames[0];
  const auto second = address_of(frames[1]);
  EXPECT_GT(second, out) << frames[1];
  EXPECT_LT(second, out + 512) << frames[1];
}

TEST(StackTrace, SkipLeavesOutTheInnermostFrames) {
  const auto all = outer(0);
  const auto skipped = outer(1);
  ASSERT_EQ(skipped.size() + 1, all.size());
  // The same call path from the second frame on (the return addresses past the first).
  EXPECT_EQ(address_of(skipped[0]), address_of(all[1]));
}

}  // namespace
}  // namespace quorvane::platform
