#include "net/charset.h"

#include "platform/codepage.h"
#include "util/utf8.h"

#include <uchardet/uchardet.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvane {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z')
      y = static_cast<char>(y - 32);
    if (x != y)
      return false;
  }
  return true;
}

// Whether every byte is below 0x80, eight at a time.
bool all_ascii(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    high |= w;
  }
  for (; n > 0; ++p, --n)
    high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

// Text of 7-bit bytes never reaches the detector's probers: in it the detector only looks for
// ESC and "~{", which open the escape-sequence encodings (ISO-2022, HZ), and calls the rest ASCII,
// read here as UTF-8. A byte order mark always holds a byte above 0x7F. So such text is decided
// here in one cheap pass, and everything else goes through the whole detector as before.
std::string detect_charset(std::string_view bytes) {
  if (all_ascii(bytes) && bytes.find('\x1B') == std::string_view::npos &&
      bytes.find("~{") == std::string_view::npos)
    return "UTF-8";
  return detect_charset_whole(bytes);
}

std::string detect_charset_whole(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> det(
      uchardet_new(), &uchardet_delete);
  if (!det)
    return "UTF-8";
  uchardet_handle_data(det.get(), bytes.data(), bytes.size());
  uchardet_data_end(det.get());
  std::string name = uchardet_get_charset(det.get());
  if (name.empty() || iequals(name, "ASCII"))
    return "UTF-8";
  // Korean pages are named "UHC" or "EUC-KR"; CP949 is the superset that decodes both.
  if (iequals(name, "UHC") || iequals(name, "EUC-KR") || iequals(name, "CP949"))
    return "CP949";
  return name;
}

std::string decode_to_utf8(std::string_view bytes, const std::string& charset) {
  if (iequals(charset, "UTF-8") || iequals(charset, "UTF8"))
    return utf8::replace_invalid(bytes);
  std::string out;
  if (!platform::legacy_to_utf8(bytes, charset, out))
    return utf8::replace_invalid(bytes);
  return out;
}

std::string decode_body(std::string_view bytes) {
  return decode_to_utf8(bytes, detect_charset(bytes));
}

}  // namespace quorvane
