#include "util/text.h"

#include <cstdint>

namespace quorvane {

namespace {

bool is_space_cp(std::uint32_t cp) {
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

// Length of the UTF-8 sequence that starts with `c` (1 for stray bytes).
size_t seq_len(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4)
    return 4;
  if (c >= 0xE0)
    return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2)
    return 2;
  return 1;
}

std::uint32_t decode(std::string_view s, size_t i, size_t len) {
  auto c = static_cast<unsigned char>(s[i]);
  if (len == 1)
    return c;
  std::uint32_t cp = c & (0xFFu >> (len + 1));
  for (size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return cp;
}

}  // namespace

std::string_view strip_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = seq_len(static_cast<unsigned char>(s[begin]));
    if (begin + len > s.size() || !is_space_cp(decode(s, begin, len)))
      break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    size_t len = seq_len(static_cast<unsigned char>(s[start]));
    if (start + len != end)
      len = 1, start = end - 1;
    if (!is_space_cp(decode(s, start, len)))
      break;
    end = start;
  }
  return s.substr(begin, end - begin);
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
