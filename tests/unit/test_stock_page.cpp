// The web page a double click on a price row opens, per market and per configured base.
#include "providers/stock_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace {

// Index markets such as "KOSPI" and "FUT" open the index page with the code in capitals, and "US"
// opens the quote page. Other markets, even an unknown "XX", fall through to the item page.
TEST(StockPage, EachMarketOpensItsSitesPageForTheCode) {
  NetSettings real;
  real.naver_url = "https://finance.naver.com";
  real.yahoo_url = "https://query1.finance.yahoo.com";
  NetSettings loopback;
  loopback.naver_url = "https://127.0.0.1:8443/";
  loopback.yahoo_url = "http://localhost:9000/base/";
  struct Case {
    // A reference, so both settings objects have to be declared before the table and outlive it.
    const NetSettings& settings;
    std::string market, code, url;
  };
  const Case cases[] = {
      {real, "KR", "005930", "https://finance.naver.com/item/main.naver?code=005930"},
      {real, "KR", "0126Z0", "https://finance.naver.com/item/main.naver?code=0126Z0"},
      // Codes the Korean stock source serves: unknown markets too.
      {real, "XX", "005930", "https://finance.naver.com/item/main.naver?code=005930"},
      {real, "KOSPI", "KOSPI", "https://finance.naver.com/sise/sise_index.naver?code=KOSPI"},
      {real, "FUT", "fut", "https://finance.naver.com/sise/sise_index.naver?code=FUT"},
      {real, "US", "AAPL", "https://finance.yahoo.com/quote/AAPL"},
      {real, "US", "BRK B", "https://finance.yahoo.com/quote/BRK%20B"},
      {loopback, "KR", "005930", "https://127.0.0.1:8443/item/main.naver?code=005930"},
      {loopback, "KPI200", "KPI200", "https://127.0.0.1:8443/sise/sise_index.naver?code=KPI200"},
      {loopback, "US", "AAPL", "http://localhost:9000/base/quote/AAPL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stock_page_url(c.market, c.code, c.settings), c.url) << c.market << " " << c.code;
}

// The label query1 or query2 is dropped at the start of the host, with or without a scheme, and
// the rest stays as given, a closing slash included. "query3" is kept, and so is a "query1.x" that
// stands in the path.
TEST(StockPage, TheChartApisHostLabelGivesWayToTheSitesRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://query1.finance.yahoo.com", "https://finance.yahoo.com"},
      {"https://query2.finance.yahoo.com/", "https://finance.yahoo.com/"},
      {"query1.finance.yahoo.com", "finance.yahoo.com"},
      {"https://finance.yahoo.com", "https://finance.yahoo.com"},
      {"https://query3.finance.yahoo.com", "https://query3.finance.yahoo.com"},
      {"https://127.0.0.1:9", "https://127.0.0.1:9"},
      {"https://example.com/query1.x", "https://example.com/query1.x"},
      {"", ""},
  };
  for (const auto& [base, root] : cases)
    EXPECT_EQ(quote_site_root(base), root) << base;
}

TEST(StockPage, OnlyWebAddressesOpenInTheBrowser) {
  struct Case {
    const char* url;
    bool opens;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:9/item/main.naver?code=1", true},
                                         {"https://finance.naver.com/item/main.naver", true},
                                         {"HTTPS://finance.naver.com/", true},
                                         {"HtTp://x/", true},
                                         {"file:///etc/passwd", false},
                                         {"javascript:alert(1)", false},
                                         {"ftp://x/", false},
                                         {"httpx://x/", false},
                                         {"https", false},
                                         {"//finance.naver.com/", false},
                                         {"finance.naver.com/item", false},
                                         {"", false}}) {
    EXPECT_EQ(opens_in_browser(c.url), c.opens) << c.url;
  }
  // A base from the configuration gives its scheme to the page.
  NetSettings s;
  s.naver_url = "file:///tmp/x";
  // The check is made on the finished address, so a base with another scheme is refused here and
  // not while the address is built.
  EXPECT_FALSE(opens_in_browser(stock_page_url("KR", "005930", s)));
}

}  // namespace
}  // namespace quorvane
