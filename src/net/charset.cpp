#include "net/charset.h"

#include <uchardet/uchardet.h>

#include <iconv.h>

#include <cerrno>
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

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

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
  iconv_t raw = iconv_open("UTF-8", charset.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1))
    return sanitize_utf8(bytes);
  std::unique_ptr<void, IconvCloser> cd(raw);

  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 16);
  char buf[8192];
  auto* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t r = iconv(raw, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1))
      continue;
    if (errno == E2BIG)
      continue;
    // EILSEQ (a byte that does not fit) or EINVAL (a sequence cut off at the end): one U+FFFD,
    // skip one byte, start afresh.
    out += REPLACEMENT;
    ++in;
    --in_left;
    iconv(raw, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  char* o = buf;
  size_t o_left = sizeof buf;
  iconv(raw, nullptr, nullptr, &o, &o_left);
  out.append(buf, static_cast<size_t>(o - buf));
  return out;
}

std::string decode_body(std::string_view bytes) {
  return decode_to_utf8(bytes, detect_charset(bytes));
}

}  // namespace quorvane
