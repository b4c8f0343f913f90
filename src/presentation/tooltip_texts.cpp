/*
 * Words a row's fetch state and its host's rest as tooltip texts, with clock times in the
 * computer's own zone. The freshness text compares the times of the last success and the last
 * error to find the latest outcome.
 */
#include "presentation/tooltip_texts.h"

#include "platform/local_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvane {

std::string local_clock_text(double epoch_seconds) {
  const std::tm tm = platform::local_tm(static_cast<std::time_t>(std::floor(epoch_seconds)));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string freshness_text(const std::optional<CacheEntry>& entry) {
  if (!entry || (!entry->last_ok && !entry->last_error))
    return "불러오는 중";
  // An error counts when it is strictly later than the last success; on equal times the success
  // wins.
  const bool failed_last =
      entry->last_error && (!entry->last_ok || *entry->last_error > *entry->last_ok);
  // last_ok is set here: at least one of the two times exists, and an error without a success
  // would have made failed_last true.
  if (!failed_last)
    return "갱신 " + local_clock_text(*entry->last_ok);
  std::string text = "갱신 실패 " + local_clock_text(*entry->last_error);
  if (entry->last_ok)
    text += " · 마지막 갱신 " + local_clock_text(*entry->last_ok);
  return text;
}

std::string host_hold_text(const std::optional<HostHold>& hold) {
  // The reason is checked because a hold may also mean mere slowing, which gets no line.
  if (!hold || hold->reason != HostHold::Reason::resting)
    return "";
  const std::tm tm = platform::local_tm(static_cast<std::time_t>(std::floor(hold->until)));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return std::string("요청 제한으로 쉬는 중 · ") + buf + " 재개";
}

}  // namespace quorvane
