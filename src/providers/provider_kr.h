#pragma once

#include "html/document.h"
#include "html/stream.h"
#include "net/http_session.h"
#include "providers/finance_site.h"
#include "providers/quote.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// The figures of one venue block ("#rate_info_krx" or "#rate_info_nxt") of a stock page.
std::optional<std::int64_t> extract_kr_price(std::optional<html::Element> block);
std::optional<std::int64_t> extract_kr_prev_close(std::optional<html::Element> block);
std::int64_t extract_kr_volume(std::optional<html::Element> block);

// The quote on a parsed stock page: the NXT price when it shows one other than 0, else the KRX
// price; the previous close of the block that gave the price, falling back to KRX; the volumes
// of both venues summed. nullopt when no block, no price or no previous close is found.
std::optional<Quote> extract_kr_quote(const html::Document& page);
// The same from the elements a streaming pass kept for kr_page_watches().
std::optional<Quote> extract_kr_quote(const html::StreamPage& page);

// The selectors the stock page rules read, for a streaming pass.
std::span<const html::Watch> kr_page_watches();

// The stock page's body bytes (any character set) to a quote: read in one streaming pass, or
// from a parsed Document when that pass declines the page.
std::optional<Quote> parse_kr_page(std::string_view body);

// Longest stock name taken from a page, in characters; a longer header is cut there.
inline constexpr std::size_t MAX_KR_PAGE_NAME = 60;

// The stock's name on its page's body bytes (any character set): the text of the company header
// (".wrap_company h2"), or else the part of the page's title before " : " ("KODEX 200 : ...").
// Runs of white space and control characters become one blank, both ends trimmed, at most
// MAX_KR_PAGE_NAME characters of valid UTF-8. nullopt when neither gives a name.
std::optional<std::string> parse_kr_name(std::string_view body);

// Korean stocks from the finance site's stock page ("/item/sise.naver?code=...").
class QuoteProviderKR final : public QuoteProvider {
 public:
  explicit QuoteProviderKR(const NetSettings& settings = net_settings());

  std::optional<Quote> get_quote(const std::string& code) override;
  std::optional<HostHold> host_hold() const override { return page_.hold(); }
  // The name on the stock's page (parse_kr_name), or `code` when the page gives none: for codes
  // the ticker list does not know (ETFs, ETNs, new listings). Throws when the page cannot be
  // fetched.
  std::string get_name(const std::string& code) override;
  const char* class_name() const override { return "QuoteProviderKR"; }

 private:
  FinanceSitePage page_;
};

}  // namespace quorvane
