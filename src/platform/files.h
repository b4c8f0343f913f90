#pragma once

#include <filesystem>

namespace quorvane::platform {

// Atomically replaces `to` with `from` (both in the same folder); throws std::filesystem_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The platform's text line end: "\n", or "\r\n" on Windows.
const char* text_line_end();

}  // namespace quorvane::platform
