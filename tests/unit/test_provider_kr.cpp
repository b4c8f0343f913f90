/*
 * Tests how a stock page with its KRX and NXT blocks becomes a quote, how a name is read from it,
 * and how QuoteProviderKR handles good and bad answers. The KrPage tests hand rendered or
 * hand-written text straight to parse_kr_page and parse_kr_name. The QuoteProviderKR tests go
 * through HTTP, nearly always to a local fixture server, and check the result together with the
 * captured log, since a failed quote fetch shows only as an empty quote and one error record. A
 * page without a venue block also gives an empty quote, but leaves the log empty.
 */
#include "providers/provider_kr.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tickers/ticker_directory.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using test::StockPage;
using test::VenueBlock;

// A page and its expected quote. In `page` the KRX block comes first and the NXT block second; an
// empty optional leaves that block out.
struct PageCase {
  const char* what;
  StockPage page;
  std::optional<Quote> quote;
};

// The arguments are price, previous close and volume, as the text shown on the page. An empty
// optional stands for a cell without a value, which is not the same as a value that does not read,
// such as "-".
VenueBlock block(std::optional<std::string> price, std::optional<std::string> prev,
                 std::optional<std::string> volume) {
  return VenueBlock{std::move(price), std::move(prev), std::move(volume)};
}

