#pragma once

#include "html/document.h"
#include "html/stream.h"
#include "net/http_session.h"
#include "providers/finance_site.h"
#include "providers/quote.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// The quote on a parsed index page (either layout): the current value as shown, the previous
// close from the change signed like the percent change (rounded to two places), and "#quant"
// times 1000 as volume when it reads as a whole number. nullopt when the value is missing.
std::optional<Quote> extract_index_quote(const html::Document& page);
// The same from the elements a streaming pass kept for index_page_watches().
std::optional<Quote> extract_index_quote(const html::StreamPage& page);

// The selectors the index page rules read, for a streaming pass.
std::span<const html::Watch> index_page_watches();

// The index page's body bytes (any character set) to a quote: read in one streaming pass, or
// from a parsed Document when that pass declines the page.
std::optional<Quote> parse_index_page(std::string_view body);

// Korean indices from the finance site's index page ("/sise/sise_index.naver?code=...").
class QuoteProviderIndex final : public QuoteProvider {
 public:
  explicit QuoteProviderIndex(const NetSettings& settings = net_settings());

  std::optional<Quote> get_quote(const std::string& code) override;
  // The Korean display name of the upper-cased code (the market table's), or the upper-cased
  // code itself.
  std::string get_name(const std::string& code) override;
  std::optional<HostHold> host_hold() const override { return page_.hold(); }
  const char* class_name() const override { return "QuoteProviderIndex"; }

 private:
  FinanceSitePage page_;
};

}  // namespace quorvane
