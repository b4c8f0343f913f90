/*
 * Moves a window into or out of the topmost group without changing its position, size or
 * activation; false when there is no window or the call fails.
 */
#include "gui/platform/always_on_top.h"

#include <QWidget>

#include <windows.h>

namespace quorvane::platform {

bool set_always_on_top(QWidget* window, bool on) {
  if (window == nullptr)
    return false;
  HWND hwnd = reinterpret_cast<HWND>(window->winId());
  if (hwnd == nullptr)
    return false;
  return SetWindowPos(hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER) != 0;
}

}  // namespace quorvane::platform