// Where a row has both venues, their prices and previous closes differ, so the expected numbers
// show which block each one was taken from.
std::vector<PageCase> page_cases() {
  std::vector<PageCase> c;
  c.push_back({"KRX only",
               {block("72,300", "71,800", "1,234,567"), std::nullopt},
               Quote{72300, 71800, 1234567}});
  c.push_back({"both venues: NXT price, volumes summed",
               {block("72,300", "71,700", "1,000"), block("72,500", "71,800", "200")},
               Quote{72500, 71800, 1200}});
  // A zero NXT price sends price and previous close back to KRX together, giving 72300 and 71700.
  // The NXT volume still counts: 1000 + 200 = 1200.
  c.push_back({"NXT price 0: KRX price and previous close, volumes still summed",
               {block("72,300", "71,700", "1,000"), block("0", "71,800", "200")},
               Quote{72300, 71700, 1200}});
  c.push_back({"NXT without price",
               {block("72,300", "71,700", "1,000"), block(std::nullopt, "71,800", "200")},
               Quote{72300, 71700, 1200}});
  // Here only the previous close falls back, so the quote mixes the venues: 72500 from NXT beside
  // 71700 from KRX.
  c.push_back({"NXT price without previous close falls back to KRX",
               {block("72,300", "71,700", "1,000"), block("72,500", std::nullopt, "200")},
               Quote{72500, 71700, 1200}});
  c.push_back({"NXT previous close 0 falls back to KRX",
               {block("72,300", "71,700", "1,000"), block("72,500", "0", "200")},
               Quote{72500, 71700, 1200}});
  // Without a KRX block there is nothing to fall back to, and the missing previous close costs the
  // quote.
  c.push_back({"only NXT, without previous close",
               {std::nullopt, block("72,500", std::nullopt, "200")},
               std::nullopt});
  c.push_back(
      {"only NXT", {std::nullopt, block("72,500", "71,800", "200")}, Quote{72500, 71800, 200}});
  c.push_back({"no venue block", {std::nullopt, std::nullopt}, std::nullopt});
  // A zero is a value when it comes from KRX; only in the NXT block does it mean falling back.
  c.push_back(
      {"KRX price 0 is accepted", {block("0", "71,800", "0"), std::nullopt}, Quote{0, 71800, 0}});
  c.push_back(
      {"KRX without price", {block(std::nullopt, "71,800", "5"), std::nullopt}, std::nullopt});
  // A blank between digits makes the price unreadable; it is read neither as 1 nor as 1234.
  c.push_back(
      {"KRX price unreadable", {block("1 234", "71,800", "5"), std::nullopt}, std::nullopt});
  c.push_back({"price with an up arrow and plus",
               {block("▲+500", "400", "5"), std::nullopt},
               Quote{500, 400, 5}});
  c.push_back({"negative price", {block("-500", "400", "5"), std::nullopt}, Quote{-500, 400, 5}});
  c.push_back(
      {"previous close 0 is accepted", {block("500", "0", "5"), std::nullopt}, Quote{500, 0, 5}});
  // An unreadable volume adds 0 to the sum instead of spoiling it: 0 + 200 = 200. An unreadable
  // KRX price, by contrast, gives no quote.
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
  // Guards the fixture itself: if full_size stopped producing a long page, the check below would
  // pass without testing one.
  EXPECT_GT(bytes.size(), 60'000u);
  EXPECT_EQ(parse_kr_page(bytes), (Quote{59500, 59700, 10211564}));
}

// The first previous-close cell decides, even when its value does not read.
TEST(KrPage, FirstLabelledCellDecides) {
  // Written by hand because the rows need repeated or incomplete cells, while a VenueBlock carries
  // just one previous close and one volume.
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
  // A cell counts only when it has both a label and a value, and the first such cell is final. So
  // "n/a" ends the search for the previous close and costs the quote, although 900 follows; "x"
  // ends the search for the volume and gives 0, although 7 follows.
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

// A stock's name from its page: the company header, else the title's part before " : ".
TEST(KrPage, NameFromHeaderOrTitle) {
  struct Case {
    const char* what;
    std::optional<std::string> company;
    std::string title;
    std::optional<std::string> name;
    std::string extra = "";  // markup added after the blocks
  };
  // Has to be longer than MAX_KR_PAGE_NAME. Otherwise substr below would return the whole name and
  // the row would pass without any cut.
  const std::string long_name(200, 'x');
  const Case cases[] = {
      {"header", "KODEX 200", "KODEX 200 : 네이버 증권", "KODEX 200"},
      {"header wins over the title", "TIGER 미국S&amp;P500", "다른 이름 : 네이버 증권",
       "TIGER 미국S&P500"},
      {"header white space", " \n KODEX\t\n  레버리지&nbsp; ", "x : y", "KODEX 레버리지"},
      {"no header: the title", std::nullopt, "삼성 레버리지 WTI원유 선물 ETN : 네이버 증권",
       "삼성 레버리지 WTI원유 선물 ETN"},
      {"empty header: the title", "  ", "  KODEX 200  : 네이버 증권", "KODEX 200"},
      {"title character references", std::nullopt, "ACE 美 S&amp;P : 네이버 증권", "ACE 美 S&P"},
      {"neither: a title without the separator", std::nullopt, "네이버 증권", std::nullopt},
      {"neither: nothing before the separator", std::nullopt, " : 네이버 증권", std::nullopt},
      {"neither: both blank", "", "", std::nullopt},
      {"a long header is cut", long_name, "x : y", long_name.substr(0, MAX_KR_PAGE_NAME)},
      {"misnested markup (read from the parsed tree)", "KODEX 200", "x : y", "KODEX 200",
       "<p><b><i>a</b>b</i></p>"},
  };
  for (const auto& c : cases) {
    StockPage p{block("9,870", "9,800", "100"), std::nullopt};
    p.company = c.company;
    p.title = c.title;
    std::string utf8 = test::stock_page(p);
    // Puts the extra markup inside the body, after the blocks; an empty `extra` leaves the page
    // unchanged.
    utf8.insert(utf8.rfind("</body>"), c.extra);
    EXPECT_EQ(parse_kr_name(test::to_cp949(utf8)), c.name) << c.what << " (CP949)";
    EXPECT_EQ(parse_kr_name(utf8), c.name) << c.what << " (UTF-8)";
  }
  // A name never ends inside a character, and is valid UTF-8 whatever the bytes were.
  const std::string hangul_name = std::string(MAX_KR_PAGE_NAME - 1, 'a') + "가나";
  StockPage p;
  p.company = hangul_name;
  // The limit counts characters, not bytes: MAX_KR_PAGE_NAME - 1 letters and 가 fill it exactly,
  // though 가 takes three bytes in UTF-8, and 나 is cut.
  EXPECT_EQ(parse_kr_name(test::stock_page(p)), std::string(MAX_KR_PAGE_NAME - 1, 'a') + "가");
  // The literal is split after \x80 because a hex escape takes in every hex digit that follows,
  // and the B would become part of it.
  const auto odd = parse_kr_name(
      "<title>A\xff\xfe\x80"
      "B : x</title>");
  ASSERT_TRUE(odd);
  EXPECT_EQ(utf8::first_invalid(*odd), std::nullopt) << *odd;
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
  EXPECT_STREQ(kr.class_name(), "QuoteProviderKR");
}

// Codes the ticker list lacks take the name on their own page, through the source and through
// name resolution; listed codes and unknown markets never fetch a page for it.
TEST(QuoteProviderKR, NamesFromTheStockPage) {
  test::FixtureServer server(test::FixtureServer::Scheme::https);
  // Answers by code: 069500 has a name in header and title, 0080G0 in the title only, 999999 in
  // neither, and any other code gets a 404.
  server.on("/item/sise.naver", [](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("code");
    StockPage p{block("35,120", "35,000", "4,321"), std::nullopt};
    p.full_size = true;
    if (code == "069500") {
      p.company = "KODEX 200";
      p.title = "KODEX 200 : 네이버 증권";
    } else if (code == "0080G0") {
      p.company = std::nullopt;
      p.title = "KODEX 방산TOP10 : 네이버 증권";
    } else if (code == "999999") {
      p = StockPage{std::nullopt, std::nullopt};
      p.company = std::nullopt;
      p.title = "네이버 증권";
    } else {
      res.status = 404;
      return;
    }
    res.set_content(test::to_cp949(test::stock_page(p)), "text/html;charset=euc-kr");
  });
  QuoteProviderKR kr(test::net_settings_for(server));
  EXPECT_EQ(kr.get_name("069500"), "KODEX 200");
  EXPECT_EQ(kr.get_name("0080G0"), "KODEX 방산TOP10");
  EXPECT_EQ(kr.get_name("999999"), "999999");
  // get_name lets a failed fetch out as an exception, whereas get_quote turns one into an empty
  // quote. resolve_watch_name, below, settles for the code instead.
  EXPECT_ANY_THROW(kr.get_name("404404"));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].param("code"), "069500");
  EXPECT_EQ(seen[0].header("Referer"), server.url() + "/");

  test::TempDir dir;
  test::write_file(dir.path() / "kr.json", R"([{"code":"005930","name":"삼성전자"}])");
  TickerDirectory list(dir.path() / "kr.json");
  // This file is never written, so the directory stands for an installation without a ticker list.
  TickerDirectory no_list(dir.path() / "missing.json");
  struct Case {
    std::string market, code;
    TickerDirectory* list;
    std::string name;
    bool fetches;
  };
  // A listed code takes its name from the list, and a market other than KR gets its code back,
  // both without a request. For 404404 the request is made and fails, so it still counts as a
  // fetch.
  const Case cases[] = {
      {"KR", "005930", &list, "삼성전자", false},
      {"KR", "069500", &list, "KODEX 200", true},
      {"KR", "0080G0", &list, "KODEX 방산TOP10", true},
      {"KR", "999999", &list, "999999", true},
      {"KR", "404404", &list, "404404", true},
      {"KR", "069500", &no_list, "KODEX 200", true},
      {"JP", "069500", &list, "069500", false},
  };
  for (const auto& c : cases) {
    // The server keeps its earlier requests, so only the growth is compared. 069500 was already
    // fetched above and is expected to be fetched again: the provider does not remember names.
    const std::size_t before = server.seen().size();
    EXPECT_EQ(resolve_watch_name(c.market, c.code, *c.list, &kr), c.name) << c.market << c.code;
    EXPECT_EQ(server.seen().size() - before, c.fetches ? 1u : 0u) << c.market << c.code;
  }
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
    // A page without a block was quiet above, so the record expected here comes from the status.
    // The message must also contain that status.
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
  // A refused connection is logged under the same first line as a bad status, and get_quote does
  // not throw.
  EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
  EXPECT_EQ(log.with_first_line("KR sise parse failed").size(), 1u);
}

