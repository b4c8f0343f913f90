/*
 * Takes a display for granted on Windows, and judges visibility by Qt's platform name.
 */
#include "gui/platform/display.h"

#include <QGuiApplication>

namespace quorvane::platform {

bool display_available() {
  return true;
}

bool display_visible() {
  const QString p = QGuiApplication::platformName();
  return p != "offscreen" && p != "minimal";
}

}  // namespace quorvane::platform
