#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane {

// A page figure as a whole number: every ",", "+", "▲" and "▼" removed, white space trimmed,
// then digits with an optional leading "-". Anything else (the empty text too) is nullopt.
std::optional<std::int64_t> parse_int(std::optional<std::string_view> text);

// A page figure as a decimal: the same removals and trim, then a decimal number with optional
// "-", fraction and exponent. Anything else (the empty text too) is nullopt.
std::optional<double> parse_decimal(std::optional<std::string_view> text);

// The leftmost signed percent "([-+]?\d+\.\d+)%" in `text`, as a number; nullopt when none.
std::optional<double> find_percent(std::string_view text);

// `x` rounded to two decimal places from its exact binary value, an exact half going to the
// even hundredth (186.005 -> 186.0 because it is stored just below the half; 0.125 -> 0.12).
double round2(double x);

// A strict decimal number ("-1.5e3", "+.5", "2."): one optional sign, no white space, no ",";
// infinities and NaN are nullopt.
std::optional<double> parse_strict_decimal(std::string_view s);

}  // namespace quorvane
