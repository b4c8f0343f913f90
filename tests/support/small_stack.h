#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace quorvane::test {

// Runs `work` on a thread with a 1 MiB stack, a Windows worker's size, and waits for it.
inline void on_small_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  auto run = [](void* w) -> void* {
    (*static_cast<const std::function<void()>*>(w))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

}  // namespace quorvane::test
