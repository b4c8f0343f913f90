/*
 * Scans the text once, tracking how many brackets are open outside strings, and throws at the
 * first one past the limit.
 */
#include "util/json_nesting.h"

#include <stdexcept>
#include <string>

namespace quorvane {

void check_json_nesting(std::string_view bytes, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      // Skipping the byte after a backslash keeps an escaped quote from ending the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit)
        throw std::runtime_error("nested deeper than " + std::to_string(limit) + " levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

}  // namespace quorvane
