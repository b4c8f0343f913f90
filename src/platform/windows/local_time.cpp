/*
 * Converts a time to local calendar fields with localtime_s, whose Windows form takes the result
 * first.
 */
#include "platform/local_time.h"

namespace quorvane::platform {

std::tm local_tm(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace quorvane::platform
