#pragma once

#include <optional>

namespace quorvane::platform {

// Whether the desktop asks applications for a light look: on Windows the current user's
// "AppsUseLightTheme" under HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize
// (1 light, 0 dark); nullopt where the value is missing or of another type, and on Linux,
// whose desktops answer over the session bus (the gui layer asks there).
std::optional<bool> apps_use_light_theme();

}  // namespace quorvane::platform
