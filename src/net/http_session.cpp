#include "net/http_session.h"

#include "net/trust_store.h"
#include "platform/env.h"
#include "util/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* DEFAULT_NAVER_URL = "https://finance.naver.com";
constexpr const char* DEFAULT_YAHOO_URL = "https://query1.finance.yahoo.com";
constexpr size_t MAX_IDLE_HANDLES = 8;

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/')
    s.pop_back();
  return s;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What one request has seen so far; the callbacks update it.
struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  std::chrono::milliseconds timeout{0};
  Clock::time_point last_activity;
  Clock::time_point deadline = Clock::time_point::max();  // for the whole request
  bool connected = false;  // a connection is up and the request is on its way
  bool stalled = false;
  bool too_long = false;
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;

  // Whether the transfer must end now; notes why.
  bool overdue(Clock::time_point now) {
    if (now >= deadline)
      too_long = true;
    else if (connected && now - last_activity >= timeout)
      stalled = true;
    return too_long || stalled;
  }
  // When overdue() turns true if no byte comes: the earlier of the two limits.
  Clock::time_point next_limit() const {
    return connected ? std::min(deadline, last_activity + timeout) : deadline;
  }
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (size * n > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, size * n);
  t->last_activity = Clock::now();
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A new status line starts a new response (after a redirect): only the last body counts.
  if (size * n >= 5 && std::string_view(data, 5) == "HTTP/")
    t->body.clear();
  t->last_activity = Clock::now();
  return size * n;
}

// Called once a connection is made or reused, just before the request goes out: from here on
// each wait for data is limited.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Aborts the transfer when no byte has come for the time-out. (The low-speed options of
// libcurl overshoot by seconds; the request loop below wakes at the exact deadline.)
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = now;
  }
  return t->overdue(now) ? 1 : 0;
}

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
  if (ca && !ca->empty())
    s.ca_file = *ca;
  return s;
}

const NetSettings& net_settings() {
  static const NetSettings settings = NetSettings::from_env();
  return settings;
}

// ---- errors and responses ---------------------------------------------------------------------

HttpStatusError::HttpStatusError(long status, const std::string& url)
    : HttpError(std::to_string(status) + (status < 500 ? " Client Error" : " Server Error") +
                " for url: " + url),
      status_(status) {}

void HttpResponse::raise_for_status() const {
  if (status >= 400)
    throw HttpStatusError(status, url);
}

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

std::string join_url(const std::string& base, const std::string& path) {
  size_t start = 0;
  while (start < path.size() && path[start] == '/')
    ++start;
  return without_trailing_slash(base) + "/" + path.substr(start);
}

std::string url_escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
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

// One transfer handle with its own multi handle, which keeps its connections open for reuse.
struct HttpSession::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  ~Handle() {
    if (multi != nullptr)
      curl_multi_cleanup(multi);
    if (easy != nullptr)
      curl_easy_cleanup(easy);
  }
};

void HttpSession::lock_share_(void*, int data, int, void* self) {
  static_cast<HttpSession*>(self)->share_locks_[data % 16].lock();
}

void HttpSession::unlock_share_(void*, int data, void* self) {
  static_cast<HttpSession*>(self)->share_locks_[data % 16].unlock();
}

HttpSession::HttpSession(SessionOptions options) : options_(std::move(options)) {
  global_init();
  CURLSH* share = curl_share_init();
  if (share == nullptr)
    throw std::runtime_error("curl_share_init failed");
  share_ = share;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC,
                    reinterpret_cast<curl_lock_function>(&HttpSession::lock_share_));
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC,
                    reinterpret_cast<curl_unlock_function>(&HttpSession::unlock_share_));
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

  curl_slist* list = nullptr;
  for (const auto& [name, value] : options_.headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
  header_list_ = list;

  if (options_.extra_ca_file) {
    try {
      ca_blob_ = trusted_ca_bundle(*options_.extra_ca_file);
    } catch (const HttpError& e) {
      // Every request then fails with this reason.
      setup_error_ = e.what();
    }
  }
}

