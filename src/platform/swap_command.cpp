#include "platform/launcher.h"

#include <cstddef>

namespace quorvane::platform {

namespace {

// PowerShell closes a single-quoted literal at ' and at the typographic quotes U+2018 to
// U+201B as well, and reads any of them written twice as that one character. So each is
// doubled; nothing else in a single-quoted literal is special ($, `, ").
std::string single_quoted(const std::string& text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'') {
      out += "''";
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string quote = text.substr(i, 3);
      out += quote + quote;
      i += 2;
    } else {
      out += text[i];
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string powershell_swap_command(const std::string& new_path, const std::string& exe_path) {
  // .NET calls only: they take a path as it is, where the cmdlets' -Path, -Destination and
  // -FilePath read [ ] * ? as wildcards (a folder "Quorvane [beta]" matches nothing, or starts
  // a neighbour). Copy over the program, not a move: Windows PowerShell's .NET cannot move
  // over an existing file.
  const std::string source = single_quoted(new_path);
  const std::string exe = single_quoted(exe_path);
  return "Start-Sleep 3; [IO.File]::Copy(" + source + ", " + exe + ", $true); [IO.File]::Delete(" +
         source + "); [void][Diagnostics.Process]::Start(" + exe + ")";
}

std::string windows_command_line_argument(const std::string& argument) {
  // The rules of CommandLineToArgvW: backslashes are literal except before a double quote,
  // where each must be doubled, and the quote itself escaped.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace quorvane::platform
