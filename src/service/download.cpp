#include "service/download.h"

#include "base/paths.h"
#include "net/http_error.h"
#include "net/transfer.h"
#include "platform/files.h"
#include "util/text.h"

#include <climits>
#include <memory>
#include <string_view>

namespace quorvane {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         ascii_upper(s.substr(0, prefix.size())) == ascii_upper(prefix);
}

// Takes the final answer's body into the file; redirects and interim answers are skipped, body
// and all.
class FileSink : public TransferSink {
 public:
  FileSink(const std::filesystem::path& dest, const DownloadOptions& options,
           const DownloadEvents& events)
      : dest_(dest), options_(options), events_(events) {}

  void answer_begins() override {
    saw_location_ = false;
    content_length_.reset();
  }

  void header_field(std::string_view name, std::string_view value) override {
    if (receiving())
      return;  // trailers after the body change nothing
    const std::string upper = ascii_upper(name);
    if (upper == "LOCATION")
      saw_location_ = true;
    else if (upper == "CONTENT-LENGTH")
      content_length_ = std::string(value);
  }

  // The final headers are in: check the status and the size, tell the caller, make the file.
  void headers_end(long status, const std::string& url) override {
    // Interim answers and redirects that are followed carry no body of ours.
    if (receiving() || status < 200 || (status >= 300 && status < 400 && saw_location_))
      return;
    if (status >= 400 && status < 600)
      throw HttpStatusError(status, url);
    long long size = 0;
    if (content_length_) {
      auto n = parse_whole_number(*content_length_);
      if (!n)
        throw DownloadError("content-length is not a whole number: '" + *content_length_ + "'");
      if (*n > 0 && static_cast<unsigned long long>(*n) > options_.max_size) {
        throw DownloadError("file too large: content-length " + std::to_string(*n) +
                            " is more than " + std::to_string(options_.max_size) + " bytes");
      }
      size = *n;
      expected_ = *n;
    }
    if (events_.headers)
      events_.headers(size);
    try {
      file_ = std::make_unique<platform::NewFile>(dest_);
    } catch (const std::filesystem::filesystem_error& e) {
      throw DownloadError("cannot write " + path_text(dest_) + ": " + e.code().message());
    }
  }

  void body(std::string_view bytes) override {
    if (!receiving())
      return;
    for (std::size_t at = 0; at < bytes.size(); at += MAX_DOWNLOAD_PIECE) {
      const std::string_view piece = bytes.substr(at, MAX_DOWNLOAD_PIECE);
      try {
        file_->write(piece);
      } catch (const std::filesystem::filesystem_error& e) {
        throw DownloadError("cannot write " + path_text(dest_) + ": " + e.code().message());
      }
      received_ += static_cast<long long>(piece.size());
      if (events_.piece)
        events_.piece(piece.size(), received_);
    }
  }

  // The body is complete: close the file and hold the size to its announcement.
  void finish() {
    try {
      file_->close();
    } catch (const std::filesystem::filesystem_error& e) {
      throw DownloadError("cannot write " + path_text(dest_) + ": " + e.code().message());
    }
    if (expected_ && *expected_ != received_) {
      throw DownloadError("content-length " + std::to_string(*expected_) + " but " +
                          std::to_string(received_) + " bytes came");
    }
  }

  bool receiving() const { return file_ != nullptr; }

 private:
  const std::filesystem::path& dest_;
  const DownloadOptions& options_;
  const DownloadEvents& events_;
  // The answer now arriving.
  bool saw_location_ = false;
  std::optional<std::string> content_length_;
  // The final answer, once its headers have come.
  std::optional<long long> expected_;
  std::unique_ptr<platform::NewFile> file_;
  long long received_ = 0;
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
  TransferTrust trust(options.extra_ca_file);
  Transfer transfer(TransferSetup{Protocols::https_only, {}, false, nullptr, &trust});
  FileSink sink(dest, options, events);
  const TransferLimits limits{options.connect_timeout, options.stall_timeout, options.whole_limit,
                              options.max_size};
  const TransferResult r = transfer.get(url, limits, sink);
  switch (r.end) {
    case TransferEnd::complete:
      break;
    case TransferEnd::stalled:
      throw DownloadError("GET " + url + ": read timed out (no data for " +
                          std::to_string(options.stall_timeout.count()) + " ms)");
    case TransferEnd::too_long:
      throw DownloadError("GET " + url + ": took too long (more than " +
                          std::to_string(options.whole_limit.count()) + " ms in all)");
    case TransferEnd::too_large:
      throw DownloadError("GET " + url + ": file too large: more than " +
                          std::to_string(options.max_size) + " bytes");
    case TransferEnd::failed:
      throw DownloadError("GET " + url + ": " + r.error);
  }
  if (!sink.receiving()) {
    // An answer without a body of its own (a redirect with nowhere to go, for instance).
    throw DownloadError("GET " + url + ": no file in the answer (status " +
                        std::to_string(r.status) + ")");
  }
  sink.finish();
}

}  // namespace quorvane
