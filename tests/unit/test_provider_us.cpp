#include "providers/provider_us.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

std::string chart(const std::string& meta) {
  return R"({"chart":{"result":[{"meta":)" + meta +
         R"(,"timestamp":[1765800000],"indicators":{"quote":[{}]}}],"error":null}})";
}

TEST(ChartJson, Values) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<Quote> quote;
  };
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

TEST(ChartJson, Failures) {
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
  const std::string deep = std::string(400000, '[') + std::string(400000, ']');
  const std::string bodies[] = {
      R"({"chart":{"result":[{"meta":)" + deep + "}]}}",
      R"({"chart":{"result":{"x":)" + deep + "}}}",
      chart(R"({"regularMarketPrice":)" + deep + R"(,"previousClose":2})"),
  };
  for (const std::string& b : bodies) {
    try {
      parse_chart(b);
      ADD_FAILURE() << "a quote from a deeply nested answer";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "nested deeper than 64 levels");
    }
  }
  // Nesting up to the limit is read as before.
  const std::string nested = std::string(50, '[') + std::string(50, ']');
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
    const nlohmann::json text = c.text;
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
      EXPECT_NO_THROW(got = parse_chart(chart(meta))) << c.text << which;
      EXPECT_EQ(got, want) << c.text << which;
    }
  }
}

TEST(QuoteProviderUS, RequestAndLogLines) {
  test::FixtureServer server(test::FixtureServer::Scheme::https);
  const auto json = "application/json";
  server.serve("/v8/finance/chart/AAPL",
               chart(R"({"regularMarketPrice":187.444,"previousClose":186.005,)"
                     R"("regularMarketVolume":51234567})"),
               200, json);
  server.serve("/v8/finance/chart/EMPTY", R"({"chart":{"result":[],"error":null}})", 200, json);
  server.serve("/v8/finance/chart/ZERO", chart(R"({"regularMarketPrice":1,"previousClose":0})"),
               200, json);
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
  s.yahoo_url = "http://127.0.0.1:9";
  QuoteProviderUS us(s);
  EXPECT_EQ(us.get_name("aapl"), "AAPL");
  EXPECT_EQ(us.get_name("Brk.b"), "BRK.B");
  EXPECT_EQ(us.get_name(""), "");
  EXPECT_STREQ(us.class_name(), "QuoteProviderUS");
}

}  // namespace
}  // namespace quorvane
