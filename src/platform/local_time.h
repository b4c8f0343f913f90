#pragma once

#include <ctime>

namespace quorvane::platform {

// The local calendar time of `t`. Safe on any thread, unlike std::localtime's shared result.
std::tm local_tm(std::time_t t);

}  // namespace quorvane::platform
