/*
 * Supplies the Korean caption for starting the program at login.
 */
#include "gui/platform/autostart_label.h"

namespace quorvane::platform {

const char* autostart_label() {
  return "로그인 시 자동 실행";
}

}  // namespace quorvane::platform
