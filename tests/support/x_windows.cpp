/*
 * Turns the text of xwininfo into window records by matching it line by line.
 */
#include "support/x_windows.h"

#include "support/process.h"

#include <regex>
#include <sstream>

namespace quorvane::test {

std::vector<XWindow> windows_in(const std::string& xwininfo_tree) {
  static const std::regex line(
      R"re(^\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)\s+\d+x\d+[+-].*$)re");
  std::vector<XWindow> out;
  std::istringstream in(xwininfo_tree);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // The whole line must match, which skips headings; an unnamed window leaves group 2 unmatched,
    // so its name is empty.
    if (std::regex_match(l, m, line))
      out.push_back({m[1], m[2], m[3]});
  }
  return out;
}

std::vector<XWindow> top_level_windows() {
  return windows_in(shell_output("xwininfo -root -children"));
}

}  // namespace quorvane::test
