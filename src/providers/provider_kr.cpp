#include "providers/provider_kr.h"

#include "html/selector.h"
#include "net/charset.h"
#include "providers/numbers.h"
#include "providers/source_settings.h"

namespace quorvane {

namespace {

using html::Element;
using html::Selector;

// The first figures-table cell of `block` holding both `label` and a value; the value's text.
// nullopt when no cell holds both.
std::optional<std::string> labelled_value(Element block, const Selector& label) {
  static const Selector cells("table.no_info td");
  static const Selector blind(".blind");
  for (Element cell : html::select_all(block, cells)) {
    if (!html::select_one(cell, label))
      continue;
    if (auto v = html::select_one(cell, blind))
      return v->text();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> extract_kr_price(std::optional<Element> block) {
  static const Selector price(".today .no_today .blind");
  if (!block)
    return std::nullopt;
  auto e = html::select_one(*block, price);
  if (!e)
    return std::nullopt;
  return parse_int(e->text());
}

std::optional<std::int64_t> extract_kr_prev_close(std::optional<Element> block) {
  static const Selector label("span.sptxt.sp_txt2");
  if (!block)
    return std::nullopt;
  auto text = labelled_value(*block, label);
  if (!text)
    return std::nullopt;
  return parse_int(*text);
}

std::int64_t extract_kr_volume(std::optional<Element> block) {
  static const Selector label("span.sptxt.sp_txt9");
  if (!block)
    return 0;
  auto text = labelled_value(*block, label);
  if (!text)
    return 0;
  return parse_int(*text).value_or(0);
}

std::optional<Quote> extract_kr_quote(const html::Document& page) {
  static const Selector krx_sel("#rate_info_krx");
  static const Selector nxt_sel("#rate_info_nxt");
  const auto krx = html::select_one(page.root(), krx_sel);
  const auto nxt = html::select_one(page.root(), nxt_sel);
  if (!krx && !nxt)
    return std::nullopt;

  std::optional<std::int64_t> price;
  bool nxt_in_use = false;
  if (nxt) {
    auto p = extract_kr_price(nxt);
    if (p && *p != 0) {
      price = p;
      nxt_in_use = true;
    }
  }
  if (!nxt_in_use)
    price = extract_kr_price(krx);
  if (!price)
    return std::nullopt;

  std::optional<std::int64_t> prev;
  if (nxt_in_use) {
    prev = extract_kr_prev_close(nxt);
    if (!prev || *prev == 0)
      prev = extract_kr_prev_close(krx);
  } else {
    prev = extract_kr_prev_close(krx);
  }
  if (!prev)
    return std::nullopt;

  const std::int64_t volume = extract_kr_volume(krx) + extract_kr_volume(nxt);
  return Quote{static_cast<double>(*price), static_cast<double>(*prev), volume};
}

std::optional<Quote> parse_kr_page(std::string_view body) {
  const html::Document page(decode_body(body));
  return extract_kr_quote(page);
}

QuoteProviderKR::QuoteProviderKR(const NetSettings& settings)
    : page_url_(join_url(settings.naver_url, "/item/sise.naver")),
      session_(
          SessionOptions{{{"User-Agent", SOURCE_USER_AGENT}, {"Referer", settings.naver_referer()}},
                         NAVER_TIMEOUT,
                         settings.ca_file,
                         PAGE_BODY_LIMIT,
                         QUOTE_REQUEST_LIMIT}) {}

std::optional<Quote> QuoteProviderKR::get_quote(const std::string& code) {
  return quote_or_nullopt("KR sise parse failed", [&] {
    const HttpResponse r = session_.get(page_url_, {{"code", code}});
    r.raise_for_status();
    return parse_kr_page(r.body);
  });
}

}  // namespace quorvane
