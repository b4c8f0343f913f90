/*
 * Judges from environment variables whether a display can be reached, and from Qt's platform name
 * whether windows are seen.
 */
#include "gui/platform/display.h"

#include <QGuiApplication>

#include <cstdlib>

namespace quorvane::platform {

bool display_available() {
  // A variable set to an empty string counts as unset.
  auto set = [](const char* n) {
    const char* v = std::getenv(n);
    return v != nullptr && *v != '\0';
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

bool display_visible() {
  const QString p = QGuiApplication::platformName();
  return p != "offscreen" && p != "minimal";
}

}  // namespace quorvane::platform
