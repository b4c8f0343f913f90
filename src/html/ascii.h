#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The ASCII character classes and case folding of HTML: tag, attribute and selector names are
// compared without regard to the case of ASCII letters only, and white space is the five ASCII
// blanks, never a Unicode space.
namespace quorvane::html::ascii {

constexpr char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower(std::string s) {
  for (char& c : s)
    c = lower(c);
  return s;
}

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_alnum(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9');
}

// Space, tab, line feed, carriage return and form feed; a bit test, as the streaming pass asks
// this of nearly every byte of a tag.
constexpr bool is_blank(char c) {
  constexpr std::uint64_t BLANKS =
      (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r') | (1ull << '\f');
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((BLANKS >> u) & 1u) != 0;
}

// Whether `a` is `lower_b` (written in lower case) in any case.
constexpr bool equals_lower(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (lower(a[k]) != lower_b[k])
      return false;
  }
  return true;
}

// Whether two names are the same in any case.
constexpr bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (lower(a[k]) != lower(b[k]))
      return false;
  }
  return true;
}

}  // namespace quorvane::html::ascii
