#pragma once

#include "net/http_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// One successful quote fetch. Korean stock values are exact whole numbers of won (doubles hold
// them exactly); US and index values are decimals.
struct Quote {
  double price = 0;
  double prev_close = 0;
  std::optional<std::int64_t> volume;  // absent only from the index source

  bool operator==(const Quote&) const = default;
};

// The operations every quote source offers. Sources are shared by all worker threads.
class QuoteProvider {
 public:
  virtual ~QuoteProvider() = default;

  // One quote, or nullopt when none could be obtained; never throws.
  virtual std::optional<Quote> get_quote(const std::string& code) = 0;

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
