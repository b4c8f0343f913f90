#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// A request that got no usable answer: no connection, time-out, TLS failure, bad URL.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer with a status of 400 or above.
class HttpStatusError : public HttpError {
 public:
  HttpStatusError(long status, const std::string& url);
  long status() const { return status_; }

 private:
  long status_;
};

// Why requests to a host are held back for now.
struct HostHold {
  enum class Reason {
    resting,  // it refused a request (429, 403, 503)
    slowed,   // connections to it failed several times in a row
  };
  Reason reason = Reason::resting;
  // Wall time at which the next request may go, as the clock reads now.
  double until = 0;
  long status = 0;  // the refusal's status, while resting

  bool operator==(const HostHold&) const = default;
};

// A request that was never sent: its host is held back (see HostRest).
class HostRestingError : public HttpError {
 public:
  HostRestingError(const std::string& message, HostHold hold) : HttpError(message), hold_(hold) {}
  const HostHold& hold() const { return hold_; }
  // Wall time at which requests may go to the host again.
  double resumes_at() const { return hold_.until; }

 private:
  HostHold hold_;
};

}  // namespace quorvane
