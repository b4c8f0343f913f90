/*
 * Turns page text into numbers and rounds doubles to hundredths. parse_int and parse_decimal first
 * strip page marks with clean_figure, while find_percent searches inside longer text and hands its
 * match to parse_strict_decimal. The parsers check the shape by hand before std::from_chars
 * converts, and text that fails either step comes back as nullopt.
 */
#include "providers/numbers.h"

#include "util/text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace quorvane {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string clean_figure(std::string_view text) {
  // Marks go before the trim, so a blank that stood behind one is trimmed too: "▲ 1,200" becomes "
  // 1200" and then "1200".
  const std::string removed = remove_all(text, {",", "+", "\u25B2", "\u25BC"});
  return std::string(strip_space(removed));
}

}  // namespace

std::optional<std::int64_t> parse_int(std::optional<std::string_view> text) {
  if (!text)
    return std::nullopt;
  const std::string s = clean_figure(*text);
  size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  // Empty text or a lone "-" has no digits to read.
  if (i == s.size())
    return std::nullopt;
  for (size_t k = i; k < s.size(); ++k) {
    if (!is_digit(s[k]))
      return std::nullopt;
  }
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The text is all digits by now, so what fails here is a value outside 64 bits.
  if (ec != std::errc() || ptr != s.data() + s.size())
    return std::nullopt;
  return v;
}

std::optional<double> parse_strict_decimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+'))
    ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i]))
    ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i]))
      ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "2." and ".5" pass, "." and "-" do not.
  if (int_digits + frac_digits == 0)
    return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
      ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i]))
      ++i, ++exp_digits;
    if (exp_digits == 0)
      return std::nullopt;
  }
  if (i != s.size())
    return std::nullopt;
  // s is not empty here, because a digit was found above.
  if (s[0] == '+')
    s.remove_prefix(1);  // from_chars reads no "+"
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for a double, such as "1e999", has the right shape but ends here.
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<double> parse_decimal(std::optional<std::string_view> text) {
  if (!text)
    return std::nullopt;
  return parse_strict_decimal(clean_figure(*text));
}

std::optional<double> find_percent(std::string_view t) {
  for (size_t start = 0; start < t.size(); ++start) {
    size_t i = start;
    if (t[i] == '-' || t[i] == '+')
      ++i;
    const size_t int_begin = i;
    while (i < t.size() && is_digit(t[i]))
      ++i;
    if (i == int_begin)
      continue;
    // A start later in this run of digits ends the run at the same place, so it fails the same
    // way: the next start to try is the run's end (this keeps the search linear).
    const size_t run_end = i;
    if (i >= t.size() || t[i] != '.') {
      start = run_end - 1;
      continue;
    }
    ++i;
    const size_t frac_begin = i;
    while (i < t.size() && is_digit(t[i]))
      ++i;
    // In "1.2.3%" the try at "1" stops at the second point; the search resumes at the first point
    // and then finds "2.3".
    if (i == frac_begin || i >= t.size() || t[i] != '%') {
      start = run_end - 1;
      continue;
    }
    return parse_strict_decimal(t.substr(start, i - start));
  }
  return std::nullopt;
}

double round2(double x) {
  if (!std::isfinite(x))
    return x;
  // to_chars with a precision prints the exact binary value rounded half to even.
  char buf[400];
  // The largest double takes 309 digits, a sign, a point and two decimals, which fit in buf.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  if (ec != std::errc())
    return x;
  double out = x;
  std::from_chars(buf, end, out);
  return out;
}

}  // namespace quorvane
