/*
 * Turns the Windows light or dark setting for apps into a DesktopScheme, unknown when there is no
 * answer.
 */
#include "gui/platform/desktop_scheme.h"

#include "platform/apps_theme.h"

namespace quorvane::platform {

DesktopScheme desktop_scheme() {
  const std::optional<bool> light = apps_use_light_theme();
  if (!light)
    return DesktopScheme::unknown;
  return *light ? DesktopScheme::light : DesktopScheme::dark;
}

}  // namespace quorvane::platform
