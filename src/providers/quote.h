#pragma once

#include "net/http_error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// The session outside regular hours that an extended-hours price belongs to.
enum class ExtendedSession { pre, post };

// The last price of a pre- or after-market session, measured from the last regular close.
struct ExtendedPrice {
  double price = 0;
  double change = 0;  // price - the regular price
  double pct = 0;     // change / the regular price * 100
  ExtendedSession session = ExtendedSession::pre;

  bool operator==(const ExtendedPrice&) const = default;
};

// One minute of the day's chart: the minute's start (Unix seconds) and its last price.
struct ChartPoint {
  std::int64_t time = 0;
  double close = 0;

  bool operator==(const ChartPoint&) const = default;
};

// One successful quote fetch. Korean stock values are exact whole numbers of won (doubles hold
// them exactly); US and index values are decimals.
struct Quote {
  double price = 0;
  double prev_close = 0;
  std::optional<std::int64_t> volume;  // absent only from the index source
  // Only from a source that was asked for extended hours and found a price in them.
  std::optional<ExtendedPrice> extended = std::nullopt;
  // The day's one-minute closes in time order, where the answer carries them (US only); at most
  // MAX_DAY_POINTS, the latest kept.
  std::vector<ChartPoint> day_points = {};

  static constexpr std::size_t MAX_DAY_POINTS = 1000;

  bool operator==(const Quote&) const = default;
};

// The operations every quote source offers. Sources are shared by all worker threads.
class QuoteProvider {
 public:
  virtual ~QuoteProvider() = default;

  // One quote, or nullopt when none could be obtained; never throws.
  virtual std::optional<Quote> get_quote(const std::string& code) = 0;

  // As get_quote, and also asking for the day's prices outside regular hours, for a caller that
  // knows the market is in its pre- or after-market session. Sources without such prices give
  // get_quote(code).
  virtual std::optional<Quote> get_extended_quote(const std::string& code) {
    return get_quote(code);
  }

  // A display name for `code`. Sources without a name operation throw std::logic_error.
  virtual std::string get_name(const std::string& code);

  // The source's class name, as the refresh log lines show it ("QuoteProviderKR").
  virtual const char* class_name() const = 0;

  // What holds the source's requests back now (its host rests after a refusal, or is slowed
  // after failed connections); nullopt while a request may go. A held source's get_quote sends
  // nothing and returns nullopt.
  virtual std::optional<HostHold> host_hold() const { return std::nullopt; }
};

// Logs the failure being handled at ERROR as `message` followed by its details. Inside an
// attempt (FailureScope) that keeps failing with the same error, only the first record of the run
// carries the details; the later ones are `message` alone. A request held back by its host's rest
// (HostRestingError) is no failure of the source: nothing is logged, and the attempt is told
// (note_host_held).
void log_source_failure(std::string_view message) noexcept;

// The quote `fetch()` gives, or nullopt when it throws, the failure then logged with `message`:
// the one edge where a source stops every failure, so that it never throws to its caller.
template <class Fetch>
std::optional<Quote> quote_or_nullopt(std::string_view message, Fetch&& fetch) noexcept {
  try {
    return std::forward<Fetch>(fetch)();
  } catch (...) {
    log_source_failure(message);
    return std::nullopt;
  }
}

}  // namespace quorvane
