/*
 * Runs chart answers through parse_chart and through a QuoteProviderUS that talks to a local HTTPS
 * fixture server. Bodies come from chart(), which wraps a hand-written meta text, or from
 * day_chart(), which builds a whole answer with minute points; the provider tests serve such
 * bodies under the ticker's path. Three outcomes are kept apart: a Quote, nullopt for a
 * well-formed answer without a usable quote, and an exception for an answer that cannot be read.
 * The provider tests then show how these reach a caller: exceptions and bad HTTP statuses become
 * nullopt plus one error record, while a plain nullopt stays silent.
 */
#include "providers/provider_kr.h"
#include "providers/provider_us.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

// The meta text is pasted in unparsed, so a case can pass a wrong type or a deeply nested value.
// The one timestamp has no close array beside it, so the result carries regular figures but no
// minute points.
std::string chart(const std::string& meta) {
  return R"({"chart":{"result":[{"meta":)" + meta +
         R"(,"timestamp":[1765800000],"indicators":{"quote":[{}]}}],"error":null}})";
}

// nullopt here means the answer was read and holds no usable quote, which differs from the
// exceptions in Failures. The two prices are not treated alike: a price of 0 is still a quote,
// while a previous close of 0 gives none, the same as a missing or null one.
TEST(ChartJson, Values) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<Quote> quote;
  };
  // Prices round to two decimals. 0.125 and 0.375 are exact in binary, so they are true ties and
  // go to the even digit, 0.12 and 0.38; rounding halves up would give 0.13 for the first. Volume
  // is cut instead of rounded, 987.6 becoming 987, and a missing or null volume counts as 0
  // without costing the quote.
  const Case cases[] = {
      {"typical",
       chart(R"({"currency":"USD","regularMarketPrice":189.5,"previousClose":185.0,)"
             R"("regularMarketVolume":51234567})"),
       Quote{189.5, 185.0, 51234567}},
      {"rounded half to even on the stored value",
       chart(R"({"regularMarketPrice":187.444,"previousClose":186.005,"regularMarketVolume":1})"),
       Quote{187.44, 186.0, 1}},
      {"exact halves", chart(R"({"regularMarketPrice":0.125,"previousClose":0.375})"),
       Quote{0.12, 0.38, 0}},
      {"volume missing", chart(R"({"regularMarketPrice":1,"previousClose":2})"), Quote{1, 2, 0}},
      {"volume null",
       chart(R"({"regularMarketPrice":1,"previousClose":2,"regularMarketVolume":null})"),
       Quote{1, 2, 0}},
      {"fractional volume",
       chart(R"({"regularMarketPrice":1,"previousClose":2,"regularMarketVolume":987.6})"),
       Quote{1, 2, 987}},
      {"price 0 is a quote", chart(R"({"regularMarketPrice":0,"previousClose":2})"),
       Quote{0, 2, 0}},
      {"prices as text", chart(R"({"regularMarketPrice":"189.504","previousClose":" 185 "})"),
       Quote{189.5, 185.0, 0}},
      {"previous close 0", chart(R"({"regularMarketPrice":1,"previousClose":0})"), std::nullopt},
      {"previous close 0.0", chart(R"({"regularMarketPrice":1,"previousClose":0.0})"),
       std::nullopt},
      {"previous close missing", chart(R"({"regularMarketPrice":1})"), std::nullopt},
      {"previous close null", chart(R"({"regularMarketPrice":1,"previousClose":null})"),
       std::nullopt},
      {"price missing", chart(R"({"previousClose":2})"), std::nullopt},
      {"price null", chart(R"({"regularMarketPrice":null,"previousClose":2})"), std::nullopt},
      {"result empty", R"({"chart":{"result":[],"error":null}})", std::nullopt},
      {"result null (unknown symbol)",
       R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})",
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_chart(c.body), c.quote) << c.what;
}

