#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8 throughout: overlong forms, surrogates (U+D800..U+DFFF), code points above
// U+10FFFF and sequences cut off by the end of the text are invalid.
namespace quorvane::utf8 {

// One decoded code point and the number of bytes it took.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// The code point `s` starts with; nullopt when `s` is empty or does not start with a valid
// sequence.
std::optional<CodePoint> decode_first(std::string_view s);

// The code point `s` ends with; nullopt when `s` is empty or does not end with a valid sequence.
std::optional<CodePoint> decode_last(std::string_view s);

// The offset of the first byte that is not part of a valid sequence (the lead byte of a broken
// sequence); nullopt when all of `s` is valid.
std::optional<std::size_t> first_invalid(std::string_view s);

// `s` with one U+FFFD in place of every byte that is not part of a valid sequence.
std::string replace_invalid(std::string_view s);

}  // namespace quorvane::utf8
