#include "util/number_format.h"

#include <fmt/format.h>

#include <cmath>

namespace quorvane {

namespace {

// Inserts "," between groups of three digits of the integer part of a "%f" text.
std::string group(const std::string& plain) {
  size_t start = (!plain.empty() && plain[0] == '-') ? 1 : 0;
  size_t end = plain.find('.');
  if (end == std::string::npos)
    end = plain.size();
  for (size_t i = start; i < end; ++i) {
    if (plain[i] < '0' || plain[i] > '9')
      return plain;  // nan, inf
  }
  std::string out = plain.substr(0, start);
  const size_t digits = end - start;
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0)
      out += ',';
    out += plain[start + i];
  }
  out += plain.substr(end);
  return out;
}

std::string printf_fixed(double value, int decimals) {
  if (decimals < 0)
    decimals = 0;
  if (value == 0)
    value = 0.0;  // no "-0"
  return fmt::format("{:.{}f}", value, decimals);
}

}  // namespace

std::string format_fixed(double value, int decimals, bool grouped) {
  std::string text = printf_fixed(value, decimals);
  return grouped ? group(text) : text;
}

std::string format_whole(double value) {
  return format_fixed(std::isfinite(value) ? std::trunc(value) : value, 0, true);
}

std::string format_signed(double value, int decimals, bool grouped) {
  // A small negative value keeps its sign even when it rounds to zero ("-0.00").
  std::string text = format_fixed(value, decimals, grouped);
  return value < 0 ? text : "+" + text;
}

std::string format_count(std::int64_t value) {
  return group(fmt::format("{}", value));
}

}  // namespace quorvane
