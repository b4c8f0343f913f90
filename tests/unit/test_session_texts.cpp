// What a row says about its market's session, from the shipped calendars.
#include "markets/sessions.h"
#include "presentation/session_texts.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvane {
namespace {

using namespace std::chrono;

// The sum is a duration added to midnight UTC, so no time zone of the machine enters. Seoul reads
// nine hours later: 22:30 on December 21 is 07:30 on the 22nd there, which is why that row expects
// the pre-market.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours(h) + minutes(mi);
}

// The user's clock in Seoul, whatever the machine's zone.
std::tm seoul(std::time_t t) {
  // Shifting by nine hours before gmtime_r makes its UTC fields read as Seoul time: 22:00 UTC on
  // December 27 comes out as 07:00 on the 28th. localtime_r would follow the machine's zone
  // instead.
  t += 9 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

TEST(SessionTexts, TagAndTooltipLineForEachSession) {
  // Price, change and percentage in that order; the tooltip line shows all three, the tag leaves
  // out the change of 0.35.
  const ExtendedPrice after{188.10, 0.35, 0.19, ExtendedSession::post};
  struct Case {
    const char* what;
    std::string market;
    system_clock::time_point at;
    std::optional<ExtendedPrice> extended;
    const char* tag;
    const char* line;
    const char* key;
  };
  // Opening times in the texts are on the user's clock, not the market's: New York's 04:00
  // pre-market on December 22 is 09:00 UTC, hence "18:00" in the US row.
  const std::vector<Case> cases = {
      {"a regular session says nothing", "KR", utc(2026, 12, 21, 1), {}, "", "", "regular"},
      {"Christmas Day",
       "KR",
       utc(2026, 12, 25, 3),
       {},
       "휴장",
       "휴장 · 성탄절 · 다음 개장 12/28(월) 07:00",
       "holiday"},
      {"a weekend has no holiday's name",
       "KOSPI",
       utc(2026, 12, 19, 3),
       {},
       "휴장",
       "휴장 · 주말 · 다음 개장 12/21(월) 09:00",
       "holiday"},
      {"the night after the after-market",
       "KR",
       utc(2026, 12, 21, 13),
       {},
       "장마감",
       "장마감 · 다음 개장 12/22(화) 07:00",
       "closed"},
      {"an index after its regular session",
       "KOSPI",
       utc(2026, 12, 21, 7),
       {},
       "장마감",
       "장마감 · 다음 개장 12/22(화) 09:00",
       "closed"},
      {"the Korean pre-market",
       "KR",
       utc(2026, 12, 21, 22, 30),
       {},
       "프리",
       "프리마켓 · 정규장 개장 12/22(화) 09:00",
       "pre"},
      {"the US after-market with its price", "US", utc(2026, 12, 21, 22), after,
       "애프터 188.10 +0.19%", "애프터마켓 188.10 +0.35 (+0.19%) · 다음 개장 12/22(화) 18:00",
       "post"},
      {"an extended price outside the extended sessions is not shown", "US", utc(2026, 12, 25, 15),
       after, "휴장", "휴장 · 성탄절 · 다음 개장 12/28(월) 18:00", "holiday"},
      {"a code no market table row lists never trades",
       "LSE",
       utc(2026, 12, 21, 1),
       {},
       "장마감",
       "장마감",
       "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SessionState s = session_at(c.market, c.at);
    // The rows that carry a price are US ones, so two decimals give "188.10".
    const int decimals = c.market == "KR" ? 0 : 2;
    EXPECT_EQ(session_tag(s, c.extended, decimals), c.tag);
    EXPECT_EQ(session_line(s, c.extended, decimals, seoul), c.line);
    EXPECT_STREQ(session_key(s.kind), c.key);
  }
}

}  // namespace
}  // namespace quorvane
