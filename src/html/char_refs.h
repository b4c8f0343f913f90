#pragma once

#include <string>
#include <string_view>

namespace quorvane::html::stream {

// Appends `raw` to `out` with character references decoded (when `refs`) and line breaks
// normalized as the parser does. False for text the parser would change in ways not followed
// here.
bool decode_text(std::string_view raw, bool refs, std::string& out);

}  // namespace quorvane::html::stream
