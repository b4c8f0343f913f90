#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

namespace quorvane {
namespace {

using namespace std::chrono;
using test::ChildProcess;

struct CliRun {
  int status;
  std::string out, err;
};

CliRun cli(std::vector<std::string> args, std::map<std::string, std::string> env,
           const std::filesystem::path& program = test::bin_dir() / "quorvane-cli") {
  args.insert(args.begin(), program.string());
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

TEST(Cli, SearchTheShippedList) {
  const CliRun hits = cli({"search", " 삼성전자 "}, {});
  EXPECT_EQ(hits.status, 0) << hits.err;
  EXPECT_EQ(hits.out.substr(0, hits.out.find('\n') + 1), "삼성전자\t005930\n");
  EXPECT_EQ(hits.err, "");

  const CliRun capital = cli({"search", "삼성에피스"}, {});
  EXPECT_EQ(capital.status, 0) << capital.err;
  EXPECT_EQ(capital.out, "삼성에피스홀딩스\t0126Z0\n");

  for (const char* keyword : {"없는종목이름", "005930", "  "}) {
    const CliRun none = cli({"search", keyword}, {});
    EXPECT_EQ(none.status, 1) << keyword;
    EXPECT_EQ(none.out, "none\n") << keyword;
  }

  for (std::vector<std::string> args :
       {std::vector<std::string>{"search"}, {"search", "삼성", "전자"}}) {
    const CliRun r = cli(args, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("quorvane-cli search KEYWORD"), std::string::npos);
  }
}

// A copy of the CLI in a temporary folder, reading the list in "tickers" beside it.
struct CliCopy {
  test::TempDir dir;
  std::filesystem::path program = dir.path() / "quorvane-cli";

  explicit CliCopy(const std::optional<std::string>& list) {
    std::filesystem::copy_file(test::bin_dir() / "quorvane-cli", program);
    std::filesystem::create_directory(dir.path() / "tickers");
    if (list)
      test::write_file(dir.path() / "tickers" / "kr.json", *list);
  }
  CliRun search(const std::string& keyword) const { return cli({"search", keyword}, {}, program); }
};

TEST(Cli, SearchPrintsAtMostFiftyInFileOrder) {
  std::string list = "[\n";
  std::string first_50;
  for (int i = 59; i >= 0; --i) {
    const std::string name = "종목" + std::to_string(i), code = std::to_string(100000 + i);
    list += R"({"code":")" + code + R"(","name":")" + name + "\"},\n";
    if (i >= 10)
      first_50 += name + "\t" + code + "\n";
  }
  list += R"({"code":"00499K","name":"롯데지주우"}])";
  const CliCopy copy(list);

  const CliRun many = copy.search("종목");
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(many.out, first_50);

  const CliRun one = copy.search("롯데");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "롯데지주우\t00499K\n");
}

TEST(Cli, SearchReportsAnUnreadableList) {
  const std::string valid = R"([{"code":"005930","name":"삼성전자"}])";
  struct Case {
    const char* label;
    std::optional<std::string> list;  // nullopt: no file
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + valid},
      {"not JSON", "[{\"code\":"},
      {"matching element without a code", R"([{"name":"삼성전자"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CliCopy copy(c.list);
    const CliRun r = copy.search("삼성");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot read the ticker list"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kr.json"), std::string::npos) << r.err;
  }
  // A blank keyword never reads the list.
  const CliRun blank = CliCopy(std::nullopt).search(" ");
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.out, "none\n");
}

#ifndef _WIN32
void sign_tool(std::vector<std::string> args) {
  args.insert(args.begin(), (test::bin_dir() / "quorvane-sign").string());
  ChildProcess p(std::move(args), {});
  const auto status = p.wait(seconds(20));
  ASSERT_EQ(status, 0) << p.err();
}

TEST(Cli, VerifyChecksAFileAgainstItsOwnSigner) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path key = dir.path() / "release.pem", other_key = dir.path() / "other.pem";
  sign_tool({"keygen", key.string()});
  sign_tool({"keygen", other_key.string()});
  // A release of the CLI itself: the signed copy still runs and vouches for its signer.
  const fs::path signed_cli = dir.path() / "quorvane-cli";
  fs::copy_file(test::bin_dir() / "quorvane-cli", signed_cli);
  sign_tool({"sign", signed_cli.string(), key.string()});

  const auto download = [&](const std::string& name, const fs::path& signer) {
    const fs::path p = dir.path() / name;
    test::write_file(p, "the new program, " + name);
    if (!signer.empty())
      sign_tool({"sign", p.string(), signer.string()});
    return p;
  };
  struct Case {
    const char* label;
    fs::path file;
    fs::path program;
    int status;
    std::string out;
  };
  const fs::path good = download("same signer", key);
  const Case cases[] = {
      {"same signer", good, signed_cli, 0, "ok\n"},
      {"the signed program itself", signed_cli, signed_cli, 0, "ok\n"},
      {"another signer", download("other signer", other_key), signed_cli, 1,
       "다른 서명자의 파일입니다\n"},
      {"unsigned", download("unsigned", {}), signed_cli, 1, "서명이 없습니다\n"},
      {"unsigned program", good, test::bin_dir() / "quorvane-cli", 1,
       "실행 중인 프로그램에 유효한 서명이 없습니다\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CliRun r = cli({"verify", c.file.string()}, {}, c.program);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}
#endif

}  // namespace
}  // namespace quorvane
