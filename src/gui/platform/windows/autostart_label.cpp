/*
 * Supplies the Korean caption for starting the program with Windows.
 */
#include "gui/platform/autostart_label.h"

namespace quorvane::platform {

const char* autostart_label() {
  return "Windows 시작 시 자동 실행";
}

}  // namespace quorvane::platform
