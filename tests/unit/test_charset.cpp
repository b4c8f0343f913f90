#include "net/charset.h"
#include "support/fixture_pages.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Charset, FixturesReallyAreCp949) {
  EXPECT_EQ(test::to_cp949("삼성전자"), "\xBB\xEF\xBC\xBA\xC0\xFC\xC0\xDA");
  // A syllable outside EUC-KR, present only in the CP949 extension.
  EXPECT_EQ(test::to_cp949("똠"), "\x8C\x63");
}

TEST(Charset, DetectsFromTheBytesNotTheMetaTag) {
  struct Case {
    const char* what;
    std::string utf8_page;
    bool cp949;
    const char* detected;
  };
  const test::StockPage truthful_cp949{};
  test::StockPage lying_utf8;
  lying_utf8.meta_charset = "euc-kr";  // the page is UTF-8 but claims EUC-KR
  test::StockPage lying_cp949;
  lying_cp949.meta_charset = "utf-8";
  const Case cases[] = {
      {"CP949 page", test::stock_page(truthful_cp949), true, "CP949"},
      {"UTF-8 page claiming euc-kr", test::stock_page(lying_utf8), false, "UTF-8"},
      {"CP949 page claiming utf-8", test::stock_page(lying_cp949), true, "CP949"},
      {"index page in CP949", test::index_page_a({}), true, "CP949"},
      {"index page in UTF-8", test::index_page_b({}), false, "UTF-8"},
  };
  for (const auto& c : cases) {
    const std::string bytes = c.cp949 ? test::to_cp949(c.utf8_page) : c.utf8_page;
    EXPECT_EQ(detect_charset(bytes), c.detected) << c.what;
    EXPECT_EQ(decode_body(bytes), c.utf8_page) << c.what;
  }
}

TEST(Charset, PlainAsciiAndEmptyDecodeAsUtf8) {
  EXPECT_EQ(detect_charset("<html><body>59,400</body></html>"), "UTF-8");
  EXPECT_EQ(decode_body(""), "");
}

TEST(Charset, EveryBadByteBecomesOneReplacementCharacter) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string charset;
    std::string text;
  };
  const Case cases[] = {
      {"CP949 with a stray 0xFF",
       "\xB0\xA1\xFF"
       "A",
       "CP949", "가" + FFFD + "A"},
      {"CP949 lead byte cut off at the end", "A\xB0", "CP949", "A" + FFFD},
      {"CP949 lead byte before a blank", "\xB0 AB", "CP949", FFFD + " AB"},
      {"CP949 lead byte and a letter make a UHC pair", "\xB0\x41", "CP949", "캚"},
      {"CP949 extension syllable", "\x8C\x63", "CP949", "똠"},
      {"UTF-8 lone continuation",
       "a\x80"
       "b",
       "UTF-8", "a" + FFFD + "b"},
      {"UTF-8 overlong slash", "\xC0\xAF", "UTF-8", FFFD + FFFD},
      {"UTF-8 surrogate", "\xED\xA0\x80", "UTF-8", FFFD + FFFD + FFFD},
      {"UTF-8 above U+10FFFF", "\xF4\x90\x80\x80", "UTF-8", FFFD + FFFD + FFFD + FFFD},
      {"UTF-8 cut off", "가\xEA\xB0", "UTF-8", "가" + FFFD + FFFD},
      {"UTF-8 four bytes", "\xF0\x9F\x93\x88", "UTF-8", "\xF0\x9F\x93\x88"},
      {"unknown charset name decodes as UTF-8", "가\xFF", "X-NO-SUCH", "가" + FFFD},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_to_utf8(c.bytes, c.charset), c.text) << c.what;
}

TEST(Charset, GarbageNeverFails) {
  std::string bytes;
  for (int i = 0; i < 4096; ++i)
    bytes += static_cast<char>((i * 131 + 7) & 0xFF);
  for (const char* cs : {"CP949", "UTF-8", "WINDOWS-1252"}) {
    const std::string text = decode_to_utf8(bytes, cs);
    EXPECT_FALSE(text.empty()) << cs;
    // What comes out is valid UTF-8: decoding it again changes nothing.
    EXPECT_EQ(decode_to_utf8(text, "UTF-8"), text) << cs;
  }
  EXPECT_NO_THROW(decode_body(bytes));
}

}  // namespace
}  // namespace quorvane
