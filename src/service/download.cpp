#include "service/download.h"

#include "base/paths.h"
#include "net/http_session.h"
#include "util/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>

namespace quorvane {

namespace {

using Clock = std::chrono::steady_clock;

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         ascii_upper(s.substr(0, prefix.size())) == ascii_upper(prefix);
}

// What one download has seen so far; the callbacks update it.
struct Transfer {
  CURL* easy = nullptr;
  const std::filesystem::path* dest = nullptr;
  const DownloadEvents* events = nullptr;
  std::chrono::milliseconds stall_timeout{0};

  // The answer now arriving: a redirect or an interim answer is skipped, body and all.
  bool saw_location = false;
  std::optional<std::string> content_length;
  bool receiving = false;  // the final answer's headers have come; its body goes to the file
  std::ofstream file;
  long long received = 0;

  Clock::time_point last_activity;
  bool connected = false;
  bool stalled = false;
  curl_off_t last_dl = 0;
  // A failure inside a callback, rethrown once curl has returned.
  std::exception_ptr failure;

  bool overdue(Clock::time_point now) const {
    return connected && now - last_activity >= stall_timeout;
  }

  std::string answered_url() const {
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    return effective != nullptr ? effective : "";
  }

  // The final headers are in: check the status and the size, tell the caller, open the file.
  void begin_body(long status) {
    if (status >= 400 && status < 600)
      throw HttpStatusError(status, answered_url());
    long long size = 0;
    if (content_length) {
      auto n = parse_whole_number(*content_length);
      if (!n)
        throw DownloadError("content-length is not a whole number: '" + *content_length + "'");
      size = *n;
    }
    if (events->headers)
      events->headers(size);
    file.open(*dest, std::ios::binary | std::ios::trunc);
    if (!file)
      throw DownloadError("cannot write " + path_text(*dest));
    receiving = true;
    last_activity = Clock::now();
  }

  void write(const char* data, std::size_t len) {
    for (std::size_t at = 0; at < len; at += MAX_DOWNLOAD_PIECE) {
      const std::size_t n = std::min(MAX_DOWNLOAD_PIECE, len - at);
      file.write(data + at, static_cast<std::streamsize>(n));
      if (!file)
        throw DownloadError("cannot write " + path_text(*dest));
      received += static_cast<long long>(n);
      if (events->piece)
        events->piece(n, received);
    }
    last_activity = Clock::now();
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_activity = Clock::now();
  std::string_view line(data, len);
  if (t->receiving)
    return len;  // trailers after the body change nothing
  try {
    if (starts_with_nocase(line, "HTTP/")) {
      // A new answer (after a redirect or an interim one): nothing of the last one counts.
      t->saw_location = false;
      t->content_length.reset();
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // Interim answers and redirects that curl follows carry no body of ours.
      if (status < 200 || (status >= 300 && status < 400 && t->saw_location))
        return len;
      t->begin_body(status);
      return len;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      return len;
    const std::string name = ascii_upper(strip_space(line.substr(0, colon)));
    const std::string_view value = strip_space(line.substr(colon + 1));
    if (name == "LOCATION")
      t->saw_location = true;
    else if (name == "CONTENT-LENGTH")
      t->content_length = std::string(value);
    return len;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;  // anything but `len` stops the transfer
  }
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->last_activity = Clock::now();
  if (!t->receiving || len == 0)
    return len;
  try {
    t->write(data, len);
    return len;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
}

// Called once a connection is up, just before the request goes out: from here on each wait for
// data is limited.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (dlnow != t->last_dl) {
    t->last_dl = dlnow;
    t->last_activity = now;
  }
  if (t->overdue(now)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

std::optional<long long> parse_whole_number(const std::string& text) {
  std::string_view s = strip_space(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty())
    return std::nullopt;
  long long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    // Numbers beyond the range stay at its end: they still compare above every smaller one.
    const int digit = c - '0';
    if (value > (LLONG_MAX - digit) / 10)
      return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

void download_file(const std::string& url, const std::filesystem::path& dest,
                   const DownloadOptions& options, const DownloadEvents& events) {
  if (!starts_with_nocase(url, "https://"))
    throw DownloadError("download address is not HTTPS: " + url);
  std::string ca_bundle;
  if (options.extra_ca_file)
    ca_bundle = trusted_ca_bundle(*options.extra_ca_file);

  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi)
    throw DownloadError("cannot make a transfer handle");
  CURL* e = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.easy = e;
  t.dest = &dest;
  t.events = &events;
  t.stall_timeout = options.stall_timeout;
  t.last_activity = Clock::now();

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  // HTTPS only, redirects included: a way down to plain HTTP fails before anything is written.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) {
    curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  CURLM* m = multi.get();
  if (curl_multi_add_handle(m, e) != CURLM_OK)
    throw DownloadError("GET " + url + ": cannot start the transfer");
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(m, e);
      throw DownloadError("GET " + url + ": " + curl_multi_strerror(mc));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0 || t.failure)
      break;
    // Sleep until socket activity, one of curl's own timers, or the stall deadline.
    auto now = Clock::now();
    if (t.overdue(now)) {
      t.stalled = true;
      break;
    }
    long wait_ms = 1000;
    if (t.connected) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(t.stall_timeout - (now - t.last_activity));
      wait_ms = std::clamp<long>(static_cast<long>(left.count()), 0, 1000);
    }
    curl_multi_poll(m, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    if (t.overdue(Clock::now())) {
      t.stalled = true;
      break;
    }
  }
  curl_multi_remove_handle(m, e);
  const std::string detail = error[0] != '\0' ? error : curl_easy_strerror(result);

  if (t.failure)
    std::rethrow_exception(t.failure);
  if (t.stalled) {
    throw DownloadError("GET " + url + ": read timed out (no data for " +
                        std::to_string(options.stall_timeout.count()) + " ms)");
  }
  if (!done || result != CURLE_OK)
    throw DownloadError("GET " + url + ": " + detail);
  if (!t.receiving) {
    // An answer without a body of its own (a redirect with nowhere to go, for instance).
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    throw DownloadError("GET " + url + ": no file in the answer (status " + std::to_string(status) +
                        ")");
  }
  t.file.close();
  if (!t.file)
    throw DownloadError("cannot write " + path_text(dest));
}

}  // namespace quorvane
