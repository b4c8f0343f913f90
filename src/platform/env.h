#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {

// The value of an environment variable as a path; nullopt when it is not set at all.
std::optional<std::filesystem::path> env_path(const char* name);

// The value of an environment variable as UTF-8 text; nullopt when it is not set at all.
std::optional<std::string> env_text(const char* name);

// The user's home folder (HOME, or the password database; USERPROFILE on Windows).
std::filesystem::path home_dir();

// The full path of the running executable; throws std::filesystem::filesystem_error when the
// system cannot tell.
std::filesystem::path executable_path();

// The folder that holds the running executable.
std::filesystem::path executable_dir();

// Whether the process's standard output is a terminal (not a file or a pipe).
bool stdout_is_terminal();

// The program's command-line arguments as UTF-8 text, the program's name first. On Windows they
// are read from the wide command line: `argv` holds them in the ANSI code page there, which has
// no room for most Hangul.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Lets a console show the UTF-8 text the program writes to it (on Windows, the console's output
// code page; nothing to do elsewhere).
void use_utf8_console();

}  // namespace quorvane::platform
