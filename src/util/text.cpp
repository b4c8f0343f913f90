#include "util/text.h"

#include "util/utf8.h"

namespace quorvane {

namespace {

bool is_space_cp(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// East Asian Wide and Fullwidth ranges (Unicode's EastAsianWidth W and F) that names and
// numbers can hold.
bool is_wide_cp(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) ||    // Hangul initial jamo
         (cp >= 0x2E80 && cp <= 0x303E) ||    // CJK radicals, punctuation
         (cp >= 0x3041 && cp <= 0x33FF) ||    // kana, compatibility jamo, enclosed CJK
         (cp >= 0x3400 && cp <= 0x4DBF) ||    // CJK extension A
         (cp >= 0x4E00 && cp <= 0x9FFF) ||    // CJK ideographs
         (cp >= 0xA960 && cp <= 0xA97F) ||    // Hangul jamo extended A
         (cp >= 0xAC00 && cp <= 0xD7A3) ||    // Hangul syllables
         (cp >= 0xF900 && cp <= 0xFAFF) ||    // CJK compatibility ideographs
         (cp >= 0xFE30 && cp <= 0xFE4F) ||    // CJK compatibility forms
         (cp >= 0xFF00 && cp <= 0xFF60) ||    // full-width forms
         (cp >= 0xFFE0 && cp <= 0xFFE6) ||    // full-width signs
         (cp >= 0x1F300 && cp <= 0x1F64F) ||  // pictographs, emoticons
         (cp >= 0x20000 && cp <= 0x3FFFD);    // CJK extensions B and later
}

bool is_zero_width_cp(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) ||  // combining diacritical marks
         (cp >= 0x1160 && cp <= 0x11FF) ||  // Hangul medial and final jamo join the initial
         (cp >= 0x200B && cp <= 0x200F) ||  // zero-width space, joiners, marks
         (cp >= 0xFE00 && cp <= 0xFE0F) ||  // variation selectors
         cp == 0xFEFF;
}

}  // namespace

std::size_t display_width(std::string_view s) {
  std::size_t width = 0;
  while (!s.empty()) {
    const auto cp = utf8::decode_first(s);
    if (!cp) {
      ++width;  // a broken byte shows as one replacement mark
      s.remove_prefix(1);
      continue;
    }
    width += is_wide_cp(cp->value) ? 2 : (is_zero_width_cp(cp->value) ? 0 : 1);
    s.remove_prefix(cp->length);
  }
  return width;
}

std::string_view strip_space(std::string_view s) {
  while (!s.empty()) {
    auto cp = utf8::decode_first(s);
    if (!cp || !is_space_cp(cp->value))
      break;
    s.remove_prefix(cp->length);
  }
  while (!s.empty()) {
    auto cp = utf8::decode_last(s);
    if (!cp || !is_space_cp(cp->value))
      break;
    s.remove_suffix(cp->length);
  }
  return s;
}

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':')
    return false;
  return ascii_upper(url.substr(0, scheme.size())) == ascii_upper(scheme);
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string remove_all(std::string_view s, std::initializer_list<std::string_view> needles) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool hit = false;
    for (std::string_view n : needles) {
      if (!n.empty() && s.compare(i, n.size(), n) == 0) {
        i += n.size();
        hit = true;
        break;
      }
    }
    if (!hit)
      out += s[i++];
  }
  return out;
}

}  // namespace quorvane
