#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane {

// `s` (UTF-8) without white space at either end, Unicode white space included (no-break space,
// ideographic space, line separators). A byte that is not valid UTF-8 is never white space.
std::string_view strip_space(std::string_view s);

// `s` with ASCII letters in upper case; other bytes unchanged.
std::string ascii_upper(std::string_view s);

// Whether `url` starts with `scheme` and ':', the scheme compared without regard to ASCII case
// as URL schemes are ("HTTPS://host" has the scheme "https").
bool has_scheme(std::string_view url, std::string_view scheme);

// The columns `s` (UTF-8) takes in a terminal: two for wide East Asian characters (Hangul
// syllables and jamo, CJK ideographs, full-width forms), none for combining marks and
// zero-width characters, one for everything else (a byte that is not valid UTF-8 included).
std::size_t display_width(std::string_view s);

// `s` with every occurrence of each of `needles` removed.
std::string remove_all(std::string_view s, std::initializer_list<std::string_view> needles);

}  // namespace quorvane
