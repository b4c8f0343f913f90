#include "platform/files.h"

#include <windows.h>

#include <system_error>

namespace quorvane::platform {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::filesystem::filesystem_error(
        "cannot replace file", from, to,
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

const char* text_line_end() {
  return "\r\n";
}

}  // namespace quorvane::platform
