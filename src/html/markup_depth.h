#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::html {

// An upper bound on the depth of the tree the HTML parser builds for `text` (the elements and
// the text node on the longest path from <html> down, <html> counted), found in one pass
// without building the tree. It never under-counts, whatever the markup: see markup_depth.cpp
// for how each rule of the parser is followed or over-counted. Counting stops as soon as the
// bound passes `limit`, so the answer is exact only up to limit + a few.
int markup_depth_bound(std::string_view text, int limit);

struct MarkupBounds {
  int depth;               // as markup_depth_bound
  std::size_t attributes;  // the most attributes one tag can have; 0 when `depth` is over
};
// Both bounds in one pass.
MarkupBounds markup_bounds(std::string_view text, int depth_limit);

}  // namespace quorvane::html
