/*
 * Turns a stock page into a Quote or a stock name. The rules are templates that run on an
 * html::StreamPage or an html::TreeView and find elements by their position in watches() or
 * name_watches(). kr_quote chooses the venue block that supplies the price, takes a previous close
 * to go with it and adds up the volumes; kr_name tries the company header, then the title. In
 * QuoteProviderKR, get_quote and get_name each read the page through page_ and parse it on their
 * own.
 */
#include "providers/provider_kr.h"

#include "html/selector.h"
#include "html/stream.h"
#include "providers/numbers.h"
#include "providers/page_quote.h"
#include "util/utf8.h"

#include <array>
#include <string>

namespace quorvane {

namespace {

using html::Element;
using html::Selector;

// What the rules below look for, as indexes into kr_page_watches().
enum KrWatch : std::size_t {
  krx_block,
  nxt_block,
  block_price,
  figure_cell,
  prev_label,
  volume_label,
  cell_value
};

// Bits 0 and 1, so the mask is 3: a watch that carries it is looked for inside either venue block.
constexpr std::uint32_t in_block = (1u << krx_block) | (1u << nxt_block);

// The order must match KrWatch, because the enumerators are used as positions here and as mask
// bits. The nesting has three levels: venue block, figures cell, then label or value within the
// cell. Only price and blind keep text, since theirs are the only texts the rules read; a rule
// that reads another element's text needs that flag set as well.
const std::array<html::Watch, 7>& watches() {
  static const Selector krx("#rate_info_krx");
  static const Selector nxt("#rate_info_nxt");
  static const Selector price(".today .no_today .blind");
  static const Selector cells("table.no_info td");
  static const Selector prev("span.sptxt.sp_txt2");
  static const Selector volume("span.sptxt.sp_txt9");
  static const Selector blind(".blind");
  static const std::array<html::Watch, 7> list{{
      {&krx},
      {&nxt},
      {&price, true, in_block},
      {&cells, false, in_block},
      {&prev, false, 1u << figure_cell},
      {&volume, false, 1u << figure_cell},
      {&blind, true, 1u << figure_cell},
  }};
  return list;
}

// The first figures-table cell of `block` holding both the label and a value; the value's text.
// nullopt when no cell holds both.
template <class Page>
std::optional<std::string> labelled_value(const Page& page, typename Page::Node block,
                                          KrWatch label) {
  for (const auto& cell : page.select_all(block, figure_cell)) {
    if (!page.select_one(cell, label))
      continue;
    // A cell with the label but no value does not end the search; a later cell may hold both.
    if (auto v = page.select_one(cell, cell_value))
      return page.text(*v);
  }
  return std::nullopt;
}

template <class Page>
std::optional<std::int64_t> price_of(const Page& page,
                                     const std::optional<typename Page::Node>& block) {
  if (!block)
    return std::nullopt;
  auto e = page.select_one(*block, block_price);
  if (!e)
    return std::nullopt;
  // The text needs no trimming here, since parse_int strips commas and outer white space itself:
  // "71,200" gives 71200.
  return parse_int(page.text(*e));
}

template <class Page>
std::optional<std::int64_t> prev_close_of(const Page& page,
                                          const std::optional<typename Page::Node>& block) {
  if (!block)
    return std::nullopt;
  auto text = labelled_value(page, *block, prev_label);
  if (!text)
    return std::nullopt;
  return parse_int(*text);
}

// Gives 0 where price_of and prev_close_of give nullopt, so a venue that is absent or shows no
// readable volume adds nothing to the sum in kr_quote and does not cost the quote.
template <class Page>
std::int64_t volume_of(const Page& page, const std::optional<typename Page::Node>& block) {
  if (!block)
    return 0;
  auto text = labelled_value(page, *block, volume_label);
  if (!text)
    return 0;
  return parse_int(*text).value_or(0);
}

template <class Page>
std::optional<Quote> kr_quote(const Page& page) {
  const auto krx = page.select_one(page.root(), krx_block);
  const auto nxt = page.select_one(page.root(), nxt_block);
  if (!krx && !nxt)
    return std::nullopt;

  std::optional<std::int64_t> price;
  bool nxt_in_use = false;
  if (nxt) {
    auto p = price_of(page, nxt);
    // An NXT block can be present without a usable price; nxt_in_use records whether it gave one,
    // and the choice of previous close below depends on that.
    if (p && *p != 0) {
      price = p;
      nxt_in_use = true;
    }
  }
  // price_of takes an absent block, so a page with no KRX block simply ends at the next check.
  if (!nxt_in_use)
    price = price_of(page, krx);
  if (!price)
    return std::nullopt;

  std::optional<std::int64_t> prev;
  if (nxt_in_use) {
    prev = prev_close_of(page, nxt);
    // The fallback works in one direction. With an NXT price of 71,500, an NXT previous close of 0
    // and a KRX one of 71,000, the quote gets 71000; when KRX gave the price, the NXT previous
    // close is never looked at.
    if (!prev || *prev == 0)
      prev = prev_close_of(page, krx);
  } else {
    prev = prev_close_of(page, krx);
  }
  if (!prev)
    return std::nullopt;

  // Both venues count, whichever one gave the price: 1,200,000 and 300,000 make 1500000.
  const std::int64_t volume = volume_of(page, krx) + volume_of(page, nxt);
  // A double holds whole numbers exactly up to 2^53, so the casts lose nothing for figures below
  // that.
  return Quote{static_cast<double>(*price), static_cast<double>(*prev), volume};
}

// What the name rules look for, as indexes into name_watches().
enum NameWatch : std::size_t { company_header, page_title };

// Neither watch has a mask, so both are looked for from the root. The order must match NameWatch.
const std::array<html::Watch, 2>& name_watches() {
  static const Selector header(".wrap_company h2");
  static const Selector title("title");
  static const std::array<html::Watch, 2> list{{{&header, true}, {&title, true}}};
  return list;
}

// Counts control characters, no-break spaces, the zero-width space and the byte order mark as
// blank, so a header made up of these alone tidies to an empty name and kr_name moves on to the
// title.
bool is_blank(char32_t c) {
  return c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// `text` with every run of white space and control characters one blank, none at the ends, cut
// after MAX_KR_PAGE_NAME characters; bytes that are not UTF-8 become U+FFFD first.
std::string tidy_name(std::string_view text) {
  const std::string valid = utf8::replace_invalid(text);
  std::string out;
  std::size_t chars = 0;
  bool pending_blank = false;
  std::string_view rest = valid;
  while (!rest.empty() && chars < MAX_KR_PAGE_NAME) {
    const auto cp = utf8::decode_first(rest);  // always valid after replace_invalid
    // The fallback length of 1 keeps the loop moving forward even if nothing could be decoded.
    const std::size_t len = cp ? cp->length : 1;
    if (!cp || is_blank(cp->value)) {
      // A run of blanks is only noted here and written as one blank when the next visible
      // character arrives. Blanks before the first character are dropped, and so is a run still
      // pending when the text ends: "  A \t B " gives "A B".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) {
        out += ' ';
        // The written blank uses up one of the MAX_KR_PAGE_NAME places, so the limit is tested
        // again before the character is added.
        ++chars;
        pending_blank = false;
        if (chars == MAX_KR_PAGE_NAME)
          break;
      }
      out.append(rest.substr(0, len));
      // Counts code points, not bytes: a Hangul syllable takes three bytes in out but one place
      // here, and the cut never splits a character.
      ++chars;
    }
    rest.remove_prefix(len);
  }
  return out;
}

template <class Page>
std::optional<std::string> kr_name(const Page& page) {
  if (const auto header = page.select_one(page.root(), company_header)) {
    std::string name = tidy_name(page.text(*header));
    // A header that is present but blank does not count as a name; the title is tried next.
    if (!name.empty())
      return name;
  }
  if (const auto title = page.select_one(page.root(), page_title)) {
    const std::string text = page.text(*title);
    // The first separator decides, so "A : B : C" gives "A". A title without one gives no name,
    // since nothing marks where the name would end.
    const std::size_t sep = text.find(" : ");
    if (sep != std::string::npos) {
      std::string name = tidy_name(std::string_view(text).substr(0, sep));
      if (!name.empty())
        return name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_kr_name(std::string_view body) {
  return parse_quote_page(body, name_watches(), [](const auto& page) { return kr_name(page); });
}

std::span<const html::Watch> kr_page_watches() {
  return watches();
}

std::optional<std::int64_t> extract_kr_price(std::optional<Element> block) {
  if (!block)
    return std::nullopt;
  // The view is built on the block alone, so the page rule can be run on one venue block without
  // the rest of the page.
  return price_of(html::TreeView(*block, watches()), block);
}

std::optional<std::int64_t> extract_kr_prev_close(std::optional<Element> block) {
  if (!block)
    return std::nullopt;
  return prev_close_of(html::TreeView(*block, watches()), block);
}

std::int64_t extract_kr_volume(std::optional<Element> block) {
  if (!block)
    return 0;
  return volume_of(html::TreeView(*block, watches()), block);
}

std::optional<Quote> extract_kr_quote(const html::Document& page) {
  return kr_quote(html::TreeView(page, watches()));
}

std::optional<Quote> extract_kr_quote(const html::StreamPage& page) {
  return kr_quote(page);
}

std::optional<Quote> parse_kr_page(std::string_view body) {
  return parse_quote_page(body, watches(), [](const auto& page) { return kr_quote(page); });
}

QuoteProviderKR::QuoteProviderKR(const NetSettings& settings)
    : page_(settings, "/item/sise.naver") {}

std::optional<Quote> QuoteProviderKR::get_quote(const std::string& code) {
  return quote_or_nullopt("KR sise parse failed", [&] { return parse_kr_page(page_.read(code)); });
}

std::string QuoteProviderKR::get_name(const std::string& code) {
  // The read is not wrapped in quote_or_nullopt as in get_quote, so its exceptions reach the
  // caller; value_or covers only a page that was read but gave no name.
  return parse_kr_name(page_.read(code)).value_or(code);
}

}  // namespace quorvane
