#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace quorvane {

// A download that could not be completed; the text says why.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest piece of the body written (and reported) at once.
inline constexpr std::size_t MAX_DOWNLOAD_PIECE = 65536;

// The largest file downloaded: many times the program's size, far below what fills a disk.
inline constexpr std::size_t MAX_DOWNLOAD_SIZE = 256 * 1024 * 1024;

struct DownloadOptions {
  std::chrono::milliseconds connect_timeout{60000};  // connecting, TLS handshake included
  std::chrono::milliseconds stall_timeout{60000};    // each wait for data once connected
  std::optional<std::string> extra_ca_file;          // trusted besides the system's store
  // The whole download, however steadily its bytes come.
  std::chrono::milliseconds whole_limit = std::chrono::minutes(30);
  std::size_t max_size = MAX_DOWNLOAD_SIZE;
};

struct DownloadEvents {
  // The headers of the final answer have come; `size` is its "content-length", 0 when it has
  // none. Runs before the file is made; the time it takes does not count as a stall.
  std::function<void(long long size)> headers;
  // One piece of at most MAX_DOWNLOAD_PIECE bytes was written; `received` counts every byte
  // written so far.
  std::function<void(std::size_t piece, long long received)> piece;
};

// Streams `url` into `dest`. The address and every redirect must be HTTPS, the certificate is
// verified, a status from 400 to 599 fails, and a "content-length" that is not a whole number,
// that is above `max_size` or that differs from the bytes received fails, as does a body above
// `max_size` or a download past `whole_limit`. `dest` is made afresh (whatever was at its name
// removed, never written through) only once the final headers have come and the `headers` event
// has returned. Throws DownloadError, HttpError, or whatever an event throws; `dest` may then
// hold part of the body.
void download_file(const std::string& url, const std::filesystem::path& dest,
                   const DownloadOptions& options, const DownloadEvents& events);

// "content-length" read as a whole number: surrounding blanks and a sign allowed.
std::optional<long long> parse_whole_number(const std::string& text);

}  // namespace quorvane
