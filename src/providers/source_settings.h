#pragma once

#include <chrono>
#include <cstddef>

namespace quorvane {

// The browser identity every quote source sends.
inline constexpr const char* SOURCE_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// Connect time-out, and again the limit for each wait for response data.
inline constexpr std::chrono::milliseconds NAVER_TIMEOUT{3000};
inline constexpr std::chrono::milliseconds YAHOO_TIMEOUT{2000};
// Limit for one whole quote request: a page or answer that keeps dripping in would otherwise
// hold a worker for as long as it drips. A real answer takes well under a second; this is also
// the shortest refresh interval.
inline constexpr std::chrono::milliseconds QUOTE_REQUEST_LIMIT{10000};

// Largest quote page read: real pages are about 80–100 KB; a longer body fails the request.
inline constexpr std::size_t HTML_PAGE_LIMIT = 2 * 1024 * 1024;

}  // namespace quorvane
