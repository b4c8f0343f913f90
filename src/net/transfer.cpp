#include "net/transfer.h"

#include "base/paths.h"
#include "net/trust_store.h"
#include "util/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `path`: UTF-8 text (the environment's QUORVANE_CA_FILE, or libcurl's own CA file).
std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         ascii_upper(s.substr(0, prefix.size())) == ascii_upper(prefix);
}

// The system's CA bundle followed by the one in `extra_ca_file`, as PEM text. Throws HttpError
// when the extra file cannot be read.
std::string trusted_ca_bundle(const std::string& extra_ca_file) {
  global_init();
  auto extra = read_whole(extra_ca_file);
  if (!extra)
    throw HttpError("cannot read the CA bundle " + extra_ca_file);
  std::string bundle;
  CURL* probe = curl_easy_init();
  char* default_ca = nullptr;
  if (probe != nullptr && curl_easy_getinfo(probe, CURLINFO_CAINFO, &default_ca) == CURLE_OK &&
      default_ca != nullptr) {
    bundle = read_whole(default_ca).value_or("");
  }
  if (probe != nullptr)
    curl_easy_cleanup(probe);
  bundle += "\n";
  bundle += *extra;
  return bundle;
}

// What one request has seen so far; the callbacks update it.
struct Progress {
  CURL* easy = nullptr;
  TransferSink* sink = nullptr;
  std::size_t max_body = 0;
  std::size_t body_size = 0;  // of the current answer
  bool in_headers = false;    // between an answer's status line and the blank line after it
  bool too_large = false;
  std::chrono::milliseconds wait{0};
  Clock::time_point last_activity;
  Clock::time_point deadline = Clock::time_point::max();  // for the whole request
  bool connected = false;  // a connection is up and the request is on its way
  bool stalled = false;
  bool too_long = false;
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;
  // A failure inside the sink, rethrown once libcurl has let go of the request.
  std::exception_ptr failure;

  // Whether the transfer must end now; notes why.
  bool overdue(Clock::time_point now) {
    if (now >= deadline)
      too_long = true;
    else if (connected && now - last_activity >= wait)
      stalled = true;
    return too_long || stalled;
  }
  // When overdue() turns true if no byte comes: the earlier of the two limits.
  Clock::time_point next_limit() const {
    return connected ? std::min(deadline, last_activity + wait) : deadline;
  }

  std::string answered_url() const {
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    return effective != nullptr ? effective : "";
  }

