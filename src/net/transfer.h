#pragma once

#include "net/http_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct x509_store_st;

namespace quorvane {

// The one place that drives libcurl: a GET with its certificate verified, its time limits kept
// to the millisecond (libcurl's low-speed options overshoot by seconds) and its body handed to a
// sink, for the quote and service sessions and for the program download alike.

// What TLS connections trust: the system's certificates, plus an extra CA bundle when one is
// given. Outlives every transfer made with it.
class TransferTrust {
 public:
  // Throws HttpError when the extra bundle cannot be read.
  explicit TransferTrust(const std::optional<std::string>& extra_ca_file);
  TransferTrust(const TransferTrust&) = delete;
  TransferTrust& operator=(const TransferTrust&) = delete;

 private:
  friend class Transfer;
  // The certificate store shared by every connection with this trust, loaded when the first
  // TLS connection is set up (plain HTTP reads no certificate); null where none can be shared.
  x509_store_st* shared_store();
  // For CURLOPT_SSL_CTX_FUNCTION, with the trust as its data: puts the shared store into a new
  // connection's context, and fails the connection when there is none.
  static int install(void* curl, void* ssl_ctx, void* self);

  std::optional<std::string> extra_ca_file_;
  // The system's bundle plus the extra one, where connections cannot share a store.
  std::optional<std::string> bundle_;
  std::once_flag store_once_;
  x509_store_st* store_ = nullptr;
};

// What the transfers of one session share: cookies, DNS answers and TLS sessions. Safe for
// transfers on several threads at once.
class TransferShare {
 public:
  TransferShare();
  ~TransferShare();
  TransferShare(const TransferShare&) = delete;
  TransferShare& operator=(const TransferShare&) = delete;

 private:
  friend class Transfer;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class Protocols {
  // Plain HTTP too, but an HTTPS address is never followed down to HTTP.
  http_and_https,
  https_only,  // the address and every redirect
};

// What stays the same for every request of one transfer handle.
struct TransferSetup {
  Protocols protocols = Protocols::http_and_https;
  std::vector<std::pair<std::string, std::string>> headers;  // sent with every request
  bool decompress = false;  // asks for compressed answers and unpacks them
  // Cookies are kept (and sent back) in the share; null: no cookies, nothing shared.
  TransferShare* share = nullptr;
  TransferTrust* trust = nullptr;  // required
};

struct TransferLimits {
  std::chrono::milliseconds connect{3000};  // connecting, TLS handshake included
  std::chrono::milliseconds wait{3000};     // each wait for data once the request is on its way
  // The whole request, however steadily its bytes come (a body or headers that drip without end
  // never trip the wait limit); zero for none.
  std::chrono::milliseconds whole{0};
  std::size_t max_body = SIZE_MAX;  // of one answer, unpacked
};

// Takes what a request brings, as it comes. Whatever a call throws stops the transfer and
// reaches the caller of Transfer::get once libcurl has let go of the request.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // An answer begins: the first, or the next after an interim answer or a redirect. What the
  // previous one brought is void.
  virtual void answer_begins() {}
  // One header field of the current answer, blanks around name and value removed.
  virtual void header_field(std::string_view /*name*/, std::string_view /*value*/) {}
  // The current answer's headers are complete; `url` is the address that gave it. The time the
  // call takes does not count as a wait for data.
  virtual void headers_end(long /*status*/, const std::string& /*url*/) {}
  // The next bytes of the current answer's body.
  virtual void body(std::string_view bytes) = 0;
};

// How a request ended.
enum class TransferEnd {
  complete,
  stalled,    // no byte for the wait limit
  too_long,   // past the whole-request limit
  too_large,  // a body past its limit
  failed,     // any other failure: see `error`
};

struct TransferResult {
  TransferEnd end = TransferEnd::failed;
  long status = 0;    // of the last answer; 0 when none came
  std::string url;    // the address that answered last, after redirects
  std::string error;  // for `failed`: why, in libcurl's words
};

// One transfer handle: requests one at a time, connections kept open for the next one. TLS is
// always verified; redirects are followed (up to 30).
class Transfer {
 public:
  // Throws HttpError when libcurl cannot make a handle.
  explicit Transfer(const TransferSetup& setup);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // A GET of `url` within `limits`, its answers handed to `sink`. Rethrows what the sink threw;
  // every other failure is in the result. The handle stays good for the next request.
  TransferResult get(const std::string& url, const TransferLimits& limits, TransferSink& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
