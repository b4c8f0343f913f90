/*
 * Each call builds a new Autostart for the running executable, keeping no state between calls.
 */
#include "platform/autostart.h"

#include "platform/env.h"

namespace quorvane::platform {

bool autostart_enabled() {
  return make_autostart(executable_path())->is_enabled();
}

void set_autostart(bool on) {
  make_autostart(executable_path())->set_enabled(on);
}

}  // namespace quorvane::platform
