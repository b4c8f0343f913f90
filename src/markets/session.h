#pragma once

#include <chrono>
#include <string>

namespace quorvane {

// Whose calendar and session hours a market follows.
//   krx_stock: Korean stocks, KRX regular hours plus the NXT (and, where the calendar says so,
//              KRX) pre- and after-market sessions
//   krx_index: the Korean indices and futures, KRX regular hours only
//   us:        US tickers, New York pre-market, regular and after-market sessions
enum class Venue { krx_stock, krx_index, us };

// Which session a market is in at a moment.
enum class SessionKind {
  regular,       // the exchange's main session
  pre_market,    // before the main session
  after_market,  // after the main session
  night,         // a trading day's sessions are over, or have not begun
  day_off,       // a weekend or a holiday: no session at all that day
};

// A market's session at one moment, and the stretch it belongs to.
struct SessionState {
  SessionKind kind = SessionKind::night;
  // The holiday's Korean name while the market is closed for one; empty on weekends and
  // on trading days.
  std::string holiday;
  // When this state began: the session's opening, or for a closed stretch the end of the last
  // session before it.
  std::chrono::sys_seconds since{};
  // When it ends: the session's close, or for a closed stretch the next session's opening.
  std::chrono::sys_seconds until{};
  // When the next session of any kind opens after this moment (the next regular session's
  // opening is not the same thing during a pre-market).
  std::chrono::sys_seconds next_open{};
  // When the next regular session opens after this moment.
  std::chrono::sys_seconds next_regular_open{};

  bool trading() const {
    return kind == SessionKind::regular || kind == SessionKind::pre_market ||
           kind == SessionKind::after_market;
  }
  bool operator==(const SessionState&) const = default;
};

}  // namespace quorvane
