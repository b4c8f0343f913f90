#pragma once

#include <string>
#include <vector>

namespace quorvane::test {

// One line of `xwininfo -tree`.
struct XWindow {
  std::string id;
  std::string name;  // WM_NAME; empty when it has none
  std::string wm_class;
};

// The windows that an `xwininfo -tree` or `-children` listing names.
std::vector<XWindow> windows_in(const std::string& xwininfo_tree);

// The display's top-level windows, as `xwininfo -root -children` lists them.
std::vector<XWindow> top_level_windows();

}  // namespace quorvane::test
