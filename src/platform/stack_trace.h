#pragma once

#include <string>
#include <vector>

namespace quorvane::platform {

// The calling thread's stack, innermost frame first, without the `skip` innermost frames.
// Symbol names are given where the platform can resolve them.
std::vector<std::string> capture_stack(int skip);

}  // namespace quorvane::platform
