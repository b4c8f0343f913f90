/*
 * Turns the finance site's index page into a Quote. index_quote holds the rules as one template
 * that runs on an html::StreamPage or an html::TreeView, and it looks elements up by their
 * position in watches(). It needs a readable price, works the previous close back from the change,
 * and adds the volume if there is one. QuoteProviderIndex upper-cases the code, reads the page
 * through page_ and passes the body to parse_index_page.
 */
#include "providers/provider_index.h"

#include "html/selector.h"
#include "html/stream.h"
#include "markets/market_table.h"
#include "providers/numbers.h"
#include "providers/page_quote.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>

namespace quorvane {

namespace {

using html::Selector;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The change signed like the percent change; 0 when there is no percent.
double signed_change(double amount, std::optional<double> percent) {
  if (!percent)
    return 0;
  // The amount supplies the size and the percent the direction: 12.5 with -0.47 gives -12.5.
  return *percent < 0 ? -amount : amount;
}

// "#quant" as a whole number of thousands: at most one sign, then digits only (unlike parse_int,
// which drops every "+"). nullopt when the text is no such number or the volume would not fit
// 64 bits.
std::optional<std::int64_t> thousands_volume(std::string_view text) {
  const std::string s = remove_all(text, {","});
  std::string_view digits = s;
  // The sign is noted and taken off first, so v is never negative and -v cannot overflow.
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
    digits.remove_prefix(1);
  // from_chars would take a second "-" as the number's own sign.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
    return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The limit is tested before the multiplication, which could otherwise overflow: "431,250" gives
  // 431250000, while anything above 9223372036854775 is turned away.
  if (ec != std::errc() || ptr != digits.data() + digits.size() ||
      v > std::numeric_limits<std::int64_t>::max() / 1000)
    return std::nullopt;
  return (negative ? -v : v) * 1000;
}

}  // namespace

namespace {

// What the rules below look for, as indexes into index_page_watches().
enum IndexWatch : std::size_t {
  now_value,
  change_both,
  change_amount,
  change_value,
  change_rate,
  quant
};

// The order of the list must match IndexWatch, because the enumerators serve both as positions
// and, shifted, as mask bits. The selectors are static because the list keeps pointers to them for
// as long as the program runs.
const std::array<html::Watch, 6>& watches() {
  static const Selector now_sel("#now_value");
  static const Selector both_sel("#change_value_and_rate");
  static const Selector amount_sel("span:not(.blind)");
  static const Selector change_sel("#change_value");
  static const Selector rate_sel("#change_rate");
  static const Selector quant_sel("#quant");
  static const std::array<html::Watch, 6> list{{
      {&now_sel, true},
      {&both_sel, true},
      {&amount_sel, true, 1u << change_both},
      {&change_sel, true},
      {&rate_sel, true},
      {&quant_sel, true},
  }};
  return list;
}

template <class Page>
std::optional<Quote> index_quote(const Page& page) {
  const auto root = page.root();
  const auto now = page.select_one(root, now_value);
  if (!now)
    return std::nullopt;
  // Without a readable price there is no quote; the figures after it have fallbacks.
  const auto price = parse_decimal(page.trimmed_text(*now));
  if (!price)
    return std::nullopt;

  // Stays 0 when the page shows no change, and the previous close then equals the price rounded to
  // two places.
  double change = 0;
  // In this layout one element holds both figures: the amount is read from a span inside it that
  // is not ".blind", the percent from its whole text. When the element exists, "#change_value" and
  // "#change_rate" are not consulted, even if it yields nothing.
  if (const auto both = page.select_one(root, change_both)) {
    double amount = 0;
    if (const auto span = page.select_one(*both, change_amount))
      amount = parse_decimal(page.trimmed_text(*span)).value_or(0);
    change = signed_change(amount, find_percent(page.trimmed_text(*both)));
  } else {
    double amount = 0;
    if (const auto cv = page.select_one(root, change_value))
      amount = parse_decimal(page.trimmed_text(*cv)).value_or(0);
    // The percent gives the sign, so without this element the amount is dropped and the change
    // stays 0.
    if (const auto rate = page.select_one(root, change_rate))
      change = signed_change(amount, find_percent(page.trimmed_text(*rate)));
  }
  // A price of 2650.25 with a change of -12.5 gives 2662.75. The rounding removes the residue that
  // binary subtraction can leave.
  const double prev_close = round2(*price - change);

  // A missing or unreadable volume stays nullopt and does not cost the quote.
  std::optional<std::int64_t> volume;
  if (const auto q = page.select_one(root, quant))
    volume = thousands_volume(page.trimmed_text(*q));
  return Quote{*price, prev_close, volume};
}

}  // namespace

std::span<const html::Watch> index_page_watches() {
  return watches();
}

std::optional<Quote> extract_index_quote(const html::Document& page) {
  return index_quote(html::TreeView(page, watches()));
}

std::optional<Quote> extract_index_quote(const html::StreamPage& page) {
  return index_quote(page);
}

std::optional<Quote> parse_index_page(std::string_view body) {
  return parse_quote_page(body, watches(), [](const auto& page) { return index_quote(page); });
}

QuoteProviderIndex::QuoteProviderIndex(const NetSettings& settings)
    : page_(settings, "/sise/sise_index.naver") {}

std::optional<Quote> QuoteProviderIndex::get_quote(const std::string& code) {
  const std::string upper = ascii_upper(code);
  // The fetch and the parse both run inside the callable, so quote_or_nullopt handles a failure of
  // either under the same message.
  return quote_or_nullopt("Index sise_index parse failed: " + upper,
                          [&] { return parse_index_page(page_.read(upper)); });
}

std::string QuoteProviderIndex::get_name(const std::string& code) {
  // The table is asked for the upper-cased code, so "kospi" and "KOSPI" get the same name.
  const std::string upper = ascii_upper(code);
  const std::string_view name = market_display_name(upper);
  return name.empty() ? upper : std::string(name);
}

}  // namespace quorvane
