#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <regex>

namespace quorvane {
namespace {

using namespace std::chrono;
using test::ChildProcess;

struct CliRun {
  int status;
  std::string out, err;
};

CliRun cli(std::vector<std::string> args, std::map<std::string, std::string> env) {
  args.insert(args.begin(), (test::bin_dir() / "quorvane-cli").string());
  ChildProcess p(std::move(args), std::move(env));
  auto status = p.wait(seconds(20));
  EXPECT_TRUE(status);
  return {status.value_or(-1), p.out(), p.err()};
}

TEST(Cli, QuotesFromLoopbackServers) {
  test::FixtureServer naver(test::FixtureServer::Scheme::https);
  test::StockPage stock{test::VenueBlock{"59,400", "59,700", "10,211,000"},
                        test::VenueBlock{"59,500", "59,700", "564"}};
  naver.serve("/item/sise.naver", test::to_cp949(test::stock_page(stock)));
  naver.on("/sise/sise_index.naver", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("code") == "FUT")
      res.set_content(test::index_page_b({}), "text/html");
    else
      res.set_content(test::to_cp949(test::index_page_a({})), "text/html");
  });
  test::FixtureServer yahoo(test::FixtureServer::Scheme::https);
  yahoo.serve("/v8/finance/chart/AAPL",
              R"({"chart":{"result":[{"meta":{"regularMarketPrice":187.444,)"
              R"("previousClose":186.005,"regularMarketVolume":51234567}}],"error":null}})",
              200, "application/json");
  const std::map<std::string, std::string> env = {
      {"QUORVANE_NAVER_URL", naver.url()},
      {"QUORVANE_YAHOO_URL", yahoo.url()},
      {"QUORVANE_CA_FILE", test::test_ca().ca_file.string()}};

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"quote", "KR", "005930"}, R"({"price":59500,"prev_close":59700,"volume":10211564})"},
      {{"quote", "US", "AAPL"}, R"({"price":187.44,"prev_close":186.0,"volume":51234567})"},
      {{"quote", "KOSPI", "KOSPI"}, R"({"price":2612.34,"prev_close":2624.68,"volume":412345000})"},
      {{"quote", "FUT", "fut"}, R"({"price":355.2,"prev_close":358.65,"volume":null})"},
  };
  for (const auto& c : cases) {
    const CliRun r = cli(c.args, env);
    EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
    EXPECT_EQ(r.out, c.out + "\n") << c.args[1];
  }
}

TEST(Cli, NoQuoteAndUsage) {
  test::FixtureServer naver;
  naver.serve("/item/sise.naver", "down", 500, "text/plain");
  const CliRun none = cli({"quote", "KR", "005930"}, {{"QUORVANE_NAVER_URL", naver.url()}});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "none\n");
  const std::regex record(
      R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[ERROR\] KR sise parse failed\n)");
  EXPECT_TRUE(std::regex_search(none.err, record)) << none.err;

  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"quote"},
                                        {"quote", "KR"},
                                        {"price", "KR", "005930"},
                                        {"quote", "KR", "005930", "extra"},
                                        {"--help"}}) {
    const CliRun r = cli(args, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("quorvane-cli quote MARKET CODE"), std::string::npos);
    EXPECT_NE(r.err.find("사용법"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvane
