/*
 * Sends GET requests through pooled transfer handles and keeps the shared host record informed.
 * HttpSession::get builds the full URL, asks HostRest for admission, borrows a handle, collects
 * the answer in a BodyText, gives the handle back and reports the outcome before it returns or
 * throws. The report has to follow each finished transfer, since rests and the slowed pace are
 * worked out from it. The settings come from the environment and supply the base addresses, the
 * extra CA file and the process-wide record.
 */
#include "net/http_session.h"

#include "net/host_rest.h"
#include "net/transfer.h"
#include "platform/env.h"

#include <mutex>

namespace quorvane {

namespace {

constexpr const char* DEFAULT_NAVER_URL = "https://finance.naver.com";
constexpr const char* DEFAULT_YAHOO_URL = "https://query1.finance.yahoo.com";
// Bounds only the handles waiting for reuse, not the requests running at once.
constexpr size_t MAX_IDLE_HANDLES = 8;
// Longest Retry-After value kept; a real one is at most 29 bytes.
constexpr size_t RETRY_AFTER_KEPT = 64;

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/')
    s.pop_back();
  return s;
}

// HTTP field names are case-insensitive, so "retry-after" has to match as well.
bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The body of the last answer, kept as text, and its Retry-After.
struct BodyText : TransferSink {
  std::string text;
  std::optional<std::string> retry_after;
  // Runs at each status line, including those of redirects, so the text and Retry-After of a 302
  // do not end up in the final answer.
  void answer_begins() override {
    text.clear();
    retry_after.reset();
  }
  // The value is a view, so it is copied. If the field is repeated, the last one counts.
  void header_field(std::string_view name, std::string_view value) override {
    if (equals_nocase(name, "Retry-After"))
      retry_after = std::string(value.substr(0, RETRY_AFTER_KEPT));
  }
  void body(std::string_view bytes) override { text.append(bytes); }
};

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

std::string NetSettings::naver_referer() const {
  return without_trailing_slash(naver_url) + "/";
}

NetSettings NetSettings::from_env() {
  NetSettings s;
  s.naver_url =
      without_trailing_slash(platform::env_text("QUORVANE_NAVER_URL").value_or(DEFAULT_NAVER_URL));
  s.yahoo_url =
      without_trailing_slash(platform::env_text("QUORVANE_YAHOO_URL").value_or(DEFAULT_YAHOO_URL));
  auto ca = platform::env_text("QUORVANE_CA_FILE");
  // An empty variable counts as unset; as a path it would make the session's trust setup fail.
  if (ca && !ca->empty())
    s.ca_file = *ca;
  s.host_rest = &process_host_rest();
  return s;
}

// The static is initialised once, even with several threads calling, so later changes to the
// environment have no effect.
const NetSettings& net_settings() {
  static const NetSettings settings = NetSettings::from_env();
  return settings;
}

// ---- errors and responses ---------------------------------------------------------------------

HttpStatusError::HttpStatusError(long status, const std::string& url)
    : HttpError(std::to_string(status) + (status < 500 ? " Client Error" : " Server Error") +
                " for url: " + url),
      status_(status) {}

// get does not call this: a caller that wants error statuses as exceptions has to. The exception
// is also an HttpError, so one handler can catch both kinds.
void HttpResponse::raise_for_status() const {
  if (status >= 400)
    throw HttpStatusError(status, url);
}

std::string join_url(const std::string& base, const std::string& path) {
  size_t start = 0;
  while (start < path.size() && path[start] == '/')
    ++start;
  return without_trailing_slash(base) + "/" + path.substr(start);
}

std::string url_escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a UTF-8 "é" becomes "%C3%A9". They must be unsigned: a negative char would
  // index outside `hex`.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ---- the session ------------------------------------------------------------------------------

// Transfer handles are pooled: each keeps its connections open for the next request.
struct HttpSession::Impl {
  // Transfers hold pointers to `share` and `trust`. Members are destroyed in reverse order, so
  // `idle` has to stay declared after both.
  TransferShare share;
  std::optional<TransferTrust> trust;
  std::string setup_error;  // why requests cannot be made, when they cannot
  std::mutex pool_lock;
  std::vector<std::unique_ptr<Transfer>> idle;

  // Takes the handle released last, whose connections are the likeliest to be still open. A new
  // one is built outside the lock, so other threads can use the pool meanwhile.
  std::unique_ptr<Transfer> acquire(const SessionOptions& options) {
    {
      std::lock_guard lock(pool_lock);
      if (!idle.empty()) {
        auto t = std::move(idle.back());
        idle.pop_back();
        return t;
      }
    }
    // Dereferencing `trust` requires that the setup succeeded; get checks setup_error before it
    // comes here.
    return std::make_unique<Transfer>(
        TransferSetup{Protocols::http_and_https, options.headers, true, &share, &*trust});
  }

  // When the pool is full the handle is destroyed instead, which closes its connections.
  void release(std::unique_ptr<Transfer> t) {
    std::lock_guard lock(pool_lock);
    if (idle.size() < MAX_IDLE_HANDLES)
      idle.push_back(std::move(t));
  }
};

// An unreadable CA file does not make construction throw; the reason is stored for get.
HttpSession::HttpSession(SessionOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  try {
    impl_->trust.emplace(options_.extra_ca_file);
  } catch (const HttpError& e) {
    // Every request then fails with this reason.
    impl_->setup_error = e.what();
  }
}

// Defined here because destroying impl_ needs the complete Impl.
HttpSession::~HttpSession() = default;

HttpResponse HttpSession::get(const std::string& url, const QueryParams& query) {
  if (!impl_->setup_error.empty())
    throw HttpError(impl_->setup_error);
  std::string full = url;
  for (size_t i = 0; i < query.size(); ++i) {
    full += (i == 0 && full.find('?') == std::string::npos) ? '?' : '&';
    full += url_escape(query[i].first) + "=" + url_escape(query[i].second);
  }

  // `host` stays empty without a record or a usable key, and then both the admission and the
  // report below are skipped.
  HostRest* rest = options_.host_rest;
  const std::string host = rest != nullptr ? host_key(full) : std::string();
  if (!host.empty()) {
    if (const std::optional<HostHold> hold = rest->admit(host)) {
      throw HostRestingError("GET " + full + ": not sent: " + host +
                                 (hold->reason == HostHold::Reason::resting
                                      ? " rests after answering " + std::to_string(hold->status)
                                      : " is slowed after failed connections"),
                             *hold);
    }
  }

  // Comes after the admission, so a held request takes no handle and opens no connection.
  auto transfer = impl_->acquire(options_);
  BodyText body;
  // The same timeout limits connecting and each wait for data.
  const TransferLimits limits{options_.timeout, options_.timeout, options_.request_limit,
                              options_.max_body};
  TransferResult r = transfer->get(full, limits, body);
  // Returned after failed transfers as well, since Transfer::get leaves the handle usable.
  impl_->release(std::move(transfer));

  std::string failure;  // why no usable answer came; empty for a complete one
  switch (r.end) {
    case TransferEnd::complete:
      break;
    case TransferEnd::too_long:
      failure = "took too long (more than " + std::to_string(options_.request_limit.count()) +
                " ms in all)";
      break;
    case TransferEnd::stalled:
      failure = "read timed out (no data for " + std::to_string(options_.timeout.count()) + " ms)";
      break;
    case TransferEnd::too_large:
      failure =
          "response body too large: more than " + std::to_string(options_.max_body) + " bytes";
      break;
    case TransferEnd::failed:
      failure = r.error;
      break;
  }
  // A 200 whose body passes max_body is reported as answered, although the caller gets an
  // exception; a refused connection has status 0 and counts as a failure.
  if (!host.empty()) {
    // An answer of any status shows the host reachable; only a refusal rests it.
    if (r.status != 0 || r.end == TransferEnd::complete)
      rest->answered(host, r.status, body.retry_after);
    else
      rest->unanswered(host, failure);
  }
  // Only a complete transfer yields a response, so a body cut short never reaches the caller as if
  // it were whole.
  if (r.end == TransferEnd::complete)
    return HttpResponse{r.status, std::move(body.text), std::move(r.url)};
  throw HttpError("GET " + full + ": " + failure);
}

// Asks through HostRest::hold rather than admit, so looking does not use up a slowed host's
// attempt.
std::optional<HostHold> HttpSession::hold_for(const std::string& url) const {
  if (options_.host_rest == nullptr)
    return std::nullopt;
  const std::string host = host_key(url);
  if (host.empty())
    return std::nullopt;
  return options_.host_rest->hold(host);
}

}  // namespace quorvane
