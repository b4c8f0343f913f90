#pragma once

#include "presentation/palette.h"

namespace quorvane::platform {

// Whether the desktop prefers light or dark applications, for "시스템 설정": on Windows the
// "AppsUseLightTheme" value, on Linux the desktop portal's "color-scheme" read over the session
// bus. Unknown when neither answers. UI thread; a portal that does not answer within a second
// counts as no answer.
DesktopScheme desktop_scheme();

}  // namespace quorvane::platform
