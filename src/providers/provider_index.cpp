#include "providers/provider_index.h"

#include "html/selector.h"
#include "net/charset.h"
#include "providers/numbers.h"
#include "providers/source_settings.h"
#include "util/text.h"

#include <algorithm>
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
  return *percent < 0 ? -amount : amount;
}

// "#quant" as a whole number of thousands: at most one sign, then digits only (unlike parse_int,
// which drops every "+"). nullopt when the text is no such number or the volume would not fit
// 64 bits.
std::optional<std::int64_t> thousands_volume(std::string_view text) {
  const std::string s = remove_all(text, {","});
  std::string_view digits = s;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
    digits.remove_prefix(1);
  // from_chars would take a second "-" as the number's own sign.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
    return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size() ||
      v > std::numeric_limits<std::int64_t>::max() / 1000)
    return std::nullopt;
  return (negative ? -v : v) * 1000;
}

}  // namespace

std::optional<Quote> extract_index_quote(const html::Document& page) {
  static const Selector now_sel("#now_value");
  static const Selector both_sel("#change_value_and_rate");
  static const Selector amount_sel("span:not(.blind)");
  static const Selector change_sel("#change_value");
  static const Selector rate_sel("#change_rate");
  static const Selector quant_sel("#quant");
  const html::Element root = page.root();

  const auto now = html::select_one(root, now_sel);
  if (!now)
    return std::nullopt;
  const auto price = parse_decimal(now->trimmed_text());
  if (!price)
    return std::nullopt;

  double change = 0;
  if (const auto both = html::select_one(root, both_sel)) {
    double amount = 0;
    if (const auto span = html::select_one(*both, amount_sel))
      amount = parse_decimal(span->trimmed_text()).value_or(0);
    change = signed_change(amount, find_percent(both->trimmed_text()));
  } else {
    double amount = 0;
    if (const auto cv = html::select_one(root, change_sel))
      amount = parse_decimal(cv->trimmed_text()).value_or(0);
    if (const auto rate = html::select_one(root, rate_sel))
      change = signed_change(amount, find_percent(rate->trimmed_text()));
  }
  const double prev_close = round2(*price - change);

  std::optional<std::int64_t> volume;
  if (const auto quant = html::select_one(root, quant_sel))
    volume = thousands_volume(quant->trimmed_text());
  return Quote{*price, prev_close, volume};
}

std::optional<Quote> parse_index_page(std::string_view body) {
  const html::Document page(decode_body(body));
  return extract_index_quote(page);
}

QuoteProviderIndex::QuoteProviderIndex(const NetSettings& settings)
    : page_url_(join_url(settings.naver_url, "/sise/sise_index.naver")),
      session_(
          SessionOptions{{{"User-Agent", SOURCE_USER_AGENT}, {"Referer", settings.naver_referer()}},
                         NAVER_TIMEOUT,
                         settings.ca_file,
                         PAGE_BODY_LIMIT,
                         QUOTE_REQUEST_LIMIT}) {}

std::optional<Quote> QuoteProviderIndex::get_quote(const std::string& code) {
  const std::string upper = ascii_upper(code);
  return quote_or_nullopt("Index sise_index parse failed: " + upper, [&] {
    const HttpResponse r = session_.get(page_url_, {{"code", upper}});
    r.raise_for_status();
    return parse_index_page(r.body);
  });
}

std::string QuoteProviderIndex::get_name(const std::string& code) {
  const std::string upper = ascii_upper(code);
  auto it = INDEX_NAMES.find(upper);
  return it != INDEX_NAMES.end() ? it->second : upper;
}

}  // namespace quorvane
