#include "providers/provider_kr.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using test::StockPage;
using test::VenueBlock;

struct PageCase {
  const char* what;
  StockPage page;
  std::optional<Quote> quote;
};

VenueBlock block(std::optional<std::string> price, std::optional<std::string> prev,
                 std::optional<std::string> volume) {
  return VenueBlock{std::move(price), std::move(prev), std::move(volume)};
}

std::vector<PageCase> page_cases() {
  std::vector<PageCase> c;
  c.push_back({"KRX only",
               {block("72,300", "71,800", "1,234,567"), std::nullopt},
               Quote{72300, 71800, 1234567}});
  c.push_back({"both venues: NXT price, volumes summed",
               {block("72,300", "71,700", "1,000"), block("72,500", "71,800", "200")},
               Quote{72500, 71800, 1200}});
  c.push_back({"NXT price 0: KRX price and previous close, volumes still summed",
               {block("72,300", "71,700", "1,000"), block("0", "71,800", "200")},
               Quote{72300, 71700, 1200}});
  c.push_back({"NXT without price",
               {block("72,300", "71,700", "1,000"), block(std::nullopt, "71,800", "200")},
               Quote{72300, 71700, 1200}});
  c.push_back({"NXT price without previous close falls back to KRX",
               {block("72,300", "71,700", "1,000"), block("72,500", std::nullopt, "200")},
               Quote{72500, 71700, 1200}});
  c.push_back({"NXT previous close 0 falls back to KRX",
               {block("72,300", "71,700", "1,000"), block("72,500", "0", "200")},
               Quote{72500, 71700, 1200}});
  c.push_back({"only NXT, without previous close",
               {std::nullopt, block("72,500", std::nullopt, "200")},
               std::nullopt});
  c.push_back(
      {"only NXT", {std::nullopt, block("72,500", "71,800", "200")}, Quote{72500, 71800, 200}});
  c.push_back({"no venue block", {std::nullopt, std::nullopt}, std::nullopt});
  c.push_back(
      {"KRX price 0 is accepted", {block("0", "71,800", "0"), std::nullopt}, Quote{0, 71800, 0}});
  c.push_back(
      {"KRX without price", {block(std::nullopt, "71,800", "5"), std::nullopt}, std::nullopt});
  c.push_back(
      {"KRX price unreadable", {block("1 234", "71,800", "5"), std::nullopt}, std::nullopt});
  c.push_back({"price with an up arrow and plus",
               {block("▲+500", "400", "5"), std::nullopt},
               Quote{500, 400, 5}});
  c.push_back({"negative price", {block("-500", "400", "5"), std::nullopt}, Quote{-500, 400, 5}});
  c.push_back(
      {"previous close 0 is accepted", {block("500", "0", "5"), std::nullopt}, Quote{500, 0, 5}});
  c.push_back({"unreadable volume counts 0",
               {block("72,300", "71,700", "-"), block("72,500", "71,800", "200")},
               Quote{72500, 71800, 200}});
  c.push_back({"volume cell without a value counts 0",
               {block("72,300", "71,700", std::nullopt), std::nullopt},
               Quote{72300, 71700, 0}});
  return c;
}

TEST(KrPage, RulesOnFixturePagesInBothEncodings) {
  for (const auto& c : page_cases()) {
    const std::string utf8 = test::stock_page(c.page);
    EXPECT_EQ(parse_kr_page(test::to_cp949(utf8)), c.quote) << c.what << " (CP949)";
    StockPage lying = c.page;
    lying.meta_charset = "euc-kr";  // a UTF-8 page whose <meta> names another charset
    EXPECT_EQ(parse_kr_page(test::stock_page(lying)), c.quote) << c.what << " (UTF-8)";
  }
}

