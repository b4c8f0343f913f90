#pragma once

#include "markets/session.h"
#include "providers/quote.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// The calendar time of an instant as the user reads it (the computer's own zone).
using LocalTimeFn = std::function<std::tm(std::time_t)>;

// The short word beside a row's name while its market is not in its regular session: "프리",
// "애프터", "장마감" (the night), "휴장" (a weekend or holiday); empty during the regular session.
// During a pre- or after-market session with an extended-hours price, the price and its percent
// move follow: "애프터 188.10 +0.35%".
std::string session_tag(const SessionState& session, const std::optional<ExtendedPrice>& extended,
                        int decimals);

// The tooltip's line about the session, empty during the regular session:
//   "프리마켓 · 정규장 개장 12/21(월) 09:00"
//   "애프터마켓 188.10 +0.35 (+0.19%) · 다음 개장 12/22(화) 07:00"
//   "장마감 · 다음 개장 12/22(화) 07:00"
//   "휴장 · 성탄절 · 다음 개장 12/28(월) 07:00"  ("주말" on a weekend)
// Times are read in the zone `local` gives.
std::string session_line(const SessionState& session, const std::optional<ExtendedPrice>& extended,
                         int decimals, const LocalTimeFn& local);

// The session's word in `quorvane-cli watch --json`: "regular", "pre", "post", "closed" (the
// night) or "holiday" (a weekend or holiday).
const char* session_key(SessionKind kind);

// "12/28(월) 09:00": an instant as `local` reads it.
std::string opening_text(std::chrono::sys_seconds at, const LocalTimeFn& local);

}  // namespace quorvane
