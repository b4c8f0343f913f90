#include "platform/apps_theme.h"

#include <windows.h>

namespace quorvane::platform {

std::optional<bool> apps_use_light_theme() {
  DWORD value = 0;
  DWORD bytes = sizeof value;
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &bytes);
  if (status != ERROR_SUCCESS)
    return std::nullopt;  // no such value (older Windows) or not a number: no answer
  return value != 0;
}

}  // namespace quorvane::platform
