/*
 * Converts a time to local calendar fields through the re-entrant localtime_r.
 */
#include "platform/local_time.h"

namespace quorvane::platform {

std::tm local_tm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace quorvane::platform
