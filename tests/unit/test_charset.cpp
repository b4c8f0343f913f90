#include "net/charset.h"
#include "support/fixture_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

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

// The pages the shortcut is checked on: every test fixture and fuzz seed, and the generated pages.
std::vector<std::pair<std::string, std::string>> sample_pages() {
  std::vector<std::pair<std::string, std::string>> pages;
  const char* root = std::getenv("QUORVANE_SOURCE_DIR");
  if (root == nullptr)
    return pages;
  for (const char* dir : {"tests/fixtures", "fuzz/corpus"}) {
    for (const auto& f :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / dir)) {
      if (!f.is_regular_file())
        continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      pages.emplace_back(f.path().string(), bytes.str());
    }
  }
  test::StockPage full;
  full.full_size = true;
  test::IndexPageA full_index;
  full_index.full_size = true;
  for (const auto& [name, page] : std::vector<std::pair<std::string, std::string>>{
           {"stock page", test::stock_page({})},
           {"full stock page", test::stock_page(full)},
           {"index page A", test::index_page_a({})},
           {"full index page A", test::index_page_a(full_index)},
           {"index page B", test::index_page_b({})}}) {
    pages.emplace_back(name + " UTF-8", page);
    pages.emplace_back(name + " CP949", test::to_cp949(page));
  }
  return pages;
}

// Each page changed where the shortcut's reasoning has its edges: only 7-bit bytes (with and
// without the escape openers), a lone high byte at either end, a no-break space, byte order marks,
// a meta charset after a long ASCII stretch.
std::vector<std::pair<std::string, std::string>> variants(const std::string& page) {
  std::string ascii;
  for (char c : page) {
    if ((static_cast<unsigned char>(c) & 0x80) == 0)
      ascii += c;
  }
  const std::string half = ascii.substr(0, ascii.size() / 2);
  const std::string rest = ascii.substr(ascii.size() / 2);
  const std::string tail(4096, 'a');
  std::vector<std::pair<std::string, std::string>> out = {
      {"as it is", page},
      {"7-bit bytes only", ascii},
      {"7-bit bytes, ESC in the middle", half + "\x1B" + rest},
      {"7-bit bytes, ISO-2022-KR designator first", "\x1B$)C" + ascii + "\x0E\x30\x21\x0F"},
      {"7-bit bytes, HZ text in the middle", half + "~{<:Ky2;S{#,NpJ)l6HK!#~}" + rest},
      {"7-bit bytes, ISO-2022-JP text in the middle", half + "\x1B$B$3$s$K$A$O\x1B(B" + rest},
      {"7-bit bytes, HZ opener split across the middle", half + "~" + "{" + rest},
      {"7-bit bytes, a lone ~ and a lone {", half + "~ {" + rest},
      {"7-bit bytes, no-break space", half + "\xA0" + rest},
      {"7-bit bytes, high byte at the very end", ascii + "\xB0"},
      {"7-bit bytes, high byte at the very start", "\xC7" + ascii},
      {"7-bit bytes, Hangul syllable at the end", ascii + "\xC7\xD1"},
      {"7-bit bytes, UTF-8 letter at the end", ascii + "\xED\x95\x9C"},
      {"long ASCII tail", page + tail},
      {"ASCII stretch then a meta charset and the page", tail + "<meta charset=\"euc-kr\">" + page},
      {"page then a meta charset", page + "<meta charset=\"utf-8\">"},
  };
  for (const std::string& bom :
       {std::string("\xEF\xBB\xBF"), std::string("\xFE\xFF"), std::string("\xFF\xFE"),
        std::string("\xFF\xFE\0\0", 4), std::string("\0\0\xFE\xFF", 4)}) {
    out.emplace_back("byte order mark before the page", bom + page);
    out.emplace_back("byte order mark before 7-bit bytes", bom + ascii);
  }
  return out;
}

TEST(Charset, TheShortcutGivesTheWholeDetectorsVerdict) {
  const auto pages = sample_pages();
  ASSERT_GT(pages.size(), 20u) << "QUORVANE_SOURCE_DIR must name the source tree";
  std::vector<std::pair<std::string, std::string>> all = {{"empty", ""}};
  for (const auto& [name, page] : pages) {
    for (auto& [what, bytes] : variants(page))
      all.emplace_back(name + ": " + what, std::move(bytes));
  }
  for (const auto& [what, bytes] : all)
    EXPECT_EQ(detect_charset(bytes), detect_charset_whole(bytes)) << what;
  // The variants reach more than one verdict, so agreeing is not trivially true.
  EXPECT_EQ(detect_charset("\x1B$)C\x0E\x30\x21\x0F"), "ISO-2022-KR");
  EXPECT_EQ(detect_charset("~{<:Ky2;S{#,NpJ)l6HK!#~}"), "HZ-GB-2312");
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
