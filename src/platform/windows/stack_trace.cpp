#include "platform/stack_trace.h"

#include <windows.h>

#include <cstdio>

namespace quorvane::platform {

std::vector<std::string> capture_stack(int skip) {
  void* frames[62];
  USHORT n = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
  std::vector<std::string> out;
  // The walk can end in empty frames past the thread's start (seen under Wine): not frames.
  for (USHORT i = 0; i < n && frames[i] != nullptr; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", frames[i]);
    out.emplace_back(buf);
  }
  return out;
}

}  // namespace quorvane::platform
