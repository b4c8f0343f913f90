/*
 * Helpers for the Windows tests: Wine is recognised by an ntdll export that Windows lacks, and
 * strings pass between UTF-8 and UTF-16 by measuring first, then filling a buffer of that size.
 */
#pragma once

#include "support/wait.h"

#include <windows.h>

#include <string>

namespace quorvane::test {

// Whether this process runs under Wine rather than on Windows itself.
inline bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::string utf8(const std::wstring& w) {
  // The conversion call rejects a length of zero, so empty text returns early.
  if (w.empty())
    return {};
  // With an explicit length the count includes no terminator, and embedded nulls are converted
  // like other characters.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

inline std::wstring wide(const std::string& s) {
  if (s.empty())
    return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace quorvane::test
