/*
 * Decodes, checks and repairs UTF-8 text given as string views. decode_first holds the validity
 * rules and looks at the start of its input; the other functions pass it suffixes of the text, so
 * its rules decide what they accept. Nothing is kept between calls.
 */
#include "util/utf8.h"

namespace quorvane::utf8 {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// char may be signed, and 0xE0 would then widen to a huge unsigned value and miss the range tests.
unsigned byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

}  // namespace

std::optional<CodePoint> decode_first(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  const unsigned lead = byte_at(s, 0);
  if (lead < 0x80)
    return CodePoint{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's range is what rules out overlong forms, surrogates and values above
  // U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0)
      lo = 0xA0;
    else if (lead == 0xED)
      hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0)
      lo = 0x90;
    else if (lead == 0xF4)
      hi = 0x8F;
  } else {
    return std::nullopt;
  }
  if (s.size() < length || byte_at(s, 1) < lo || byte_at(s, 1) > hi)
    return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned next = byte_at(s, k);
    if ((next & 0xC0) != 0x80)
      return std::nullopt;
    // E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  return CodePoint{value, length};
}

std::optional<CodePoint> decode_last(std::string_view s) {
  for (std::size_t length = 1; length <= 4 && length <= s.size(); ++length) {
    const std::size_t start = s.size() - length;
    if ((byte_at(s, start) & 0xC0) != 0x80) {
      auto cp = decode_first(s.substr(start));
      // The lengths differ for C3 A9 80: the lead found three bytes back takes only two, so the
      // text ends in a stray byte.
      if (cp && cp->length == length)
        return cp;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> first_invalid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto cp = decode_first(s.substr(i));
    if (!cp)
      return i;
    i += cp->length;
  }
  return std::nullopt;
}

std::string replace_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (byte_at(s, i) < 0x80) {
      // Pages are mostly ASCII: copy a whole run at once.
      std::size_t j = i + 1;
      while (j < s.size() && byte_at(s, j) < 0x80)
        ++j;
      out.append(s, i, j - i);
      i = j;
    } else if (auto cp = decode_first(s.substr(i))) {
      out.append(s, i, cp->length);
      i += cp->length;
    } else {
      out += REPLACEMENT;
      // One byte at a time: E2 82 before an ASCII letter becomes two replacements.
      ++i;
    }
  }
  return out;
}

}  // namespace quorvane::utf8
