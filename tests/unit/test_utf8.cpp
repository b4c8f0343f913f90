/*
 * Tests the text helpers on raw UTF-8: finding the first invalid byte, replacing invalid bytes,
 * decoding one code point at either end of a string, and counting terminal columns. Each test runs
 * a table of byte strings through the functions and compares exact results. Offsets and lengths
 * count bytes, not characters, while widths count columns.
 */
#include "util/text.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorvane {
namespace {

// The three bytes of U+FFFD, the replacement character.
const std::string FFFD = "\xEF\xBF\xBD";

std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += FFFD;
  return out;
}

TEST(Utf8, ValidationAndReplacement) {
  struct Case {
    const char* what;
    std::string bytes;
    // The offset where the first bad sequence starts. Two syllables of three bytes each put a bad
    // byte after them at 6.
    std::optional<size_t> bad_at;
    std::string replaced;
  };
  // Each byte of a bad sequence gets its own mark: a syllable cut to two bytes gives two marks,
  // not one. A hex escape takes in every hex digit after it, so a letter such as A behind an
  // escaped byte needs a new string literal.
  const Case cases[] = {
      {"empty", "", std::nullopt, ""},
      {"ASCII", "059,400", std::nullopt, "059,400"},
      {"smallest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", std::nullopt,
       "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
      {"either side of the surrogates", "\xED\x9F\xBF\xEE\x80\x80", std::nullopt,
       "\xED\x9F\xBF\xEE\x80\x80"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", std::nullopt, "\xF4\x8F\xBF\xBF"},
      {"overlong slash in two bytes", "\xC0\xAF", 0, fffd(2)},
      {"overlong in two bytes with C1", "a\xC1\xBF", 1, "a" + fffd(2)},
      {"overlong in three bytes", "\xE0\x9F\xBF", 0, fffd(3)},
      {"overlong in four bytes", "\xF0\x8F\xBF\xBF", 0, fffd(4)},
      {"first surrogate", "\xED\xA0\x80", 0, fffd(3)},
      {"last surrogate", "x\xED\xBF\xBF", 1, "x" + fffd(3)},
      {"U+110000", "\xF4\x90\x80\x80", 0, fffd(4)},
      {"lead byte F5", "\xF5\x80\x80\x80", 0, fffd(4)},
      {"byte FF after a syllable", "가\xFF", 3, "가" + FFFD},
      {"lone continuation", "a\x80z", 1, "a" + FFFD + "z"},
      {"two bytes cut off at the end", "ab\xC3", 2, "ab" + FFFD},
      {"three bytes cut off at the end", "가\xEA\xB0", 3, "가" + fffd(2)},
      {"four bytes cut off at the end", "\xF0\x9F\x93", 0, fffd(3)},
      {"lead byte before ASCII",
       "\xEA"
       "A\xEA\xB0\x80",
       0, FFFD + "A가"},
      {"bad byte after valid ones is reported where it is",
       "가나\xC0"
       "다",
       6, "가나" + FFFD + "다"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::first_invalid(c.bytes), c.bad_at) << c.what;
    EXPECT_EQ(utf8::replace_invalid(c.bytes), c.replaced) << c.what;
    // The replaced text must be valid itself, so a second pass would find nothing to change.
    EXPECT_EQ(utf8::first_invalid(c.replaced), std::nullopt) << c.what;
  }
}

TEST(Utf8, DecodesAtEitherEnd) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<char32_t> first;
    std::optional<char32_t> last;
    // Stay 0 where nothing decodes; the loop does not compare them then.
    size_t first_length = 0, last_length = 0;
  };
  // Decoding looks only at the very end asked for. A whole syllable between broken ends is not
  // found, and one continuation byte too many spoils the last code point but not the first.
  const Case cases[] = {
      {"empty", "", std::nullopt, std::nullopt},
      {"ASCII", "ab", U'a', U'b', 1, 1},
      {"syllables", "가나", U'\uAC00', U'\uB098', 3, 3},
      {"no-break space and a four-byte code point", "\xC2\xA0\xF0\x9F\x93\x88", U'\u00A0',
       U'\U0001F4C8', 2, 4},
      {"cut off at both ends", "\xB0\x80가\xEA\xB0", std::nullopt, std::nullopt},
      {"continuation bytes after ASCII", "a\xB0", U'a', std::nullopt, 1, 0},
      {"more continuation bytes than any sequence holds", "\xF0\x9F\x93\x88\x88", U'\U0001F4C8',
       std::nullopt, 4, 0},
      {"surrogate", "\xED\xA0\x80", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto first = utf8::decode_first(c.bytes);
    const auto last = utf8::decode_last(c.bytes);
    // Has to stop the test on a mismatch, because the checks below read the expected value
    // whenever one was decoded.
    ASSERT_EQ(first.has_value(), c.first.has_value()) << c.what;
    ASSERT_EQ(last.has_value(), c.last.has_value()) << c.what;
    if (first) {
      EXPECT_EQ(first->value, *c.first) << c.what;
      EXPECT_EQ(first->length, c.first_length) << c.what;
    }
    if (last) {
      EXPECT_EQ(last->value, *c.last) << c.what;
      EXPECT_EQ(last->length, c.last_length) << c.what;
    }
  }
}

// Terminal columns, as the command-line watch aligns its table by them.
TEST(Utf8, DisplayWidthCountsWideCharactersTwice) {
  // The mixed name adds up to 21: nine columns for "KODEX 200", ten for five syllables, two for
  // "2X".
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"AAPL", 4},
      {"삼성전자", 8},
      {"SK하이닉스", 10},
      {"KODEX 200선물인버스2X", 21},
      {"ㅅㅅㅈㅈ", 8},            // compatibility jamo
      {"\u1100\u1161\u11A8", 2},  // 각 as conjoining jamo: one wide cell
      {"e\u0301", 1},             // a combining accent takes no column
      {"ＡＢ", 4},                // full-width Latin
      {"日本", 4},
      {"-0.34%", 6},
      {"\xFF"
       "ab",
       3},  // a broken byte shows as one mark
  };
  for (const auto& [text, width] : cases)
    EXPECT_EQ(display_width(text), width) << text;
}

}  // namespace
}  // namespace quorvane
