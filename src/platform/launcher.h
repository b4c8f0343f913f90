#pragma once

#include <filesystem>
#include <string>

namespace quorvane::platform {

// Starts the swap of an update and does not wait for it: a process detached from this one (a new
// session on Linux; DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, hidden, on Windows) that waits
// 3 s, moves `new_path` over `exe_path` and starts `exe_path`. Throws std::runtime_error when the
// process cannot be started.
void start_swap(const std::filesystem::path& new_path, const std::filesystem::path& exe_path);

// The PowerShell command text of the Windows swap for two UTF-8 paths, each given as a
// single-quoted literal (a ' doubled) to calls that take paths literally, so that nothing in a
// path is expanded, run or matched as a wildcard.
std::string powershell_swap_command(const std::string& new_path, const std::string& exe_path);

// How the Windows swap starts PowerShell, before the command text: no profile that could change
// what the command does, no prompt that would wait for nobody, no window.
inline constexpr const char* POWERSHELL_SWAP_ARGUMENTS =
    "powershell -NoProfile -NonInteractive -WindowStyle Hidden -Command";

// `argument` quoted for a Windows command line so that CommandLineToArgvW (and the C runtime)
// reads it back as one argument, unchanged. UTF-8 in, UTF-8 out.
std::string windows_command_line_argument(const std::string& argument);

}  // namespace quorvane::platform
