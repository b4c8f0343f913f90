#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// Number texts of the price rows and alerts. Groups of three digits are separated by ",";
// -0.0 is written as zero. NaN and infinities are written as "nan" and "inf".

// `value` with exactly `decimals` decimals: format_fixed(2580.123, 2, true) == "2,580.12".
std::string format_fixed(double value, int decimals, bool grouped = true);

// The whole-number part of `value`, cut toward zero, grouped: format_whole(71050.9) == "71,050".
std::string format_whole(double value);

// Always signed: "+" before zero and positive values, the minus sign of negative ones, also
// when they round to zero ("-0.00"):
// format_signed(1.5, 2) == "+1.50", format_signed(-2.65, 2) == "-2.65".
std::string format_signed(double value, int decimals, bool grouped = true);

// A whole count, exact over the full 64-bit range, grouped: format_count(12345678) ==
// "12,345,678".
std::string format_count(std::int64_t value);

}  // namespace quorvane