// These answers must throw instead of giving nullopt, because the provider logs the one and stays
// silent on the other. A "result" key that is absent throws, whereas the same key holding null or
// an empty array is a plain nullopt in Values.
TEST(ChartJson, Failures) {
  // From top to bottom: text that is no JSON, then objects of the wrong shape, then meta fields of
  // the wrong type. Numeric text is accepted for the two prices but not for the volume, so "12"
  // fails there, and 1e30 is beyond what a 64-bit integer can hold.
  const char* bodies[] = {
      "Too Many Requests",
      "",
      "<html>error</html>",
      R"({"spark":{}})",
      R"({"chart":{"error":null}})",
      R"({"chart":{"result":[{"timestamp":[]}]}})",
      R"({"chart":{"result":[5]}})",
      R"({"chart":{"result":{"meta":{}}}})",
      R"({"chart":{"result":[{"meta":[]}]}})",
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":"abc","previousClose":2}}]}})",
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":true,"previousClose":2}}]}})",
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":1,"previousClose":{}}}]}})",
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":1,"previousClose":2,"regularMarketVolume":"12"}}]}})",
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":1,"previousClose":2,"regularMarketVolume":1e30}}]}})",
  };
  for (const char* b : bodies)
    EXPECT_ANY_THROW(parse_chart(b)) << b;
}

// Values nested as deep as an answer within the size limit allows are refused before they are
// read: the messages of the failures above dump the value they name, which would overflow the
// stack at that depth.
TEST(ChartJson, DeeplyNestedValuesAreRefused) {
  // 400000 opening and 400000 closing brackets make 800000 bytes of valid JSON, so the refusal has
  // to come from the depth and not from a syntax error.
  const std::string deep = std::string(400000, '[') + std::string(400000, ']');
  // The deep value sits in three places where a type check would otherwise name it: as the meta
  // itself, inside a result that is an object instead of an array, and as the price.
  const std::string bodies[] = {
      R"({"chart":{"result":[{"meta":)" + deep + "}]}}",
      R"({"chart":{"result":{"x":)" + deep + "}}}",
      chart(R"({"regularMarketPrice":)" + deep + R"(,"previousClose":2})"),
  };
  for (const std::string& b : bodies) {
    // The message is compared because a mere throw would prove nothing: a type error would throw
    // as well. The JSON library's own exceptions do not derive from std::runtime_error, so one of
    // those would pass this handler and fail the test.
    try {
      parse_chart(b);
      ADD_FAILURE() << "a quote from a deeply nested answer";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "nested deeper than 64 levels");
    }
  }
  // Nesting up to the limit is read as before.
  const std::string nested = std::string(50, '[') + std::string(50, ']');
  // The wrapping adds five levels (outer object, chart, result array, its element, meta), so 50
  // nested arrays reach depth 55, below the limit of 64. The unknown key "x" is otherwise ignored.
  EXPECT_EQ(parse_chart(chart(R"({"regularMarketPrice":1,"previousClose":2,"x":)" + nested + "}")),
            (Quote{1, 2, 0}));
}

