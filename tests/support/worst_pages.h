#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::test {

// Pages made to find the worst case of the page readers: a real-size stock page (CP949) with
// one pattern repeated until the page has the size asked for. A reader whose time grows faster
// than the page, or whose stack grows with it, shows it on these.
struct WorstPattern {
  std::string name;
  // The page of about `bytes` bytes.
  std::string (*page)(std::size_t bytes);
};

const std::vector<WorstPattern>& worst_patterns();

}  // namespace quorvane::test
