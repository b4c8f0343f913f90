#include "platform/apps_theme.h"

namespace quorvane::platform {

std::optional<bool> apps_use_light_theme() {
  return std::nullopt;  // the desktop portal answers, over the session bus
}

}  // namespace quorvane::platform
