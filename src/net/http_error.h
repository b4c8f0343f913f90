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

}  // namespace quorvane
