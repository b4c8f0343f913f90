#pragma once

#include "net/http_session.h"
#include "providers/quote.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The quote in a chart API answer. nullopt, quietly, when "result" is empty, the price is
// missing or the previous close is missing or 0. Throws when the body is not JSON, "chart",
// "result" or "meta" is missing, or a value has the wrong kind. Prices are rounded to two
// places; the volume drops any fraction.
// The answer's one-minute points ("timestamp" beside "close" of "indicators.quote[0]") give the
// quote's day_points, nulls passed over, and its extended price: the last point inside the
// "pre" or "post" period of "meta.currentTradingPeriod" (start included, end not), measured from
// "regularMarketPrice". Points that are missing or malformed give neither, never a failure.
std::optional<Quote> parse_chart(std::string_view body);

// US tickers from the chart API ("/v8/finance/chart/<ticker>").
class QuoteProviderUS final : public QuoteProvider {
 public:
  explicit QuoteProviderUS(const NetSettings& settings = net_settings());

  std::optional<Quote> get_quote(const std::string& code) override;
  // The request asks for the day's one-minute points with pre- and after-market ones.
  std::optional<Quote> get_extended_quote(const std::string& code) override;
  // The ticker in upper case; no network call.
  std::string get_name(const std::string& code) override;
  std::optional<HostHold> host_hold() const override { return session_.hold_for(chart_url_); }
  const char* class_name() const override { return "QuoteProviderUS"; }

 private:
  std::optional<Quote> fetch_(const std::string& code, const QueryParams& query);

  const std::string chart_url_;  // the ticker follows
  HttpSession session_;
};

}  // namespace quorvane
