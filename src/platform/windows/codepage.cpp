/*
 * Turns text in a legacy character set into UTF-8 by way of UTF-16, with the Windows conversion
 * calls. The set's name picks a code page; the text is then converted in one piece if it is valid
 * throughout, or else character by character, so that damaged bytes cost only themselves. An
 * unknown name gives false and leaves the output as it was.
 */
#include "platform/codepage.h"

#include <windows.h>

#include <cctype>
#include <string>

namespace quorvane::platform {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// The Windows code page of an iconv-style character set name; 0 when unknown.
UINT code_page_of(std::string name) {
  for (char& c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Entry {
    const char* name;
    UINT cp;
  };
  static const Entry table[] = {
      {"CP949", 949},         {"UHC", 949},          {"EUC-KR", 949},       {"WINDOWS-1252", 1252},
      {"CP1252", 1252},       {"ISO-8859-1", 28591}, {"SHIFT_JIS", 932},    {"CP932", 932},
      {"EUC-JP", 20932},      {"GB18030", 54936},    {"GBK", 936},          {"BIG5", 950},
      {"WINDOWS-1251", 1251}, {"KOI8-R", 20866},     {"ISO-8859-2", 28592},
  };
  for (const Entry& e : table) {
    if (name == e.name)
      return e.cp;
  }
  return 0;
}

void append_utf8(const wchar_t* w, int n, std::string& out) {
  if (n <= 0)
    return;
  // The first call only measures, the second fills a buffer of just that size; n counts UTF-16
  // units, so no terminating null is needed or written.
  int len = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string buf(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, n, buf.data(), len, nullptr, nullptr);
  out += buf;
}

}  // namespace

bool legacy_to_utf8(std::string_view bytes, const std::string& charset, std::string& out) {
  const UINT cp = code_page_of(charset);
  if (cp == 0)
    return false;
  out.clear();
  // Fast path: the whole body is valid in the code page.
  const int whole = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(),
                                        static_cast<int>(bytes.size()), nullptr, 0);
  // Zero is also the answer for invalid input, so empty input is told apart here and succeeds with
  // empty output.
  if (whole > 0 || bytes.empty()) {
    std::wstring w(static_cast<size_t>(whole), L'\0');
    MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        w.data(), whole);
    append_utf8(w.data(), whole, out);
    return true;
  }
  // Character by character: one or two bytes each; a byte that does not fit becomes U+FFFD.
  size_t i = 0;
  while (i < bytes.size()) {
    const int len =
        (i + 1 < bytes.size() && IsDBCSLeadByteEx(cp, static_cast<BYTE>(bytes[i]))) ? 2 : 1;
    wchar_t w[2];
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data() + i, len, w, 2);
    if (n > 0) {
      append_utf8(w, n, out);
      i += static_cast<size_t>(len);
    } else {
      out += REPLACEMENT;
      // Only one byte is skipped even when a pair failed: a lead byte followed by a newline that
      // completes no character gives U+FFFD, and the newline is then decoded by itself.
      ++i;
    }
  }
  return true;
}

}  // namespace quorvane::platform
