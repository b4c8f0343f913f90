#include "providers/provider_us.h"

#include "providers/numbers.h"
#include "providers/source_settings.h"
#include "util/json_nesting.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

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
  return Quote{p, pc, to_volume(volume)};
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
  return quote_or_nullopt("US Yahoo Chart API failed", [&] {
    const HttpResponse r = session_.get(chart_url_ + url_escape(code));
    r.raise_for_status();
    return parse_chart(r.body);
  });
}

std::string QuoteProviderUS::get_name(const std::string& code) {
  return ascii_upper(code);
}

}  // namespace quorvane
