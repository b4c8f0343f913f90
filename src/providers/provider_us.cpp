#include "providers/provider_us.h"

#include "providers/numbers.h"
#include "providers/source_settings.h"
#include "util/json_nesting.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quorvane {

namespace {

using nlohmann::json;

// A member of `obj`, or nullptr when it is missing or null.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null())
    return nullptr;
  return &*it;
}

double to_decimal(const json& v, const char* key) {
  if (v.is_number())
    return v.get<double>();
  if (v.is_string()) {
    if (auto d = parse_strict_decimal(strip_space(v.get_ref<const std::string&>())))
      return *d;
  }
  throw std::runtime_error(std::string("\"") + key + "\" is not a number: " + v.dump());
}

std::int64_t to_volume(const json* v) {
  if (v == nullptr)
    return 0;
  if (v->is_number_integer() && !v->is_number_unsigned())
    return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  } else if (v->is_number_float()) {
    const double d = std::trunc(v->get<double>());
    if (d >= -9.2e18 && d <= 9.2e18)
      return static_cast<std::int64_t>(d);
  }
  throw std::runtime_error("\"regularMarketVolume\" is not a whole number: " + v->dump());
}

bool is_empty_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return true;
    case json::value_t::array:
    case json::value_t::object:
      return v.empty();
    case json::value_t::string:
      return v.get_ref<const std::string&>().empty();
    case json::value_t::boolean:
      return !v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.get<double>() == 0;
    default:
      return false;
  }
}

// A whole number of seconds, or nullopt for anything else.
std::optional<std::int64_t> epoch_seconds(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned())
    return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// One period of "currentTradingPeriod", [start, end): a minute stamped at its end belongs to the
// next period (the answers stamp each one-minute point with the minute's start, and the regular
// session's first minute starts exactly where the pre-market ends).
struct Period {
  std::int64_t start = 0;
  std::int64_t end = 0;

  bool holds(std::int64_t t) const { return start <= t && t < end; }
};

std::optional<Period> period_of(const json& periods, const char* key) {
  const auto it = periods.find(key);
  if (it == periods.end() || !it->is_object())
    return std::nullopt;
  const auto start = it->find("start");
  const auto end = it->find("end");
  if (start == it->end() || end == it->end())
    return std::nullopt;
  const auto s = epoch_seconds(*start);
  const auto e = epoch_seconds(*end);
  if (!s || !e || *s >= *e)
    return std::nullopt;
  return Period{*s, *e};
}

// The array at `key` of `obj`, or nullptr.
const json* array_member(const json& obj, const char* key) {
  if (!obj.is_object())
    return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? &*it : nullptr;
}

