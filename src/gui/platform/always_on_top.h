#pragma once

class QWidget;

namespace quorvane::platform {

// Puts a top-level window above all others, or back into ordinary stacking, without
// re-creating it (changing Qt's window flags on a shown window re-creates it and flickers).
// Returns false where the desktop offers no way to do it (offscreen, no native window).
bool set_always_on_top(QWidget* window, bool on);

}  // namespace quorvane::platform
