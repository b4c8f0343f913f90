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

}  // namespace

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