// The day's one-minute points of a chart answer's result, and the extended-hours price in them,
// added to `quote`. Whatever is missing or of the wrong kind is passed over: these never fail a
// quote. One walk back from the last point, which stops once both are found.
void add_day_points(const json& result, const json& meta, Quote& quote) {
  const json* stamps = array_member(result, "timestamp");
  const auto indicators = result.find("indicators");  // result is an object: it has "meta"
  const json* quotes = indicators != result.end() ? array_member(*indicators, "quote") : nullptr;
  const json* closes = quotes && !quotes->empty() ? array_member((*quotes)[0], "close") : nullptr;
  if (stamps == nullptr || closes == nullptr)
    return;

  std::optional<Period> pre, post;
  if (const auto it = meta.find("currentTradingPeriod"); it != meta.end() && it->is_object()) {
    pre = period_of(*it, "pre");
    post = period_of(*it, "post");
  }
  // The change is measured from the regular price; there is none to measure from 0.
  const bool want_extended = (pre || post) && quote.price != 0 && std::isfinite(quote.price);

  const std::size_t n = std::min(stamps->size(), closes->size());
  std::vector<ChartPoint> latest;  // newest first
  latest.reserve(std::min(n, Quote::MAX_DAY_POINTS));
  std::optional<ChartPoint> extended_point;
  std::optional<ExtendedSession> extended_session;
  for (std::size_t i = n; i-- > 0;) {
    const bool points_full = latest.size() >= Quote::MAX_DAY_POINTS;
    if (points_full && (extended_point || !want_extended))
      break;
    const json& c = (*closes)[i];
    if (!c.is_number())
      continue;  // null: no trade that minute
    const double close = c.get<double>();
    const auto t = epoch_seconds((*stamps)[i]);
    if (!t || !std::isfinite(close))
      continue;
    const ChartPoint point{*t, round2(close)};
    if (!points_full)
      latest.push_back(point);
    if (want_extended && !extended_point) {
      if (pre && pre->holds(*t))
        extended_session = ExtendedSession::pre;
      else if (post && post->holds(*t))
        extended_session = ExtendedSession::post;
      if (extended_session)
        extended_point = point;
    }
  }
  quote.day_points.assign(latest.rbegin(), latest.rend());

  if (extended_point) {
    const double change = extended_point->close - quote.price;
    const double pct = change / quote.price * 100;
    if (std::isfinite(change) && std::isfinite(pct))
      quote.extended =
          ExtendedPrice{extended_point->close, round2(change), round2(pct), *extended_session};
  }
}

}  // namespace

std::optional<Quote> parse_chart(std::string_view body) {
  check_json_nesting(body);            // its values may be copied and dumped into messages
  const json doc = json::parse(body);  // throws for a body that is not JSON
  const json& result = doc.at("chart").at("result");
  if (is_empty_value(result))
    return std::nullopt;
  if (!result.is_array())
    throw std::runtime_error("\"result\" is not an array: " + result.dump());
  const json& meta = result.at(0).at("meta");
  if (!meta.is_object())
    throw std::runtime_error("\"meta\" is not an object: " + meta.dump());

  const json* price = member(meta, "regularMarketPrice");
  const json* prev = member(meta, "previousClose");
  const json* volume = member(meta, "regularMarketVolume");
  if (price == nullptr)
    return std::nullopt;
  if (prev == nullptr || (prev->is_number() && prev->get<double>() == 0))
    return std::nullopt;
  const double p = round2(to_decimal(*price, "regularMarketPrice"));
  const double pc = round2(to_decimal(*prev, "previousClose"));
  if (pc == 0)  // a text "0"; a previous close of 0 is never given
    return std::nullopt;
  Quote quote{p, pc, to_volume(volume)};
  add_day_points(result.at(0), meta, quote);
  return quote;
}

QuoteProviderUS::QuoteProviderUS(const NetSettings& settings)
    : chart_url_(join_url(settings.yahoo_url, "/v8/finance/chart/")),
      session_(SessionOptions{{{"User-Agent", SOURCE_USER_AGENT}},
                              YAHOO_TIMEOUT,
                              settings.ca_file,
                              JSON_BODY_LIMIT,
                              QUOTE_REQUEST_LIMIT,
                              settings.host_rest}) {}

std::optional<Quote> QuoteProviderUS::get_quote(const std::string& code) {
  return fetch_(code, {});
}

std::optional<Quote> QuoteProviderUS::get_extended_quote(const std::string& code) {
  // The day's one-minute points, pre- and after-market included.
  return fetch_(code, {{"includePrePost", "true"}, {"interval", "1m"}, {"range", "1d"}});
}

std::optional<Quote> QuoteProviderUS::fetch_(const std::string& code, const QueryParams& query) {
  return quote_or_nullopt("US Yahoo Chart API failed", [&] {
    const HttpResponse r = session_.get(chart_url_ + url_escape(code), query);
    r.raise_for_status();
    return parse_chart(r.body);
  });
}

std::string QuoteProviderUS::get_name(const std::string& code) {
  return ascii_upper(code);
}

}  // namespace quorvane
