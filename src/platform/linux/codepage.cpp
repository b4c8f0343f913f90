#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace quorvane::platform {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

bool legacy_to_utf8(std::string_view bytes, const std::string& charset, std::string& out) {
  iconv_t raw = iconv_open("UTF-8", charset.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1))
    return false;
  std::unique_ptr<void, IconvCloser> cd(raw);

  out.clear();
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
  return true;
}

}  // namespace quorvane::platform
