#include "net/charset.h"

#include "platform/codepage.h"

#include <uchardet/uchardet.h>

#include <memory>

namespace quorvane {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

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

// Copies valid UTF-8 and puts U+FFFD in place of every byte that is not part of a valid
// sequence (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      size_t j = i + 1;
      while (j < n && p[j] < 0x80)
        ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0)
        lo = 0xA0;
      else if (c == 0xED)
        hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0)
        lo = 0x90;
      else if (c == 0xF4)
        hi = 0x8F;
    }
    bool ok = len != 0 && i + len <= n && p[i + 1] >= lo && p[i + 1] <= hi;
    for (size_t k = 2; ok && k < len; ++k)
      ok = (p[i + k] & 0xC0) == 0x80;
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += REPLACEMENT;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string detect_charset(std::string_view bytes) {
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
    return sanitize_utf8(bytes);
  std::string out;
  if (!platform::legacy_to_utf8(bytes, charset, out))
    return sanitize_utf8(bytes);
  return out;
}

std::string decode_body(std::string_view bytes) {
  return decode_to_utf8(bytes, detect_charset(bytes));
}

}  // namespace quorvane
