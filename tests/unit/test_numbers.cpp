#include "providers/numbers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

TEST(Numbers, ParseInt) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"72,300", 72300},
      {"1,234,567", 1234567},
      {"\u25B2500", 500},
      {"\u25BC500", 500},  // a down arrow does not make the figure negative
      {"+500", 500},
      {"-500", -500},
      {"\u25BC-1,200", -1200},
      {"  59,400\n\t", 59400},
      {"\u00A059,400\u00A0", 59400},  // no-break spaces
      {"\u3000100\u2003", 100},
      {"0", 0},
      {"007", 7},
      {"1 234", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {",", std::nullopt},
      {"-", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"N/A", std::nullopt},
      {"\uFF11\uFF12", std::nullopt},          // full-width digits
      {"99999999999999999999", std::nullopt},  // does not fit
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> in;
    if (c.text)
      in = *c.text;
    EXPECT_EQ(parse_int(in), c.value) << (c.text ? *c.text : "<none>");
  }
}

TEST(Numbers, ParseDecimal) {
  struct Case {
    std::optional<std::string> text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"2,612.34", 2612.34},
      {" 355.20 ", 355.20},
      {"\u25BC3.45", 3.45},
      {"\u25B23.45", 3.45},
      {"+1.05", 1.05},
      {"-0.47", -0.47},
      {"12", 12.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"1.5e3", 1500.0},
      {"2E-2", 0.02},
      {"1e+3", 1000.0},  // "+" is removed anywhere
      {"\u00A0-8.52\u00A0", -8.52},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1 2", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"-0.47%", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> in;
    if (c.text)
      in = *c.text;
    EXPECT_EQ(parse_decimal(in), c.value) << (c.text ? *c.text : "<none>");
  }
}

TEST(Numbers, ParseStrictDecimal) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"-1.5e3", -1500.0},   {"+187.5", 187.5},       {"+.5", 0.5},
      {"2.", 2.0},           {"1e+3", 1000.0},        {"+0", 0.0},
      {"+", std::nullopt},   {"++1", std::nullopt},   {"+-1", std::nullopt},
      {"-+1", std::nullopt}, {" 1", std::nullopt},  // no white space, unlike the page figures
      {"1 ", std::nullopt},  {"1,000", std::nullopt}, {"+inf", std::nullopt},
      {"nan", std::nullopt}, {"1e400", std::nullopt}, {"0x10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_strict_decimal(c.text), c.value) << c.text;
}

TEST(Numbers, PercentPattern) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12.34-0.47%", -0.47},  // the leftmost match, not "12.34"
      {"12.34+1.05%", 1.05},
      {"-0.96%", -0.96},
      {"3.45 -0.96 %", std::nullopt},  // the "%" must follow directly
      {"1%", std::nullopt},            // digits, a point and digits
      {"0.5% then -1.5%", 0.5},
      {"12.34.56%", 34.56},
      {"--1.20%", -1.20},
      {"+-1.20%", -1.20},
      {"상승 1.25%", 1.25},
      {"", std::nullopt},
      {"하락", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_percent(c.text), c.value) << c.text;
}

// A page may hold long runs of digits with no percent after them; each is looked at once, not
// once for every digit in it (which would keep a worker busy for hours).
TEST(Numbers, PercentSearchOverLongRunsOfDigits) {
  const std::string digits(1024 * 1024, '7');
  EXPECT_EQ(find_percent(digits), std::nullopt);
  EXPECT_EQ(find_percent(digits + " -1.25%"), -1.25);
  EXPECT_EQ(find_percent("1." + digits + " 2.5%"), 2.5);
  EXPECT_EQ(find_percent(digits + "." + digits + ".5%"), std::nullopt);  // too large a number
  EXPECT_EQ(find_percent("-" + digits + ".0.5%"), 0.5);
}

TEST(Numbers, RoundToTwoPlacesHalfToEven) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {187.444, 187.44}, {186.005, 186.0},  // stored just below the half
      {0.125, 0.12},     {0.375, 0.38},     // exact halves go to the even hundredth
      {2.675, 2.67},     {1.005, 1.0},     {2624.68, 2624.68},          {-0.125, -0.12},
      {1234.5, 1234.5},  {0.0, 0.0},       {2612.34 - -12.34, 2624.68}, {355.20 + 3.45, 358.65},
  };
  for (const auto& c : cases)
    EXPECT_EQ(round2(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quorvane
