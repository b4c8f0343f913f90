#pragma once

namespace quorvane::platform {

// The settings window's label for the autostart switch, in the words of this desktop (UTF-8).
const char* autostart_label();

}  // namespace quorvane::platform
