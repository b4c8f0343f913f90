// CP949 through the system's code page tables (MultiByteToWideChar).
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::platform {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character, expected once for each lead byte that
// cannot be decoded.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(Codepage, Cp949WithBadSequences) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string utf8;
  };
  // In a bad pair only the lead byte is replaced; the second byte is read again on its own. So C7
  // 41 42 gives U+FFFD and then "AB", and C7 20 keeps its space.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "Samsung 005930", "Samsung 005930"},
      {"KS X 1001 Hangul", "\xC7\xD1\xB1\xDB", "한글"},
      {"UHC extension", "\x81\x41\xB0\x41", "갂캚"},
      {"full-width space", "\xA1\xA1", "\xE3\x80\x80"},
      {"lead byte alone at the end", "\xC7\xD1\xC7", "한" + FFFD},
      {"lead byte before a byte that cannot follow it",
       "\xC7\x41"
       "B",
       FFFD + "AB"},
      {"bad pair between good ones", "\xC7\xD1\xC7\x20\xB1\xDB", "한" + FFFD + " 글"},
      {"two bad leads in a row then a good pair", "\xC7\x41\xC7\x41\xC7\xD1",
       FFFD + "A" + FFFD + "A한"},
      {"price text", "\xC7\xF6\xC0\xE7\xB0\xA1 70,000\xBF\xF8", "현재가 70,000원"},
  };
  for (const auto& c : cases) {
    // Not empty at the start, so the empty input shows that the result replaces the old text
    // instead of being added to it.
    std::string out = "left over";
    ASSERT_TRUE(legacy_to_utf8(c.bytes, "CP949", out)) << c.what;
    EXPECT_EQ(out, c.utf8) << c.what;
  }
}

TEST(Codepage, NamesOfTheKoreanCodePageAndUnknownNames) {
  for (const char* name : {"CP949", "cp949", "EUC-KR", "euc-kr", "UHC"}) {
    std::string out;
    ASSERT_TRUE(legacy_to_utf8("\xC7\xD1", name, out)) << name;
    EXPECT_EQ(out, "한") << name;
  }
  std::string out = "untouched";
  // An unknown name is reported by the return value alone, and the output keeps what it held.
  EXPECT_FALSE(legacy_to_utf8("\xC7\xD1", "X-KLINGON", out));
  EXPECT_EQ(out, "untouched");
}

}  // namespace
}  // namespace quorvane::platform
