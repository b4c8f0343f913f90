#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace quorvane::platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw std::filesystem::filesystem_error("cannot replace file", from, to,
                                            std::error_code(errno, std::generic_category()));
  }
}

const char* text_line_end() {
  return "\n";
}

}  // namespace quorvane::platform
