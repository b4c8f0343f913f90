#pragma once

#include <string_view>

namespace quorvane {

// Deeper nesting than any file or answer the program reads needs. Beyond it the JSON library's
// copies, comparisons and dumps recurse once per level, and a hostile text could overflow the
// stack of the thread that reads it.
inline constexpr int MAX_JSON_NESTING = 64;

// Throws std::runtime_error when the arrays and objects of the JSON text `bytes` (counted outside
// strings) nest deeper than `limit`. Says nothing about whether the text is valid JSON.
void check_json_nesting(std::string_view bytes, int limit = MAX_JSON_NESTING);

}  // namespace quorvane