  void header_line(std::string_view line) {
    if (starts_with_nocase(line, "HTTP/")) {
      body_size = 0;
      in_headers = true;
      sink->answer_begins();
      return;
    }
    if (!in_headers)
      return;  // trailers after a body change nothing
    if (line == "\r\n" || line == "\n") {
      in_headers = false;
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      sink->headers_end(status, answered_url());
      return;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
      sink->header_field(strip_space(line.substr(0, colon)), strip_space(line.substr(colon + 1)));
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* p = static_cast<Progress*>(user);
  const size_t len = size * n;
  try {
    p->header_line(std::string_view(data, len));
  } catch (...) {
    p->failure = std::current_exception();
    return 0;  // anything but `len` stops the transfer
  }
  p->last_activity = Clock::now();
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* p = static_cast<Progress*>(user);
  const size_t len = size * n;
  if (len > p->max_body - p->body_size) {
    p->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  p->body_size += len;
  if (len > 0) {
    try {
      p->sink->body(std::string_view(data, len));
    } catch (...) {
      p->failure = std::current_exception();
      return 0;
    }
  }
  p->last_activity = Clock::now();
  return len;
}

// Called once a connection is made or reused, just before the request goes out: from here on
// each wait for data is limited.
int on_connected(void* user, char*, char*, int, int) {
  auto* p = static_cast<Progress*>(user);
  p->connected = true;
  p->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Aborts the transfer when no byte has come for the wait limit or the whole request has taken
// too long. (The low-speed options of libcurl overshoot by seconds; the loop in Transfer::get
// wakes at the exact deadline.)
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* p = static_cast<Progress*>(user);
  const auto now = Clock::now();
  if (dlnow != p->last_dl || ulnow != p->last_ul) {
    p->last_dl = dlnow;
    p->last_ul = ulnow;
    p->last_activity = now;
  }
  return p->overdue(now) ? 1 : 0;
}

}  // namespace

// ---- trust ------------------------------------------------------------------------------------

TransferTrust::TransferTrust(const std::optional<std::string>& extra_ca_file)
    : extra_ca_file_(extra_ca_file) {
  if (!extra_ca_file)
    return;
  if (!trust_store_shareable())
    bundle_ = trusted_ca_bundle(*extra_ca_file);  // every connection loads it from this text
  else if (!read_whole(*extra_ca_file))
    throw HttpError("cannot read the CA bundle " + *extra_ca_file);
}

x509_store_st* TransferTrust::shared_store() {
  std::call_once(store_once_, [this] {
    // The text is read here and dropped once the store holds its certificates.
    std::optional<std::string> bundle;
    try {
      if (extra_ca_file_)
        bundle = trusted_ca_bundle(*extra_ca_file_);
    } catch (const HttpError&) {
      return;  // unreadable since the session began: no store, and TLS connections fail
    }
    store_ = shared_trust_store(bundle ? &*bundle : nullptr);
  });
  return store_;
}

int TransferTrust::install(void* curl, void* ssl_ctx, void* self) {
  x509_store_st* store = static_cast<TransferTrust*>(self)->shared_store();
  if (store == nullptr)
    return CURLE_SSL_CACERT_BADFILE;
  return install_trust_store(curl, ssl_ctx, store);
}

// ---- the share --------------------------------------------------------------------------------

struct TransferShare::Impl {
  CURLSH* share = nullptr;
  std::mutex locks[16];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[data % 16].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->locks[data % 16].unlock();
  }
};

TransferShare::TransferShare() : impl_(std::make_unique<Impl>()) {
  global_init();
  CURLSH* share = curl_share_init();
  if (share == nullptr)
    throw std::runtime_error("curl_share_init failed");
  impl_->share = share;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

TransferShare::~TransferShare() {
  curl_share_cleanup(impl_->share);
}

// ---- the transfer -----------------------------------------------------------------------------

// An easy handle with a multi handle of its own, which keeps its connections open for reuse.
struct Transfer::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  Protocols protocols = Protocols::http_and_https;
  char error[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (multi != nullptr)
      curl_multi_cleanup(multi);
    if (easy != nullptr)
      curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

Transfer::Transfer(const TransferSetup& setup) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->easy = curl_easy_init();
  impl_->multi = curl_multi_init();
  if (impl_->easy == nullptr || impl_->multi == nullptr)
    throw HttpError("cannot make a transfer handle");
  impl_->protocols = setup.protocols;
  CURL* e = impl_->easy;
  if (setup.share != nullptr) {
    curl_easy_setopt(e, CURLOPT_SHARE, setup.share->impl_->share);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // turns the cookie engine on
  }
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, impl_->error);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR,
                   setup.protocols == Protocols::https_only ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (setup.decompress)
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  for (const auto& [name, value] : setup.headers)
    impl_->headers = curl_slist_append(impl_->headers, (name + ": " + value).c_str());
  if (impl_->headers != nullptr)
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, impl_->headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  // One certificate store for all connections; without one each connection loads its own.
  if (trust_store_shareable() &&
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &TransferTrust::install) == CURLE_OK) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, setup.trust);
    // The shared store holds the certificates: libcurl reads none for each connection.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  } else if (setup.trust->bundle_) {
    std::string& bundle = *setup.trust->bundle_;
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
}

Transfer::~Transfer() = default;

TransferResult Transfer::get(const std::string& url, const TransferLimits& limits,
                             TransferSink& sink) {
  CURL* e = impl_->easy;
  CURLM* m = impl_->multi;
  Progress p;
  p.easy = e;
  p.sink = &sink;
  p.max_body = limits.max_body;
  p.wait = limits.wait;
  p.last_activity = Clock::now();
  if (limits.whole.count() > 0)
    p.deadline = p.last_activity + limits.whole;
  impl_->error[0] = '\0';
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Never follow an HTTPS address down to plain HTTP.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                   impl_->protocols == Protocols::https_only || has_scheme(url, "https")
                       ? "https"
                       : "http,https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &p);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &p);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &p);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &p);

  TransferResult out;
  if (curl_multi_add_handle(m, e) != CURLM_OK) {
    out.error = "cannot start the transfer";
    return out;
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(m, e);
      out.error = curl_multi_strerror(mc);
      return out;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0 || p.failure)
      break;
    const auto now = Clock::now();
    if (p.overdue(now))
      break;
    // Sleep until there is socket activity, one of libcurl's own timers, or the next limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::min(p.next_limit(), now + std::chrono::seconds(1)) - now);
    const long wait_ms = std::clamp<long>(static_cast<long>(left.count()), 0, 1000);
    curl_multi_poll(m, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    if (p.overdue(Clock::now()))
      break;
  }

  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);
  out.url = p.answered_url();
  if (out.url.empty())
    out.url = url;
  out.error = impl_->error[0] != '\0' ? impl_->error : curl_easy_strerror(result);
  // Removing an unfinished transfer closes its connection; the handle stays usable.
  curl_multi_remove_handle(m, e);

  if (p.failure)
    std::rethrow_exception(p.failure);
  if (p.too_long)
    out.end = TransferEnd::too_long;
  else if (p.stalled)
    out.end = TransferEnd::stalled;
  else if (p.too_large)
    out.end = TransferEnd::too_large;
  else if (done && result == CURLE_OK)
    out.end = TransferEnd::complete;
  else
    out.end = TransferEnd::failed;
  return out;
}

}  // namespace quorvane