// A price or previous close given as text reads as any decimal text: one optional sign, white
// space at the ends, an exponent. A text that reads as no number (nullopt below) is a failure.
TEST(ChartJson, PricesGivenAsText) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Accepted forms come first, then the refused ones: a second sign, a space after the sign, a
  // thousands comma, infinities and NaN, an empty text, and 1e400, which overflows a double.
  const Case cases[] = {
      {"187.5", 187.5},
      {"+187.5", 187.5},
      {" +187.5\n", 187.5},
      {"-187.5", -187.5},
      {"+.5", 0.5},
      {"+1.875e2", 187.5},
      {"1875E-1", 187.5},
      {"+", std::nullopt},
      {"++187.5", std::nullopt},
      {"+-187.5", std::nullopt},
      {"-+187.5", std::nullopt},
      {"+ 187.5", std::nullopt},
      {"187.5+", std::nullopt},
      {"1,187.5", std::nullopt},
      {"+inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"+nan", std::nullopt},
      {"1e400", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Going through json and dump() quotes the text and escapes it. The newline in " +187.5\n"
    // would be illegal as a raw character inside a JSON string.
    const nlohmann::json text = c.text;
    // The same text is tried in both fields while the other one holds a plain 2, so a failure can
    // only come from the text. A negative previous close such as -187.5 still gives a quote; it is
    // zero that does not.
    for (const bool as_price : {true, false}) {
      const std::string meta =
          as_price ? R"({"regularMarketPrice":)" + text.dump() + R"(,"previousClose":2})"
                   : R"({"regularMarketPrice":2,"previousClose":)" + text.dump() + "}";
      const char* which = as_price ? " as price" : " as previous close";
      if (!c.value) {
        EXPECT_ANY_THROW(parse_chart(chart(meta))) << c.text << which;
        continue;
      }
      const Quote want = as_price ? Quote{*c.value, 2, 0} : Quote{2, *c.value, 0};
      std::optional<Quote> got;
      // If the parse throws, got stays empty and the next check fails as well, but the loop goes
      // on to the remaining texts.
      EXPECT_NO_THROW(got = parse_chart(chart(meta))) << c.text << which;
      EXPECT_EQ(got, want) << c.text << which;
    }
  }
}

// 2026-12-18 in New York: pre-market from 04:00, regular 09:30-16:00, after-market to 20:00.
constexpr std::int64_t PRE_START = 1797584400;
// The constants are Unix seconds, and each boundary is shared by two periods: 19800 s (5.5 h) of
// pre-market, 23400 s (6.5 h) of regular trading and 14400 s (4 h) of after-market.
constexpr std::int64_t REGULAR_START = 1797604200;
constexpr std::int64_t POST_START = 1797627600;
constexpr std::int64_t POST_END = 1797642000;
constexpr std::int64_t MINUTE = 60;

using nlohmann::json;

// start and end are already absolute times, so the offset of -18000 s (five hours behind UTC) must
// not be applied to them again.
json period(std::int64_t start, std::int64_t end) {
  return {{"timezone", "EST"}, {"start", start}, {"end", end}, {"gmtoffset", -18000}};
}

json all_periods() {
  return {{"pre", period(PRE_START, REGULAR_START)},
          {"regular", period(REGULAR_START, POST_START)},
          {"post", period(POST_START, POST_END)}};
}

// A chart answer as the includePrePost request gets it: the regular figures in "meta", its
// trading periods (omitted when null), and one-minute points (timestamp, close) with the other
// indicator arrays beside them, null where the close is.
std::string day_chart(const std::vector<std::pair<json, json>>& points,
                      const json& periods = all_periods()) {
  // The price, previous close and volume here must stay equal to REGULAR below, which the
  // extended-hours cases compare against.
  json meta = {{"currency", "USD"},
               {"symbol", "AAPL"},
               {"exchangeName", "NMS"},
               {"instrumentType", "EQUITY"},
               {"regularMarketTime", POST_START},
               {"gmtoffset", -18000},
               {"timezone", "EST"},
               {"exchangeTimezoneName", "America/New_York"},
               {"regularMarketPrice", 187.44},
               {"regularMarketVolume", 51234567},
               {"chartPreviousClose", 186.0},
               {"previousClose", 186.0},
               {"dataGranularity", "1m"},
               {"range", "1d"}};
  // A null argument leaves the key out altogether instead of writing a null value, so the "no
  // trading periods" case tests absence.
  if (!periods.is_null())
    meta["currentTradingPeriod"] = periods;
  json stamps = json::array(), open = json::array(), close = json::array(), volume = json::array();
  // Both halves of a point are json, not numbers, so a case can place a string, a fraction or an
  // array where a number belongs. The arrays grow together and match by index.
  for (const auto& [t, c] : points) {
    stamps.push_back(t);
    close.push_back(c);
    open.push_back(c);
    volume.push_back(c.is_null() ? json(nullptr) : json(1200));
  }
  json quote = {
      {"open", open}, {"high", open}, {"low", open}, {"close", close}, {"volume", volume}};
  // The inner braces around quote and result make one-element arrays: the library reads a brace
  // list as an object only if its elements are all pairs that begin with a string.
  json result = {{"meta", meta}, {"timestamp", stamps}, {"indicators", {{"quote", {quote}}}}};
  return json{{"chart", {{"result", {result}}, {"error", nullptr}}}}.dump();
}

const Quote REGULAR{187.44, 186.0, 51234567};

// The change is measured against the regular price, not the previous close. 188.10000610351562
// rounds to 188.1; 188.1 - 187.44 = 0.66, and 0.66 / 187.44 is 0.352 %, stored as 0.35. Below the
// regular price the signs follow: 186.9 gives -0.54 and -0.29.
TEST(ChartJson, ExtendedHoursPrice) {
  const auto post = ExtendedSession::post;
  const auto pre = ExtendedSession::pre;
  json no_post = all_periods();
  no_post.erase("post");
  struct Case {
    const char* what;
    std::string body;
    std::optional<ExtendedPrice> extended;
  };
  // A period includes its start and excludes its end. A point at POST_START is after-market, one
  // at REGULAR_START no longer belongs to the pre-market, and one at POST_END belongs to nothing.
  // Unusable points and incomplete periods cost the extended price at most, not the quote.
  const Case cases[] = {
      {"after-market: its last close",
       day_chart({{REGULAR_START, 187.0},
                  {POST_START - MINUTE, 187.44},
                  {POST_START, 187.9},
                  {POST_START + MINUTE, 188.10000610351562}}),
       ExtendedPrice{188.1, 0.66, 0.35, post}},
      {"nulls at the end are passed over",
       day_chart({{POST_START, 188.1},
                  {POST_START + MINUTE, nullptr},
                  {POST_START + 2 * MINUTE, nullptr}}),
       ExtendedPrice{188.1, 0.66, 0.35, post}},
      {"pre-market, below the regular price",
       day_chart({{PRE_START, 187.0}, {REGULAR_START - MINUTE, 186.9}}),
       ExtendedPrice{186.9, -0.54, -0.29, pre}},
      {"the later of pre and post", day_chart({{PRE_START, 187.0}, {POST_START, 188.1}}),
       ExtendedPrice{188.1, 0.66, 0.35, post}},
      {"regular only", day_chart({{REGULAR_START, 187.0}, {POST_START - MINUTE, 187.44}}),
       std::nullopt},
      {"a regular point after the after-market one decides nothing",
       day_chart({{POST_START, 188.1}, {POST_START - MINUTE, 187.44}}),
       ExtendedPrice{188.1, 0.66, 0.35, post}},
      {"the pre-market's end is the regular start", day_chart({{REGULAR_START, 186.9}}),
       std::nullopt},
      {"the after-market's end is outside it", day_chart({{POST_END, 188.1}}), std::nullopt},
      {"points outside every period",
       day_chart({{PRE_START - MINUTE, 186.5}, {POST_END + MINUTE, 188.1}}), std::nullopt},
      {"no trading periods", day_chart({{POST_START, 188.1}}, nullptr), std::nullopt},
      {"no post period", day_chart({{POST_START, 188.1}}, no_post), std::nullopt},
      {"a period without its end",
       day_chart({{POST_START, 188.1}}, json{{"post", {{"start", POST_START}}}, {"pre", "x"}}),
       std::nullopt},
      {"only nulls", day_chart({{POST_START, nullptr}}), std::nullopt},
      {"no points", day_chart({}), std::nullopt},
      {"answer without points",
       chart(R"({"regularMarketPrice":187.44,"previousClose":186.0,)"
             R"("regularMarketVolume":51234567,"currentTradingPeriod":)" +
             all_periods().dump() + "}"),
       std::nullopt},
      {"non-numbers are passed over",
       day_chart({{POST_START, 188.1},
                  {POST_START + MINUTE, "189"},
                  {json(POST_START + 2 * MINUTE + 0.5), 189.5},
                  {std::to_string(POST_START + 3 * MINUTE), 189.5},
                  {POST_START + 4 * MINUTE, json::array({189.5})}}),
       ExtendedPrice{188.1, 0.66, 0.35, post}},
  };
  for (const auto& c : cases) {
    std::optional<Quote> q;
    // The two assertions stop the test on failure because q is dereferenced right below.
    ASSERT_NO_THROW(q = parse_chart(c.body)) << c.what;
    ASSERT_TRUE(q) << c.what;
    EXPECT_EQ(q->extended, c.extended) << c.what;
    // The regular figures are what they would be without the points.
    EXPECT_EQ(q->price, REGULAR.price) << c.what;
    EXPECT_EQ(q->prev_close, REGULAR.prev_close) << c.what;
    EXPECT_EQ(q->volume, REGULAR.volume) << c.what;
  }
}

// Shapes an answer's points may take, however odd: the regular quote is never failed by them.
TEST(ChartJson, DayPoints) {
  // Day points keep regular and after-market minutes alike, drop the one whose close is null, and
  // round like the prices, so 188.10000610351562 is stored as 188.1.
  const Quote q = *parse_chart(day_chart({{REGULAR_START, 187.0},
                                          {REGULAR_START + MINUTE, nullptr},
                                          {POST_START, 188.10000610351562}}));
  EXPECT_EQ(q.day_points, (std::vector<ChartPoint>{{REGULAR_START, 187.0}, {POST_START, 188.1}}));

  // Arrays of different lengths: the points both have.
  json doc = json::parse(day_chart({{PRE_START, 1.0}, {PRE_START + MINUTE, 2.0}}));
  // Three timestamps now face two closes, so two points result; with four closes on the next
  // change the timestamps are the shorter side and three result.
  doc["chart"]["result"][0]["timestamp"].push_back(PRE_START + 2 * MINUTE);
  EXPECT_EQ(parse_chart(doc.dump())->day_points.size(), 2u);
  doc["chart"]["result"][0]["indicators"]["quote"][0]["close"] = {1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(parse_chart(doc.dump())->day_points.size(), 3u);

  for (const char* odd : {R"("indicators":{"quote":[5]})", R"("indicators":{"quote":"x"})",
                          R"("indicators":[])", R"("indicators":{"quote":[{"close":{}}]})",
                          R"("timestamp":{},"indicators":{"quote":[{"close":[1]}]})",
                          R"("indicators":{"quote":[]})"}) {
    // A usable post period is supplied so that a missing extended price is due to the odd points
    // and not to missing trading periods.
    const std::string body =
        R"({"chart":{"result":[{"meta":{"regularMarketPrice":1,"previousClose":2,)"
        R"("currentTradingPeriod":{"post":{"start":0,"end":9}}},)" +
        std::string(odd) + "}]}}";
    std::optional<Quote> got;
    EXPECT_NO_THROW(got = parse_chart(body)) << odd;
    EXPECT_EQ(got, (Quote{1, 2, 0})) << odd;
  }

  // A day longer than the bound keeps its latest points; the extended price is still found
  // behind a long run of regular points.
  std::vector<std::pair<json, json>> many;
  // The list holds 5001 points: one pre-market point, then 5000 regular ones a second apart.
  many.emplace_back(PRE_START, 186.9);
  for (int i = 0; i < 5000; ++i)
    many.emplace_back(REGULAR_START + i, 187.0 + i % 7);
  const Quote big = *parse_chart(day_chart(many));
  ASSERT_EQ(big.day_points.size(), Quote::MAX_DAY_POINTS);
  // With 1000 points kept, the oldest survivor is number 4000 of the regular run and the last is
  // number 4999. The pre-market point at the front is therefore gone from day_points, yet the next
  // check finds the extended price from it, so that search must not work on the shortened list.
  EXPECT_EQ(big.day_points.front().time, REGULAR_START + 5000 - 1000);
  EXPECT_EQ(big.day_points.back().time, REGULAR_START + 4999);
  EXPECT_EQ(big.extended, (ExtendedPrice{186.9, -0.54, -0.29, ExtendedSession::pre}));
}

TEST(QuoteProviderUS, ExtendedRequestOnlyWhenAsked) {
  test::FixtureServer server(test::FixtureServer::Scheme::https);
  server.serve("/v8/finance/chart/AAPL", day_chart({{POST_START, 188.1}}), 200, "application/json");
  server.serve("/v8/finance/chart/NOSUCH", "Not Found", 404, "text/plain");
  QuoteProviderUS us(test::net_settings_for(server));
  test::LogCapture log;

  const auto regular = us.get_quote("AAPL");
  const auto extended = us.get_extended_quote("AAPL");
  ASSERT_TRUE(regular && extended);
  EXPECT_EQ(extended->extended, (ExtendedPrice{188.1, 0.66, 0.35, ExtendedSession::post}));
  EXPECT_EQ(extended->price, 187.44);
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(us.get_extended_quote("NOSUCH"), std::nullopt);
  EXPECT_EQ(log.with_first_line("US Yahoo Chart API failed").size(), 1u);

  // Requests are recorded in call order: the plain AAPL one, the extended AAPL one, then NOSUCH.
  // The size assertion guards the indexing that follows.
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].params.empty());
  for (const auto& s : {seen[1], seen[2]}) {
    EXPECT_EQ(s.params.size(), 3u);
    EXPECT_EQ(s.param("includePrePost"), "true");
    EXPECT_EQ(s.param("interval"), "1m");
    EXPECT_EQ(s.param("range"), "1d");
  }
  EXPECT_EQ(seen[2].path, "/v8/finance/chart/NOSUCH");

  // The other sources answer the extended request with their usual one.
  NetSettings nowhere;
  // Port 9 on the loopback address, where nothing is expected to answer, so the request fails and
  // the result is nullopt. This comes after the log checks, which a failure record would upset.
  nowhere.naver_url = "http://127.0.0.1:9";
  QuoteProviderKR kr(nowhere);
  EXPECT_EQ(kr.get_extended_quote("005930"), std::nullopt);
}

