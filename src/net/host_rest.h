#pragma once

#include "net/http_error.h"
#include "util/clock.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// A host that refuses requests (429, 403, 503) rests: no request goes to it until the rest ends.
// The rest lasts what its Retry-After asks for, at most RETRY_AFTER_LONGEST_SEC; without one,
// REST_FIRST_SEC, doubling with each further refusal up to REST_LONGEST_SEC, each a random
// fraction of up to REST_JITTER longer. Any other answer ends the doubling.
inline constexpr double REST_FIRST_SEC = 30;
inline constexpr double REST_LONGEST_SEC = 30 * 60;
inline constexpr double RETRY_AFTER_LONGEST_SEC = 60 * 60;
inline constexpr double REST_JITTER = 0.2;
// A host that has failed to answer (no connection, time-out, TLS failure) this many times in a
// row is slowed: one request every SLOWED_ATTEMPT_SEC until one gets an answer.
inline constexpr int SLOW_AFTER_FAILURES = 3;
inline constexpr double SLOWED_ATTEMPT_SEC = 60;

// The host an absolute URL names, as the rest record keys it: "https://finance.naver.com:443".
// Scheme and host in lower case, user information left out, the port always written (80 or 443
// when the URL gives none). Empty for a URL without "scheme://" or without a host.
std::string host_key(std::string_view url);

// The seconds a Retry-After header value asks the client to wait, read at wall time `wall_now`:
// delta-seconds, or an HTTP-date in any of its three forms. Capped at RETRY_AFTER_LONGEST_SEC.
// nullopt, counting as no header, for garbage, a negative number, or a wait of no time at all
// (0, a date not after `wall_now`): a refusal always rests its host.
std::optional<double> parse_retry_after(std::string_view value, double wall_now);

// Whether an answer's status refuses the client: 429, 403 or 503.
bool is_refusal(long status);

// The rest and failure state of every host the quote sessions talk to, shared by all of them,
// so that one source's refusal also keeps the others off the same host. Rests and the slowed
// pace are measured on the monotonic clock: a wall clock set forward or back neither ends a rest
// nor extends it; only Retry-After dates are read against the wall clock, once, when they come.
// Logs one WARNING when a host begins to rest or is slowed and one INFO when that ends. Safe to
// use from any thread.
class HostRest {
 public:
  HostRest(Clock& clock, RandomSource& random);
  HostRest(const HostRest&) = delete;
  HostRest& operator=(const HostRest&) = delete;

  // Asks to send a request to `key` now. nullopt: it may go (while slowed, it takes the one
  // attempt of the minute); else the hold that keeps it back.
  std::optional<HostHold> admit(const std::string& key);
  // A request to `key` got an answer with `status`; `retry_after` is its Retry-After value.
  void answered(const std::string& key, long status, std::optional<std::string_view> retry_after);
  // A request to `key` got no answer; `error` says why.
  void unanswered(const std::string& key, std::string_view error);
  // What holds requests to `key` back now; nullopt when one may go. Notes a rest that has ended.
  std::optional<HostHold> hold(const std::string& key);

 private:
  struct Host {
    int refusals = 0;                // in a row, each after the rest of the one before
    std::optional<double> rest_end;  // monotonic
    double rest_began = 0;           // monotonic
    long rest_status = 0;
    int failures = 0;          // requests without an answer, in a row
    double first_failure = 0;  // wall time
    bool slowed = false;
    double next_attempt = 0;  // monotonic, while slowed
  };
  // The hold of `h` at monotonic `now`; ends a rest that is over (its INFO into `note`).
  std::optional<HostHold> hold_(const std::string& key, Host& h, double now, std::string& note);
  double wall_at_(double monotonic) const;

  Clock& clock_;
  RandomSource& random_;
  std::mutex mu_;
  std::map<std::string, Host> hosts_;  // under mu_; one per host ever asked, a handful
};

// The record of the whole process, on the real clock: what NetSettings::from_env hands to the
// quote sources.
HostRest& process_host_rest();

}  // namespace quorvane