TEST(QuoteProviderKR, DeeplyNestedPageIsAFailureNotACrash) {
  test::FixtureServer server;
  QuoteProviderKR kr(test::net_settings_for(server));
  const std::string good = test::stock_page({block("72,300", "71,800", "1,234,567"), std::nullopt});
  const auto body_end = good.find("</body>");
  ASSERT_NE(body_end, std::string::npos);
  // The last entry nests too: in HTML an end tag does not reach past an open object element, so
  // its </div> closes nothing.
  for (const std::string open :
       {"<div>", "<span>", "<b>", "<i>", "<font size=2>", "<div><object></div>"}) {
    SCOPED_TRACE(open);
    std::string page = good;
    std::string deep;
    // The repeat count is bounded from above as well. The longest entry has 19 bytes and adds
    // 1,900,000, which stays below the 2,097,152 accepted by the size test below. With many more
    // repeats the page would fail for its length and no longer for its depth.
    for (int i = 0; i < 100000; ++i)
      deep += open;
    // The tags go in after the venue block, so a readable price comes before them; the page must
    // be refused all the same.
    page.insert(body_end, deep);
    server.serve("/item/sise.naver", page);
    test::LogCapture log;
    EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, spdlog::level::err);
    EXPECT_EQ(log.with_first_line("KR sise parse failed").size(), 1u);
  }
  server.serve("/item/sise.naver", good);
  // The same provider object reads the good page again, so the failures before it leave nothing
  // behind.
  EXPECT_EQ(kr.get_quote("005930"), (Quote{72300, 71800, 1234567}));
}

TEST(QuoteProviderKR, PagesLongerThanTwoMebibytesAreAFailure) {
  test::FixtureServer server;
  QuoteProviderKR kr(test::net_settings_for(server));
  const std::string good = test::stock_page({block("72,300", "71,800", "1,234,567"), std::nullopt});
  const std::size_t limit = 2 * 1024 * 1024;
  // Pads with a comment, which adds no content, to exactly `size` bytes; 7 is the length of the
  // comment's opening and closing marks. `size` must be at least good.size() + 7, or the unsigned
  // subtraction wraps round to a huge count.
  auto padded_to = [&](std::size_t size) {
    std::string page = good;
    page.insert(page.find("</body>"), "<!--" + std::string(size - good.size() - 7, 'x') + "-->");
    return page;
  };
  // The limit is inclusive: 2,097,152 bytes are read, and one byte more is refused.
  server.serve("/item/sise.naver", padded_to(limit));
  EXPECT_EQ(kr.get_quote("005930"), (Quote{72300, 71800, 1234567}));

  server.serve("/item/sise.naver", padded_to(limit + 1));
  test::LogCapture log;
  EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.with_first_line("KR sise parse failed").size(), 1u);
  // Other failures share the first line, so this text is what shows that the size was the reason.
  EXPECT_NE(log.records()[0].message.find("too large"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
