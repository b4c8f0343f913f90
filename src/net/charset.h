#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The character set of `bytes` as detected from the bytes themselves (never from headers or a
// <meta> tag): an iconv name such as "UTF-8" or "CP949". Pure ASCII and undecidable input give
// "UTF-8".
std::string detect_charset(std::string_view bytes);

// detect_charset without its shortcut: the detector run over every byte, always. The verdict is
// the same for every input; this is what the shortcut is checked against.
std::string detect_charset_whole(std::string_view bytes);

// `bytes` decoded from `charset` to UTF-8. Every byte that does not fit becomes U+FFFD; an
// unknown charset name decodes as UTF-8. Never fails.
std::string decode_to_utf8(std::string_view bytes, const std::string& charset);

// detect_charset followed by decode_to_utf8.
std::string decode_body(std::string_view bytes);

}  // namespace quorvane
