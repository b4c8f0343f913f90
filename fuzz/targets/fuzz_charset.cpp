// Character set detection and decoding of page bytes. The first byte picks a character set to
// decode with besides the detected one; every decoding must give valid UTF-8.
#include "fuzz_support.h"
#include "net/charset.h"
#include "util/utf8.h"

#include <iterator>
#include <string>

namespace {

// The names detection gives, and a few stateful or multi-byte ones iconv knows.
const char* const CHARSETS[] = {
    "UTF-8",    "CP949",    "EUC-KR",       "ISO-2022-KR", "ISO-2022-JP", "SHIFT_JIS",
    "EUC-JP",   "GB18030",  "BIG5",         "EUC-TW",      "HZ-GB-2312",  "UTF-16LE",
    "UTF-16BE", "UTF-32LE", "UTF-32BE",     "UTF-7",       "ISO-8859-1",  "WINDOWS-1252",
    "KOI8-R",   "IBM855",   "MAC-CYRILLIC", "TIS-620",     "VISCII",      "no-such-set",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  if (size == 0)
    return 0;
  const std::string charset = CHARSETS[data[0] % std::size(CHARSETS)];
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);
  fuzz::on_worker_stack([&] {
    const std::string detected = detect_charset(bytes);
    fuzz::require(!detected.empty(), "detection names a character set");
    fuzz::require(!utf8::first_invalid(decode_body(bytes)), "the decoded body is UTF-8");
    fuzz::require(!utf8::first_invalid(decode_to_utf8(bytes, charset)),
                  "the decoded bytes are UTF-8");
  });
  return 0;
}
