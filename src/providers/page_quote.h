#pragma once

#include "html/document.h"
#include "html/stream.h"
#include "net/charset.h"
#include "providers/quote.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// A page's body bytes (any character set) to a quote (or whatever else `rules` reads) by
// `rules`, which reads either an html::StreamPage or an html::TreeView of the elements `watches`
// find. One streaming pass reads the page, CP949 bytes as they are (its markup is ASCII) and any
// other set decoded first; a parsed Document reads it when that pass declines.
template <class Rules>
auto parse_quote_page(std::string_view body, std::span<const html::Watch> watches, Rules&& rules) {
  const std::string charset = detect_charset(body);
  if (charset == "CP949") {
    if (const auto page = html::StreamPage::scan(body, watches, charset))
      return rules(*page);
  }
  std::string text = decode_to_utf8(body, charset);
  if (charset != "CP949") {
    if (const auto page = html::StreamPage::scan(text, watches))
      return rules(*page);
  }
  const html::Document page(std::move(text));
  return rules(html::TreeView(page, watches));
}

}  // namespace quorvane
