#pragma once

#include "net/http_error.h"
#include "scheduler/quote_store.h"

#include <optional>
#include <string>

namespace quorvane {

// The clock time of a wall-clock reading in the computer's own zone, to the second: "14:03:21".
std::string local_clock_text(double epoch_seconds);

// A row's tooltip for its cache entry: "불러오는 중" until a fetch has ended; then the outcome of
// the latest ended fetch, also while the next one is loading: "갱신 14:03:21" after a success,
// "갱신 실패 14:03:25 · 마지막 갱신 14:01:02" after a failure ("갱신 실패 14:03:25" when no fetch
// ever succeeded).
std::string freshness_text(const std::optional<CacheEntry>& entry);

// The line a row's tooltip adds while the host of its source rests after refusing requests:
// "요청 제한으로 쉬는 중 · 14:32 재개", the resume in the computer's own zone. Empty without a
// hold and for a host that is only slowed.
std::string host_hold_text(const std::optional<HostHold>& hold);

}  // namespace quorvane
