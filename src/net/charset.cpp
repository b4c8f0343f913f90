#include "net/charset.h"

#include "platform/codepage.h"
#include "util/utf8.h"

#include <uchardet/uchardet.h>

#include <memory>

namespace quorvane {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z')
      y = static_cast<char>(y - 32);
    if (x != y)
      return false;
  }
  return true;
}

}  // namespace

std::string detect_charset(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> det(
      uchardet_new(), &uchardet_delete);
  if (!det)
    return "UTF-8";
  uchardet_handle_data(det.get(), bytes.data(), bytes.size());
  uchardet_data_end(det.get());
  std::string name = uchardet_get_charset(det.get());
  if (name.empty() || iequals(name, "ASCII"))
    return "UTF-8";
  // Korean pages are named "UHC" or "EUC-KR"; CP949 is the superset that decodes both.
  if (iequals(name, "UHC") || iequals(name, "EUC-KR") || iequals(name, "CP949"))
    return "CP949";
  return name;
}

std::string decode_to_utf8(std::string_view bytes, const std::string& charset) {
  if (iequals(charset, "UTF-8") || iequals(charset, "UTF8"))
    return utf8::replace_invalid(bytes);
  std::string out;
  if (!platform::legacy_to_utf8(bytes, charset, out))
    return utf8::replace_invalid(bytes);
  return out;
}

std::string decode_body(std::string_view bytes) {
  return decode_to_utf8(bytes, detect_charset(bytes));
}

}  // namespace quorvane
