/*
 * Words a market's session for three readers: a short tag beside the name, a longer tooltip line
 * and a fixed key for JSON output. Each is chosen by a switch over the session kind, and the
 * regular session yields empty text in the first two. An extended-hours price is woven in before
 * and after the regular session, with its change shown only in the tooltip line. Opening times go
 * through the caller's LocalTimeFn, so the zone is the caller's choice.
 */
#include "presentation/session_texts.h"

#include "util/number_format.h"

#include <array>
#include <cstdio>

namespace quorvane {

namespace {

// The extended-hours price and its percent move, for the tag: "188.10 +0.35%".
std::string extended_short(const ExtendedPrice& e, int decimals) {
  return format_fixed(e.price, decimals) + " " + format_signed(e.pct, 2, false) + "%";
}

// ... and with its change, for the tooltip: "188.10 +0.35 (+0.19%)".
std::string extended_long(const ExtendedPrice& e, int decimals) {
  return format_fixed(e.price, decimals) + " " + format_signed(e.change, decimals) + " (" +
         format_signed(e.pct, 2, false) + "%)";
}

bool extended_hours(SessionKind kind) {
  return kind == SessionKind::pre_market || kind == SessionKind::after_market;
}

}  // namespace

std::string opening_text(std::chrono::sys_seconds at, const LocalTimeFn& local) {
  // Sunday comes first because tm_wday counts from 0 at Sunday.
  static constexpr std::array<const char*, 7> WEEKDAYS{"일", "월", "화", "수", "목", "금", "토"};
  const std::tm tm = local(static_cast<std::time_t>(at.time_since_epoch().count()));
  char buf[64];
  // tm_mon counts from 0, hence the + 1: December is stored as 11 and printed as 12.
  std::snprintf(buf, sizeof buf, "%d/%d(%s) %02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                WEEKDAYS[static_cast<std::size_t>(tm.tm_wday % 7)], tm.tm_hour, tm.tm_min);
  return buf;
}

std::string session_tag(const SessionState& session, const std::optional<ExtendedPrice>& extended,
                        int decimals) {
  std::string tag;
  switch (session.kind) {
    case SessionKind::regular:
      return tag;
    case SessionKind::pre_market:
      tag = "프리";
      break;
    case SessionKind::after_market:
      tag = "애프터";
      break;
    case SessionKind::night:
      return "장마감";
    case SessionKind::day_off:
      return "휴장";
  }
  // Night and day_off have returned by now, so the tag is one of the two extended sessions;
  // without a price the word stands alone.
  if (extended && extended_hours(session.kind))
    tag += " " + extended_short(*extended, decimals);
  return tag;
}

std::string session_line(const SessionState& session, const std::optional<ExtendedPrice>& extended,
                         int decimals, const LocalTimeFn& local) {
  // The leading space belongs to the price, so a session without one leaves no double space before
  // the dot.
  const auto ext = [&] {
    return extended ? " " + extended_long(*extended, decimals) : std::string();
  };
  switch (session.kind) {
    case SessionKind::regular:
      return {};
    case SessionKind::pre_market:
      // Before the market opens the line names the regular opening; after it closes, the session's
      // next_open, which may be a different instant.
      return "프리마켓" + ext() + " · 정규장 개장 " +
             opening_text(session.next_regular_open, local);
    case SessionKind::after_market:
      return "애프터마켓" + ext() + " · 다음 개장 " + opening_text(session.next_open, local);
    case SessionKind::night:
      // The largest time point stands for "no next opening" and must be caught before
      // opening_text, which would try to turn it into a date.
      if (session.until == std::chrono::sys_seconds::max())
        return "장마감";  // a market that never trades
      return "장마감 · 다음 개장 " + opening_text(session.until, local);
    case SessionKind::day_off:
      // An empty holiday name means an ordinary weekend.
      return "휴장 · " + (session.holiday.empty() ? std::string("주말") : session.holiday) +
             " · 다음 개장 " + opening_text(session.until, local);
  }
  return {};
}

const char* session_key(SessionKind kind) {
  switch (kind) {
    case SessionKind::regular:
      return "regular";
    case SessionKind::pre_market:
      return "pre";
    case SessionKind::after_market:
      return "post";
    case SessionKind::night:
      return "closed";
    case SessionKind::day_off:
      return "holiday";
  }
  return "closed";
}

}  // namespace quorvane
