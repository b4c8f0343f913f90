#pragma once

namespace quorvane::platform {

// Whether the windowing toolkit can reach a display at all (checked before it starts).
bool display_available();

// Whether windows shown now would reach a user's screen (not an offscreen test platform).
bool display_visible();

}  // namespace quorvane::platform