TEST(KrPage, FullSizePageWithDecoys) {
  StockPage p{block("59,400", "59,700", "10,211,000"), block("59,500", "59,700", "564")};
  p.full_size = true;
  const std::string bytes = test::to_cp949(test::stock_page(p));
  EXPECT_GT(bytes.size(), 60'000u);
  EXPECT_EQ(parse_kr_page(bytes), (Quote{59500, 59700, 10211564}));
}

// The first previous-close cell decides, even when its value does not read.
TEST(KrPage, FirstLabelledCellDecides) {
  auto page = [](const std::string& cells) {
    return "<html><body><div id=rate_info_krx><div class=today><p class=no_today><em>"
           "<span class=blind>1,000</span></em></p></div><table class=no_info><tr>" +
           cells + "</tr></table></div></body></html>";
  };
  const std::string label = "<span class='sptxt sp_txt2'>전일</span>";
  const std::string vol = "<span class='sptxt sp_txt9'>거래량</span>";
  struct Case {
    const char* what;
    std::string cells;
    std::optional<Quote> quote;
  };
  const Case cases[] = {
      {"unreadable first, good later",
       "<td>" + label + "<span class=blind>n/a</span></td><td>" + label +
           "<span class=blind>900</span></td>",
       std::nullopt},
      {"label without value is passed over",
       "<td>" + label + "</td><td>" + label + "<span class=blind>900</span></td>",
       Quote{1000, 900, 0}},
      {"value without label is passed over",
       "<td><span class=blind>800</span></td><td>" + label + "<span class=blind>900</span></td>",
       Quote{1000, 900, 0}},
      {"first volume cell decides",
       "<td>" + label + "<span class=blind>900</span></td><td>" + vol +
           "<span class=blind>x</span></td><td>" + vol + "<span class=blind>7</span></td>",
       Quote{1000, 900, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_kr_page(page(c.cells)), c.quote) << c.what;
}

TEST(QuoteProviderKR, FetchesOverHttpsWithTheSourcesHeaders) {
  test::FixtureServer server(test::FixtureServer::Scheme::https);
  StockPage p{block("72,300", "71,800", "1,234,567"), std::nullopt};
  server.serve("/item/sise.naver", test::to_cp949(test::stock_page(p)), 200,
               "text/html;charset=utf-8");  // the header's charset is wrong too
  test::LogCapture log;
  QuoteProviderKR kr(test::net_settings_for(server));
  EXPECT_EQ(kr.get_quote("005930"), (Quote{72300, 71800, 1234567}));
  EXPECT_TRUE(log.records().empty());

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].param("code"), "005930");
  EXPECT_EQ(seen[0].header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36");
  EXPECT_EQ(seen[0].header("Referer"), server.url() + "/");
  EXPECT_THROW(kr.get_name("005930"), std::logic_error);
  EXPECT_STREQ(kr.class_name(), "QuoteProviderKR");
}

TEST(QuoteProviderKR, FailuresAreLoggedOnceAndQuietCasesNotAtAll) {
  test::FixtureServer server;
  server.serve("/item/sise.naver", "<html><body>점검 중</body></html>");
  QuoteProviderKR kr(test::net_settings_for(server));
  {
    test::LogCapture log;
    EXPECT_EQ(kr.get_quote("005930"), std::nullopt);  // no block: quiet
    EXPECT_TRUE(log.records().empty());
  }
  for (int status : {404, 500}) {
    server.serve("/item/sise.naver", test::stock_page({}), status);
    test::LogCapture log;
    EXPECT_EQ(kr.get_quote("005930"), std::nullopt) << status;
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << status;
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(log.with_first_line("KR sise parse failed").size(), 1u);
    EXPECT_NE(records[0].message.find(std::to_string(status)), std::string::npos);
    EXPECT_NE(records[0].message.find("Traceback"), std::string::npos);
  }
}

TEST(QuoteProviderKR, NoServerIsAFailure) {
  NetSettings s;
  s.naver_url = "http://127.0.0.1:9";  // discard port: nothing listens
  test::LogCapture log;
  QuoteProviderKR kr(s);
  EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
  EXPECT_EQ(log.with_first_line("KR sise parse failed").size(), 1u);
}

TEST(QuoteProviderKR, DeeplyNestedPageIsAFailureNotACrash) {
  test::FixtureServer server;
  QuoteProviderKR kr(test::net_settings_for(server));
  const std::string good = test::stock_page({block("72,300", "71,800", "1,234,567"), std::nullopt});
  const auto body_end = good.find("</body>");
  ASSERT_NE(body_end, std::string::npos);
  for (const std::string open :
       {"<div>", "<span>", "<b>", "<i>", "<font size=2>", "<div><object></div>"}) {
    SCOPED_TRACE(open);
    std::string page = good;
    std::string deep;
    for (int i = 0; i < 100000; ++i)
      deep += open;
    page.insert(body_end, deep);
    server.serve("/item/sise.naver", page);
    test::LogCapture log;
    EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, spdlog::level::err);
    EXPECT_EQ(log.with_first_line("KR sise parse failed").size(), 1u);
  }
  server.serve("/item/sise.naver", good);
  EXPECT_EQ(kr.get_quote("005930"), (Quote{72300, 71800, 1234567}));
}

TEST(QuoteProviderKR, PagesLongerThanTwoMebibytesAreAFailure) {
  test::FixtureServer server;
  QuoteProviderKR kr(test::net_settings_for(server));
  const std::string good = test::stock_page({block("72,300", "71,800", "1,234,567"), std::nullopt});
  const std::size_t limit = 2 * 1024 * 1024;
  auto padded_to = [&](std::size_t size) {
    std::string page = good;
    page.insert(page.find("</body>"), "<!--" + std::string(size - good.size() - 7, 'x') + "-->");
    return page;
  };
  server.serve("/item/sise.naver", padded_to(limit));
  EXPECT_EQ(kr.get_quote("005930"), (Quote{72300, 71800, 1234567}));

  server.serve("/item/sise.naver", padded_to(limit + 1));
  test::LogCapture log;
  EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.with_first_line("KR sise parse failed").size(), 1u);
  EXPECT_NE(log.records()[0].message.find("too large"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