TEST(QuoteProviderUS, RequestAndLogLines) {
  test::FixtureServer server(test::FixtureServer::Scheme::https);
  // This local name hides the nlohmann json alias for the rest of the test.
  const auto json = "application/json";
  server.serve("/v8/finance/chart/AAPL",
               chart(R"({"regularMarketPrice":187.444,"previousClose":186.005,)"
                     R"("regularMarketVolume":51234567})"),
               200, json);
  server.serve("/v8/finance/chart/EMPTY", R"({"chart":{"result":[],"error":null}})", 200, json);
  server.serve("/v8/finance/chart/ZERO", chart(R"({"regularMarketPrice":1,"previousClose":0})"),
               200, json);
  // The same body given straight to parse_chart is a silent nullopt; here the 404 status makes it
  // a failure, so a record is expected.
  server.serve(
      "/v8/finance/chart/NOSUCH",
      R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})",
      404, json);
  server.serve("/v8/finance/chart/BUSY", "Too Many Requests", 429, "text/plain");
  server.serve("/v8/finance/chart/HTML", "<html>oops</html>", 200, "text/html");
  QuoteProviderUS us(test::net_settings_for(server));

  struct Case {
    const char* ticker;
    std::optional<Quote> quote;
    bool logged;
  };
  const Case cases[] = {
      {"AAPL", Quote{187.44, 186.0, 51234567}, false},
      {"EMPTY", std::nullopt, false},
      {"ZERO", std::nullopt, false},
      {"NOSUCH", std::nullopt, true},
      {"BUSY", std::nullopt, true},
      {"HTML", std::nullopt, true},
      {"aapl", std::nullopt, true},  // sent as stored: the lower-case path is unknown (404)
  };
  for (const auto& c : cases) {
    // A fresh capture for each ticker keeps the records of earlier failures out of the count.
    test::LogCapture log;
    EXPECT_EQ(us.get_quote(c.ticker), c.quote) << c.ticker;
    const auto records = log.records();
    if (!c.logged) {
      EXPECT_TRUE(records.empty()) << c.ticker;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.ticker;
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(log.with_first_line("US Yahoo Chart API failed").size(), 1u) << c.ticker;
  }

  const auto seen = server.seen();
  // One request per call: a failed answer is not asked for again, not even the 429.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen.back().path, "/v8/finance/chart/aapl");
  EXPECT_TRUE(seen[0].params.empty());
  EXPECT_EQ(seen[0].header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36");
  EXPECT_EQ(seen[0].header("Referer"), "");
}

TEST(QuoteProviderUS, Names) {
  NetSettings s;
  // The address leads to a port where nothing is expected to answer, so the names cannot come from
  // a server: they are the ticker in capitals, and an empty ticker stays empty.
  s.yahoo_url = "http://127.0.0.1:9";
  QuoteProviderUS us(s);
  EXPECT_EQ(us.get_name("aapl"), "AAPL");
  EXPECT_EQ(us.get_name("Brk.b"), "BRK.B");
  EXPECT_EQ(us.get_name(""), "");
  EXPECT_STREQ(us.class_name(), "QuoteProviderUS");
}

}  // namespace
}  // namespace quorvane
