/*
 * Turns raw page text into the text a parser would yield, in one pass that copies a byte, folds a
 * line break or decodes a reference. Wherever the parser's result is in doubt the pass ends with
 * false; what was appended by then stays in the output, so a failed call leaves a partial result.
 * Numeric references are checked by plain_code_point and written by append_utf8, while named ones
 * come from a fixed table.
 */
#include "html/char_refs.h"

#include "html/ascii.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quorvane::html::stream {

namespace {

struct Entity {
  std::string_view name;  // without '&' and ';'
  std::string_view utf8;
};

// The references pages commonly write, each only with its ';'; any other named reference makes the
// pass decline the page.
constexpr Entity ENTITIES[] = {
    {"AMP", "&"},         {"GT", ">"},          {"LT", "<"},          {"QUOT", "\""},
    {"amp", "&"},         {"apos", "'"},        {"bull", "\u2022"},   {"cent", "\u00A2"},
    {"copy", "\u00A9"},   {"darr", "\u2193"},   {"deg", "\u00B0"},    {"divide", "\u00F7"},
    {"euro", "\u20AC"},   {"gt", ">"},          {"hellip", "\u2026"}, {"laquo", "\u00AB"},
    {"larr", "\u2190"},   {"ldquo", "\u201C"},  {"lsquo", "\u2018"},  {"lt", "<"},
    {"mdash", "\u2014"},  {"middot", "\u00B7"}, {"nbsp", "\u00A0"},   {"ndash", "\u2013"},
    {"plusmn", "\u00B1"}, {"pound", "\u00A3"},  {"quot", "\""},       {"raquo", "\u00BB"},
    {"rarr", "\u2192"},   {"rdquo", "\u201D"},  {"reg", "\u00AE"},    {"rsquo", "\u2019"},
    {"times", "\u00D7"},  {"trade", "\u2122"},  {"uarr", "\u2191"},   {"yen", "\u00A5"},
};

// Expects a code point that plain_code_point accepted, as nothing here refuses surrogates or
// values too large for four bytes. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A code point the parser takes as it is (no control character, surrogate or noncharacter).
bool plain_code_point(std::uint32_t cp) {
  if (cp < 0x20)
    return cp == '\t' || cp == '\n' || cp == '\f';
  if (cp >= 0x7F && cp <= 0x9F)
    return false;
  if (cp >= 0xD800 && cp <= 0xDFFF)
    return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF)
    return false;
  // The mask drops the plane bits, so the last two code points of each plane are caught: 0x1FFFF &
  // 0xFFFE is 0xFFFE.
  if ((cp & 0xFFFE) == 0xFFFE)
    return false;
  return cp <= 0x10FFFF;
}

}  // namespace

bool decode_text(std::string_view raw, bool refs, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    // Has to come before the control check below, which would refuse a carriage return. CR LF and
    // a lone CR each give one line feed.
    if (c == '\r') {
      out += '\n';
      ++i;
      if (i < raw.size() && raw[i] == '\n')
        ++i;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f')
      return false;
    if (c == 0x7F)
      return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F; C2 A0, the no-break space, passes.
    if (c == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) < 0xA0)
      return false;  // C1 controls
    if (c == 0xEF && i + 2 < raw.size()) {
      const unsigned char c1 = static_cast<unsigned char>(raw[i + 1]);
      const unsigned char c2 = static_cast<unsigned char>(raw[i + 2]);
      if ((c1 == 0xB7 && c2 >= 0x90 && c2 <= 0xAF) || (c1 == 0xBF && c2 >= 0xBE))
        return false;  // noncharacters
    }
    if (c >= 0xF0 && i + 3 < raw.size()) {
      const unsigned char c2 = static_cast<unsigned char>(raw[i + 2]);
      const unsigned char c3 = static_cast<unsigned char>(raw[i + 3]);
      if ((c2 & 0x0F) == 0x0F && c3 >= 0xBE &&
          (static_cast<unsigned char>(raw[i + 1]) & 0x0F) == 0x0F)
        return false;
    }
    if (c != '&' || !refs) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A character reference.
    std::size_t j = i + 1;
    if (j < raw.size() && raw[j] == '#') {
      ++j;
      const bool hex = j < raw.size() && (raw[j] == 'x' || raw[j] == 'X');
      if (hex)
        ++j;
      std::uint32_t cp = 0;
      std::size_t digits = 0;
      // Stopping at eight digits keeps cp within 32 bits even for FFFFFFFF; a run that long is
      // refused below, leading zeros included.
      while (j < raw.size() && digits < 8) {
        const char d = raw[j];
        int v = -1;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        if (v < 0)
          break;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        ++digits;
        ++j;
      }
      // Only the ampersand is consumed; the '#' and a possible 'x' are then copied as ordinary
      // text.
      if (digits == 0) {
        out += '&';  // "&#" without digits is text
        ++i;
        continue;
      }
      // A form feed is accepted as a raw byte but not as a reference, hence the extra test.
      if (digits >= 8 || j >= raw.size() || raw[j] != ';' || !plain_code_point(cp) || cp == '\f')
        return false;
      append_utf8(out, cp);
      i = j + 1;
      continue;
    }
    if (j >= raw.size() || !ascii::is_alnum(raw[j])) {
      out += '&';
      ++i;
      continue;
    }
    while (j < raw.size() && ascii::is_alnum(raw[j]))
      ++j;
    // Text such as a=1&b=2 is declined here too, since the name b is followed by '=' and not by
    // ';'.
    if (j >= raw.size() || raw[j] != ';')
      return false;  // maybe a reference written without its ';'
    const std::string_view name = raw.substr(i + 1, j - i - 1);
    const auto* e = std::find_if(std::begin(ENTITIES), std::end(ENTITIES),
                                 [&](const Entity& x) { return x.name == name; });
    if (e == std::end(ENTITIES))
      return false;
    out += e->utf8;
    // Decoded output is not scanned again, so &amp;lt; yields the four characters &lt; and not
    // '<'.
    i = j + 1;
  }
  return true;
}

}  // namespace quorvane::html::stream
