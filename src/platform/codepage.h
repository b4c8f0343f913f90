#pragma once

#include <string>
#include <string_view>

namespace quorvane::platform {

// Decodes `bytes` from the legacy character set `charset` (an iconv-style name such as "CP949")
// to UTF-8 into `out`, with U+FFFD for every byte that does not fit. False, with `out` left
// alone, when the platform does not know the character set.
bool legacy_to_utf8(std::string_view bytes, const std::string& charset, std::string& out);

}  // namespace quorvane::platform