HttpSession::~HttpSession() {
  idle_.clear();
  curl_share_cleanup(static_cast<CURLSH*>(share_));
  curl_slist_free_all(static_cast<curl_slist*>(header_list_));
}

std::unique_ptr<HttpSession::Handle> HttpSession::acquire_() {
  {
    std::lock_guard lock(pool_lock_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  auto h = std::make_unique<Handle>();
  h->easy = curl_easy_init();
  h->multi = curl_multi_init();
  if (h->easy == nullptr || h->multi == nullptr)
    throw HttpError("cannot make a transfer handle");
  CURL* e = h->easy;
  curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // turns the cookie engine on
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h->error);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(header_list_));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  // One certificate store for all connections, loaded by the first request rather than at
  // start-up; without one each connection loads its own.
  std::call_once(trust_store_once_, [this] {
    trust_store_ = shared_trust_store(options_.extra_ca_file ? &ca_blob_ : nullptr);
  });
  if (trust_store_ != nullptr &&
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &install_trust_store) == CURLE_OK) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, trust_store_);
    // The shared store holds the certificates: libcurl reads none for each connection.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  } else if (!ca_blob_.empty()) {
    curl_blob blob{ca_blob_.data(), ca_blob_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  return h;
}

void HttpSession::release_(std::unique_ptr<Handle> h) {
  std::lock_guard lock(pool_lock_);
  if (idle_.size() < MAX_IDLE_HANDLES)
    idle_.push_back(std::move(h));
}

HttpResponse HttpSession::get(const std::string& url, const QueryParams& query) {
  if (!setup_error_.empty())
    throw HttpError(setup_error_);
  std::string full = url;
  for (size_t i = 0; i < query.size(); ++i) {
    full += (i == 0 && full.find('?') == std::string::npos) ? '?' : '&';
    full += url_escape(query[i].first) + "=" + url_escape(query[i].second);
  }

  auto h = acquire_();
  CURL* e = h->easy;
  Transfer t;
  t.timeout = options_.timeout;
  t.max_body = options_.max_body;
  t.last_activity = Clock::now();
  if (options_.request_limit.count() > 0)
    t.deadline = t.last_activity + options_.request_limit;
  h->error[0] = '\0';
  curl_easy_setopt(e, CURLOPT_URL, full.c_str());
  // Never follow an HTTPS address down to plain HTTP.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                   has_scheme(full, "https") ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

  CURLM* m = h->multi;
  if (curl_multi_add_handle(m, e) != CURLM_OK)
    throw HttpError("GET " + full + ": cannot start the transfer");
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(m, e);
      throw HttpError("GET " + full + ": " + curl_multi_strerror(mc));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0)
      break;
    auto now = Clock::now();
    if (t.overdue(now))
      break;
    // Sleep until there is socket activity, one of curl's own timers, or the next limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::min(t.next_limit(), now + std::chrono::seconds(1)) - now);
    const long wait_ms = std::clamp<long>(static_cast<long>(left.count()), 0, 1000);
    curl_multi_poll(m, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    if (t.overdue(Clock::now()))
      break;
  }

  long status = 0;
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  std::string answered = effective != nullptr ? effective : full;
  const std::string detail = h->error[0] != '\0' ? h->error : curl_easy_strerror(result);
  // Removing an unfinished transfer closes its connection; the handle stays usable.
  curl_multi_remove_handle(m, e);
  release_(std::move(h));

  if (t.too_long) {
    throw HttpError("GET " + full + ": took too long (more than " +
                    std::to_string(options_.request_limit.count()) + " ms in all)");
  }
  if (t.stalled) {
    throw HttpError("GET " + full + ": read timed out (no data for " +
                    std::to_string(t.timeout.count()) + " ms)");
  }
  if (t.too_large) {
    throw HttpError("GET " + full + ": response body too large: more than " +
                    std::to_string(t.max_body) + " bytes");
  }
  if (!done || result != CURLE_OK)
    throw HttpError("GET " + full + ": " + detail);
  return HttpResponse{status, std::move(t.body), std::move(answered)};
}

}  // namespace quorvane
