/*
 * Runs the built programs as child processes and checks their exit status and what they print. cli
 * starts quorvane-cli, or another given program, and run_sign_tool starts the signing tool; both
 * wait for the end and return a plain record to compare. Server addresses, the CA file, the config
 * folder and the clock reach the child through its environment, so a test sets up its servers and
 * files before it starts the program. For quorvane-cli, 0 is success, 1 a negative answer such as
 * no quote or a refused file, and 2 a usage error or an unusable ticker list or configuration.
 */
#include "support/first_format_signature.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/program_launch.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>

namespace quorvane {
namespace {

using namespace std::chrono;
using test::ChildProcess;

// What one finished run left behind. status is -1 when the program did not end in time, a value
// that no test here expects.
struct CliRun {
  int status;
  std::string out, err;
};

// args holds what follows the program name; the path is put in front here. The 20 seconds bound a
// hung child. EXPECT_TRUE, unlike an ASSERT, may stand in a function that returns a value, so
// after a timeout the test goes on with status -1.
CliRun cli(std::vector<std::string> args, std::map<std::string, std::string> env,
           const std::filesystem::path& program = test::bin_dir() / "quorvane-cli") {
  args.insert(args.begin(), program.string());
  ChildProcess p(std::move(args), std::move(env));
  auto status = p.wait(seconds(20));
  EXPECT_TRUE(status);
  return {status.value_or(-1), p.out(), p.err()};
}

// Each row of the table is one run of quote against local https servers, with its whole output
// compared. The extended member appears for MSFT alone, the one answer with points past the
// regular session.
TEST(Cli, QuotesFromLoopbackServers) {
  test::FixtureServer naver(test::FixtureServer::Scheme::https);
  // Two blocks with different prices and volumes make the merge visible: the expected quote has
  // the second block's 59500 and the sum 10,211,000 + 564 = 10,211,564.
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
  // The extra decimals test rounding: 187.444 is expected as 187.44 and 186.005 as 186.0, not
  // 186.01. The answer has no timestamps, so --extended adds nothing for AAPL.
  yahoo.serve("/v8/finance/chart/AAPL",
              R"({"chart":{"result":[{"meta":{"regularMarketPrice":187.444,)"
              R"("previousClose":186.005,"regularMarketVolume":51234567}}],"error":null}})",
              200, "application/json");
  // The points of the pre- and after-market only when asked for, as the service answers.
  yahoo.on("/v8/finance/chart/MSFT", [](const httplib::Request& req, httplib::Response& res) {
    // The second point, 1797627600, is the very second at which the post period starts, and its
    // close 421.0 is the expected extended price; the third has a null close and has to be passed
    // over. The change is 421.0 - 420.5 = 0.5, and 0.5 / 420.5 gives 0.12 percent.
    const bool extended = req.get_param_value("includePrePost") == "true";
    const std::string points =
        extended ? R"([1797627540,1797627600,1797627660])" : R"([1797627540])";
    const std::string closes = extended ? R"([420.5,421.0,null])" : R"([420.5])";
    res.set_content(
        R"({"chart":{"result":[{"meta":{"regularMarketPrice":420.5,"previousClose":418.0,)"
        R"("regularMarketVolume":20000000,"currentTradingPeriod":{)"
        R"("pre":{"timezone":"EST","start":1797584400,"end":1797604200,"gmtoffset":-18000},)"
        R"("regular":{"timezone":"EST","start":1797604200,"end":1797627600,"gmtoffset":-18000},)"
        R"("post":{"timezone":"EST","start":1797627600,"end":1797642000,"gmtoffset":-18000}}},)"
        R"("timestamp":)" +
            points + R"(,"indicators":{"quote":[{"close":)" + closes + R"(}]}}],"error":null}})",
        "application/json");
  });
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
      {{"quote", "US", "AAPL", "--extended"},
       R"({"price":187.44,"prev_close":186.0,"volume":51234567})"},
      {{"quote", "US", "MSFT"}, R"({"price":420.5,"prev_close":418.0,"volume":20000000})"},
      {{"quote", "US", "MSFT", "--extended"},
       R"({"price":420.5,"prev_close":418.0,"volume":20000000,)"
       R"("extended":{"price":421.0,"change":0.5,"pct":0.12}})"},
      {{"quote", "KR", "005930", "--extended"},
       R"({"price":59500,"prev_close":59700,"volume":10211564})"},
      {{"quote", "KOSPI", "KOSPI"}, R"({"price":2612.34,"prev_close":2624.68,"volume":412345000})"},
      {{"quote", "FUT", "fut"}, R"({"price":355.2,"prev_close":358.65,"volume":null})"},
  };
  for (const auto& c : cases) {
    const CliRun r = cli(c.args, env);
    EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
    EXPECT_EQ(r.out, c.out + "\n") << c.args[1];
  }
}

// Tells two kinds of failure apart: a valid request without a result prints none and ends with 1,
// while a wrong command line leaves stdout empty, puts the usage on stderr and ends with 2.
TEST(Cli, NoQuoteAndUsage) {
  test::FixtureServer naver;
  naver.serve("/item/sise.naver", "down", 500, "text/plain");
  const CliRun none = cli({"quote", "KR", "005930"}, {{"QUORVANE_NAVER_URL", naver.url()}});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "none\n");
  const std::regex record(
      R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[ERROR\] KR sise parse failed\n)");
  EXPECT_TRUE(std::regex_search(none.err, record)) << none.err;

  // The first element spells out its type because the loop deduces the element type from it; the
  // plain braces after it cannot supply one. --help is treated like a wrong command line, status 2
  // included.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"quote"},
                                        {"quote", "KR"},
                                        {"price", "KR", "005930"},
                                        {"quote", "KR", "005930", "extra"},
                                        {"quote", "US", "AAPL", "--extended", "x"},
                                        {"--help"}}) {
    const CliRun r = cli(args, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("quorvane-cli quote MARKET CODE"), std::string::npos);
    EXPECT_NE(r.err.find("사용법"), std::string::npos);
  }
}

// Uses the ticker list that lies beside the built program, so the expected names and codes depend
// on that list's content. The blanks around the first keyword have to be trimmed for it to match.
TEST(Cli, SearchTheShippedList) {
  const CliRun hits = cli({"search", " 삼성전자 "}, {});
  EXPECT_EQ(hits.status, 0) << hits.err;
  // Only the first line is fixed, as more names may contain the keyword. Without a newline, npos +
  // 1 wraps to 0 and the empty text fails the comparison.
  EXPECT_EQ(hits.out.substr(0, hits.out.find('\n') + 1), "삼성전자\t005930\n");
  EXPECT_EQ(hits.err, "");

  const CliRun capital = cli({"search", "삼성에피스"}, {});
  EXPECT_EQ(capital.status, 0) << capital.err;
  EXPECT_EQ(capital.out, "삼성에피스홀딩스\t0126Z0\n");

  // 005930 is the code of a listed stock and still finds nothing: the search goes by name. A
  // keyword of blanks is answered like an unknown name, not as a usage error.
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
  // dir has to stay ahead of program, whose initializer reads it; members are initialized in the
  // order of declaration.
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

// The entries run from 59 down to 0, so sorting by name or code would give another order than the
// file's. All 60 contain the keyword, and the output has to stop after 50 of them, numbers 59 to
// 10.
TEST(Cli, SearchPrintsAtMostFiftyInFileOrder) {
  std::string list = "[\n";
  std::string first_50;
  for (int i = 59; i >= 0; --i) {
    const std::string name = "종목" + std::to_string(i), code = std::to_string(100000 + i);
    list += R"({"code":")" + code + R"(","name":")" + name + "\"},\n";
    if (i >= 10)
      first_50 += name + "\t" + code + "\n";
  }
  // The 61st entry closes the array without a comma. Finding it below shows that the limit counts
  // matches, not entries read.
  list += R"({"code":"00499K","name":"롯데지주우"}])";
  const CliCopy copy(list);

  const CliRun many = copy.search("종목");
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(many.out, first_50);

  const CliRun one = copy.search("롯데");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "롯데지주우\t00499K\n");
}

// A list that cannot be used ends with 2 and is named on stderr, which keeps it apart from a
// search without a match, which ends with 1 and prints none.
TEST(Cli, SearchReportsAnUnreadableList) {
  const std::string valid = R"([{"code":"005930","name":"삼성전자"}])";
  struct Case {
    const char* label;
    std::optional<std::string> list;  // nullopt: no file
  };
  // The mark stands before otherwise valid JSON, so it alone makes that list unreadable. In the
  // last case the name contains the keyword searched below, so the program needs the code that is
  // not there.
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
struct ToolRun {
  int status;
  std::string err;
};

ToolRun run_sign_tool(std::vector<std::string> args) {
  args.insert(args.begin(), (test::bin_dir() / "quorvane-sign").string());
  ChildProcess p(std::move(args), {});
  const auto status = p.wait(seconds(20));
  EXPECT_TRUE(status);
  return {status.value_or(-1), p.err()};
}

// Returns void because ASSERT_EQ can stand only in such a function. A failure ends this helper,
// and the caller carries on with its next statement.
void sign_tool(std::vector<std::string> args) {
  const ToolRun r = run_sign_tool(std::move(args));
  ASSERT_EQ(r.status, 0) << r.err;
}

// Signs `file` with `key` as release `version` of `product`.
void sign_release(const std::filesystem::path& file, const std::filesystem::path& key,
                  const std::string& product, const std::string& version) {
  sign_tool({"sign", file.string(), key.string(), "--product", product, "--version", version});
}

// The measure is the running program's own signature: a file passes when its signer is also the
// signer of the program that checks it. That is why the CLI is copied and signed first, and why a
// second key makes the file of another signer. Without --as, product and version are only
// reported; with it they are also compared with the given ones.
TEST(Cli, VerifyChecksAFileAgainstItsOwnSignerAndTellsWhatItIs) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path key = dir.path() / "release.pem", other_key = dir.path() / "other.pem";
  sign_tool({"keygen", key.string()});
  sign_tool({"keygen", other_key.string()});
  // A release of the CLI itself: the signed copy still runs and vouches for its signer.
  const fs::path signed_cli = dir.path() / "quorvane-cli";
  fs::copy_file(test::bin_dir() / "quorvane-cli", signed_cli);
  sign_release(signed_cli, key, "quorvane-cli", "1.0.2");

  // Makes one file named after its case and signs it unless signer is empty. Some calls stand
  // inside the table of cases, whose initializers finish before the loop, so the files are ready
  // when the first verify starts.
  const auto download = [&](const std::string& name, const fs::path& signer,
                            const std::string& product = "quorvane",
                            const std::string& version = "1.0.3") {
    const fs::path p = dir.path() / name;
    test::write_file(p, "the new program, " + name);
    if (!signer.empty())
      sign_release(p, signer, product, version);
    return p;
  };
  // Signed with the release key, so the signer is right and only the missing manifest can be the
  // reason for refusal.
  const fs::path first_format = download("first format", {});
  test::sign_first_format(first_format, key);
  struct Case {
    const char* label;
    fs::path file;
    std::vector<std::string> as;  // --as PRODUCT VERSION
    fs::path program;
    int status;
    std::string out;
  };
  const fs::path tray = download("tray 1.0.3", key);
  // Refusals go to stdout too, with status 1. With --as, the 1.0.3 file passes at 1.0.2 and is
  // refused at 1.0.3 and 1.0.10; the last shows that the parts are compared as numbers, since as
  // text 1.0.10 would sort before 1.0.3. For another product the file would be newer than 1.0.2,
  // so the product alone refuses it. The unsigned program fails even on a good file, having no
  // signer to compare with.
  const Case cases[] = {
      {"same signer", tray, {}, signed_cli, 0, "ok quorvane 1.0.3 linux-x86_64\n"},
      {"the signed program itself",
       signed_cli,
       {},
       signed_cli,
       0,
       "ok quorvane-cli 1.0.2 linux-x86_64\n"},
      {"another signer",
       download("other signer", other_key),
       {},
       signed_cli,
       1,
       "다른 서명자의 파일입니다\n"},
      {"unsigned", download("unsigned", {}), {}, signed_cli, 1, "서명이 없습니다\n"},
      {"the release key without a manifest",
       first_format,
       {},
       signed_cli,
       1,
       "제품과 버전이 서명되지 않은 이전 형식의 서명입니다\n"},
      {"missing", dir.path() / "missing", {}, signed_cli, 1, "파일을 읽을 수 없습니다\n"},
      {"unsigned program",
       tray,
       {},
       test::bin_dir() / "quorvane-cli",
       1,
       "실행 중인 프로그램에 유효한 서명이 없습니다\n"},
      // What the updater of the tray program at a version would decide.
      {"a newer release",
       tray,
       {"quorvane", "1.0.2"},
       signed_cli,
       0,
       "ok quorvane 1.0.3 linux-x86_64\n"},
      {"the same release",
       tray,
       {"quorvane", "1.0.3"},
       signed_cli,
       1,
       "이미 설치된 버전의 파일입니다 (v1.0.3)\n"},
      {"an older release",
       tray,
       {"quorvane", "1.0.10"},
       signed_cli,
       1,
       "이전 버전의 파일입니다 (v1.0.3)\n"},
      {"another product",
       tray,
       {"quorvane-cli", "1.0.2"},
       signed_cli,
       1,
       "다른 제품의 파일입니다 (quorvane)\n"},
      {"the signature comes first",
       download("unsigned again", {}),
       {"quorvane", "1.0.2"},
       signed_cli,
       1,
       "서명이 없습니다\n"},
      {"no manifest, as the updater",
       first_format,
       {"quorvane", "1.0.2"},
       signed_cli,
       1,
       "제품과 버전이 서명되지 않은 이전 형식의 서명입니다\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"verify", c.file.string()};
    if (!c.as.empty())
      args.insert(args.end(), {"--as", c.as[0], c.as[1]});
    const CliRun r = cli(args, {}, c.program);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// A command line that lacks the product or the version, or has an unknown option, ends with 2;
// values that are given but not accepted end with 1. The cases share one file, compared after each
// of them, so a refused run that wrote to it would be seen.
TEST(Cli, TheSigningToolSignsOnlyANamedRelease) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path key = dir.path() / "release.pem";
  sign_tool({"keygen", key.string()});
  const fs::path file = dir.path() / "program";
  test::write_file(file, "a program");
  struct Case {
    const char* label;
    std::vector<std::string> options;
    int status;
    std::string err_fragment;
  };
  // The doubled product has as many arguments as a good command line, so counting them is not
  // enough. The unknown option comes with both required ones and is still refused. Product names
  // are matched with their case.
  const Case cases[] = {
      {"no release named", {}, 2, "--product and --version are required"},
      {"no version", {"--product", "quorvane"}, 2, "--product and --version are required"},
      {"an unknown option",
       {"--product", "quorvane", "--version", "1.0.3", "--force", "x"},
       2,
       "--product and --version are required"},
      {"a product twice",
       {"--product", "quorvane", "--product", "quorvane"},
       2,
       "--product and --version are required"},
      {"an unknown product",
       {"--product", "Quorvane", "--version", "1.0.3"},
       1,
       "quorvane 또는 quorvane-cli"},
      {"not a release version",
       {"--product", "quorvane", "--version", "1.0.3-beta"},
       1,
       "버전이 올바르지 않습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"sign", file.string(), key.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun r = run_sign_tool(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err_fragment), std::string::npos) << r.err;
    EXPECT_EQ(test::read_file(file), "a program") << "nothing signed";
  }
  // Either order of the options.
  sign_tool({"sign", file.string(), key.string(), "--version", "2.0", "--product", "quorvane-cli"});
  // The version was given first, but the manifest keeps its own order: product, platform, version.
  // A version of two parts is accepted.
  EXPECT_NE(
      test::read_file(file).find("product=quorvane-cli\nplatform=linux-x86_64\nversion=2.0\n"),
      std::string::npos);
}
#endif

// ---- watch --------------------------------------------------------------------------------

// Loopback sites with one Korean stock, one index and two US tickers, the second unknown.
struct WatchSites {
  test::FixtureServer naver{test::FixtureServer::Scheme::https};
  test::FixtureServer yahoo{test::FixtureServer::Scheme::https};
  test::TempDir data;  // APPDATA
  // Built from data, which therefore has to be declared before it.
  std::filesystem::path config = data.path() / "Quorvane" / "config.json";

  WatchSites() {
    test::StockPage stock{test::VenueBlock{"59,400", "59,700", "10,211,000"},
                          test::VenueBlock{"59,500", "59,700", "564"}};
    naver.serve("/item/sise.naver", test::to_cp949(test::stock_page(stock)));
    naver.serve("/sise/sise_index.naver", test::to_cp949(test::index_page_a({})));
    yahoo.serve("/v8/finance/chart/AAPL",
                R"({"chart":{"result":[{"meta":{"regularMarketPrice":187.444,)"
                R"("previousClose":186.005,"regularMarketVolume":51234567}}],"error":null}})",
                200, "application/json");
    yahoo.serve("/v8/finance/chart/NOPE",
                R"({"chart":{"result":null,"error":{"code":"Not Found","description":"x"}}})", 404,
                "application/json");
    // The items cover the ways to be enabled: true, no such member and 1 are shown by the tests
    // below, while false is left out. NOPE has an empty name and appears under its code. The theme
    // test finds its place to insert by price_alpha_idle, so that member has to stay.
    std::filesystem::create_directories(config.parent_path());
    // Written as a person might leave it: its own spacing, a member order of its own.
    test::write_file(config, R"({"watchlist": [
  {"code": "005930", "name": "삼성전자", "market": "KR", "enabled": true},
  {"code": "AAPL", "name": "Apple", "market": "US"},
  {"code": "FUT", "name": "선물", "market": "FUT", "enabled": false},
  {"code": "KOSPI", "name": "코스피", "market": "KOSPI", "enabled": 1},
  {"code": "NOPE", "name": "", "market": "US", "enabled": true}
], "price_alpha_idle": 0.5}
)");
  }
  // The CLI's clock reads a Seoul trading morning (New York's night), so that what the rows say
  // about the sessions is the same whenever the test runs.
  std::map<std::string, std::string> env() const {
    // insert keeps a value whose key is already in the map, so what clock_env sets stays in force.
    // Each call returns a new map that a test may change for itself.
    std::map<std::string, std::string> e = test::clock_env(test::TRADING_CLOCK);
    e.insert({{"QUORVANE_NAVER_URL", naver.url()},
              {"QUORVANE_YAHOO_URL", yahoo.url()},
              {"QUORVANE_CA_FILE", test::test_ca().ca_file.string()},
              {"APPDATA", data.path().string()}});
    return e;
  }
};

// Every file under `dir` with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files_under(
    const std::filesystem::path& dir) {
  // Keyed by path, so a created, removed or renamed file changes the map; the time gives away a
  // file that was rewritten with the same bytes.
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file())
      out[e.path().string()] = {test::read_file(e.path()), e.last_write_time()};
  }
  return out;
}

// The table is aligned by display width: Hangul takes two columns of a terminal.
const std::string WATCH_TABLE =
    "종목명          현재가    등락  등락률       거래량\n"
    "삼성전자        59,500    -200  -0.34%   10,211,564\n"
    "Apple 장마감    187.44   +1.44  +0.77%   51,234,567\n"
    "코스피        2,612.34  -12.34  -0.47%  412,345,000\n"
    "NOPE 장마감          -       -       -            -\n";

// Runs watch once with each way to find the configuration, between two snapshots of the data
// folder. A ticker that the source does not know keeps its row, filled with dashes, and the status
// stays 0.
TEST(CliWatch, OncePrintsTheEnabledItemsAsATableAndLeavesTheConfigurationAlone) {
  const WatchSites sites;
  const auto before = files_under(sites.data.path());
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"the data folder's config.json", {"watch", "--once"}},
      {"--config", {"watch", "--config", sites.config.string(), "--once"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = sites.env();
    // Only the --config case has more than two arguments. Its APPDATA names a folder that does not
    // exist, so the table can come only from the file on the command line.
    if (c.args.size() > 2)
      env["APPDATA"] = (sites.data.path() / "elsewhere").string();
    const CliRun r = cli(c.args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, WATCH_TABLE);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no colour into a file";
  }
  EXPECT_EQ(files_under(sites.data.path()), before) << "nothing written, created or renamed";
}

// Compares text, not parsed JSON, so the order of the members and number formats such as 186.0 are
// fixed as well. An item without a quote keeps its members, set to null.
TEST(CliWatch, JsonPrintsOneLinePerItem) {
  const WatchSites sites;
  const CliRun r = cli({"watch", "--json", "--once"}, sites.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      R"({"market":"KR","code":"005930","name":"삼성전자","session":"regular","price":59500,"prev_close":59700,)"
      R"("change":-200,"pct":-0.34,"volume":10211564})"
      "\n"
      R"({"market":"US","code":"AAPL","name":"Apple","session":"closed","price":187.44,"prev_close":186.0,)"
      R"("change":1.44,"pct":0.77,"volume":51234567})"
      "\n"
      R"({"market":"KOSPI","code":"KOSPI","name":"코스피","session":"regular","price":2612.34,)"
      R"("prev_close":2624.68,"change":-12.34,"pct":-0.47,"volume":412345000})"
      "\n"
      R"({"market":"US","code":"NOPE","name":"NOPE","session":"closed","price":null,"prev_close":null,)"
      R"("change":null,"pct":null,"volume":null})"
      "\n");
}

// Every item says its market's session; in a pre- or after-market session the US source is asked
// for the day's points with extended hours, and the extended price shows beside the regular one.
TEST(CliWatch, SaysEachItemsSessionAndTheExtendedHoursPrice) {
  WatchSites sites;
  // Filled by the handler on the server's side and read by the test, so mu guards every access.
  std::vector<std::string> queries;
  std::mutex mu;
  // The first point lies 60 seconds before the post period starts at 1797886800, the second inside
  // it, and the third has no close. The extended price is thus 188.1: 188.1 - 187.44 = 0.66, and
  // 0.66 / 187.44 gives 0.35 percent.
  sites.yahoo.on(
      "/v8/finance/chart/AAPL", [&](const httplib::Request& req, httplib::Response& res) {
        {
          std::lock_guard lk(mu);
          queries.push_back(req.get_param_value("includePrePost"));
        }
        // Monday 2026-12-21 in New York: the after-market runs 21:00-01:00 UTC.
        res.set_content(
            R"({"chart":{"result":[{"meta":{"regularMarketPrice":187.444,"previousClose":186.005,)"
            R"("regularMarketVolume":51234567,"currentTradingPeriod":{)"
            R"("pre":{"start":1797843600,"end":1797863400},)"
            R"("regular":{"start":1797863400,"end":1797886800},)"
            R"("post":{"start":1797886800,"end":1797901200}}},)"
            R"("timestamp":[1797886740,1797889980,1797890040],)"
            R"("indicators":{"quote":[{"close":[187.444,188.1,null]}]}}],"error":null}})",
            "application/json");
      });
  struct Case {
    const char* what;
    const char* clock;
    const char *kr, *us;  // the sessions
    bool extended;        // the US request asked for extended hours, and its price is shown
    const char* us_row;   // the US row's start in the table
  };
  const Case cases[] = {
      {"Christmas in New York, Saturday in Seoul", "2026-12-25 15:00:00", "holiday", "holiday",
       false, "Apple 휴장 "},
      {"Seoul's pre-market, New York's after-market", "2026-12-21 22:00:00", "pre", "post", true,
       "Apple 애프터 188.10 +0.35% "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = sites.env();
    env["FAKETIME"] = std::string("@") + c.clock;
    {
      // Emptied so that the check below sees only this run's requests, exactly one. The table run
      // comes after that check, and what it adds is cleared by the next pass.
      std::lock_guard lk(mu);
      queries.clear();
    }
    CliRun r = cli({"watch", "--json", "--once"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line));
    // Fatal, because the lines below index the first three entries.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0]["session"], c.kr);
    EXPECT_EQ(lines[1]["session"], c.us);
    // The index follows the Korean session except before the opening: pre becomes closed, while
    // holiday stays holiday.
    EXPECT_EQ(lines[2]["session"], c.kr == std::string("pre") ? "closed" : c.kr)
        << "the index has no pre-market";
    if (c.extended)
      EXPECT_EQ(lines[1]["extended"],
                nlohmann::json::parse(R"({"price":188.1,"change":0.66,"pct":0.35})"));
    else
      EXPECT_FALSE(lines[1].contains("extended"));
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(queries, std::vector<std::string>{c.extended ? "true" : ""});
    }
    r = cli({"watch", "--once"}, env);
    EXPECT_NE(r.out.find(c.us_row), std::string::npos) << r.out;
  }
}

TEST(CliWatch, ColoursRisesAndFallsOnlyOnATerminal) {
  const WatchSites sites;
  // `script` gives the program a terminal and copies what it shows.
  const CliRun r =
      cli({"-qec", (test::bin_dir() / "quorvane-cli").string() + " watch --once", "/dev/null"},
          sites.env(), "/usr/bin/script");
  // The -e option makes script end with the status of the program it ran, so this checks the CLI
  // and not only script.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string blue = "\x1b[34m", red = "\x1b[31m", reset = "\x1b[0m";
  // The padding sits inside the colour and the two spaces between columns outside, so the codes
  // leave the alignment of WATCH_TABLE as it is. The volume after the last reset has no colour.
  EXPECT_NE(r.out.find("삼성전자      " + blue + "  59,500" + reset + "  " + blue + "  -200" +
                       reset + "  " + blue + "-0.34%" + reset + "   10,211,564"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(red + "  187.44" + reset + "  " + red + " +1.44" + reset), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("NOPE 장마감          -       -       -            -"), std::string::npos)
      << "no colour without a move";
  EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos) << "--once does not clear the screen";
}

// The theme comes from the option, or from the configuration when there is none, and colours only
// a terminal. The arrows of mono are part of the text, so they stay in a file.
TEST(CliWatch, ThemesPaintTheTerminalByTheirPalettes) {
  const WatchSites sites;
  const auto on_terminal = [&](const std::string& args) {
    const CliRun r = cli(
        {"-qec", (test::bin_dir() / "quorvane-cli").string() + " watch --once" + args, "/dev/null"},
        sites.env(), "/usr/bin/script");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string reset = "\x1b[0m";
  // Dark: the palette's lighter fall #6ea8ff and rise #ff6b6b, made for a dark background.
  const std::string fall = "\x1b[38;2;110;168;255m", rise = "\x1b[38;2;255;107;107m";
  std::string out = on_terminal(" --theme dark");
  EXPECT_NE(out.find(fall + "  59,500" + reset + "  " + fall + "  -200" + reset), std::string::npos)
      << out;
  EXPECT_NE(out.find(rise + "  187.44" + reset), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[31m"), std::string::npos) << "not the light theme's red";
  // Light, asked for: the terminal's own red and blue, as without the option.
  out = on_terminal(" --theme light");
  EXPECT_NE(out.find("\x1b[34m  59,500" + reset), std::string::npos) << out;
  // Colourless: no colour at all, the arrows tell the direction, the columns still aligned.
  out = on_terminal(" --theme mono");
  // The plain codes 31 and 34 and the 24-bit form 38;2 begin with these same bytes, so one search
  // rules them out together.
  EXPECT_EQ(out.find("\x1b[3"), std::string::npos) << out;
  // The arrow makes the change column seven wide instead of the six of -12.34, so -200 still
  // stands four spaces after the price.
  EXPECT_NE(out.find("삼성전자        59,500    ▼-200  -0.34%"), std::string::npos) << out;
  EXPECT_NE(out.find("187.44   ▲+1.44  +0.77%"), std::string::npos) << out;

  // Into a file no theme colours anything; the colourless theme keeps its arrows.
  for (const char* theme : {"dark", "mono"}) {
    SCOPED_TRACE(theme);
    const CliRun r = cli({"watch", "--once", "--theme", theme}, sites.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find("▼-200") != std::string::npos, std::string(theme) == "mono") << r.out;
  }

  // Without the option the configuration's theme paints; "시스템 설정" is light here, where no
  // desktop answers the terminal.
  for (const auto& [key, want] : {std::pair{"dark", fall}, {"system", std::string("\x1b[34m")}}) {
    SCOPED_TRACE(key);
    std::string text = test::read_file(sites.config);
    // Replacing zero characters is an insertion: the theme goes in right before price_alpha_idle
    // and brings its own comma, which keeps the JSON valid.
    text.replace(text.find("\"price_alpha_idle\""), 0, std::string("\"theme\": \"") + key + "\", ");
    test::write_file(sites.config, text);
    out = on_terminal("");
    EXPECT_NE(out.find(want + "  59,500" + reset), std::string::npos) << out;
    // Takes out just what was inserted. The next pass reads the file again and would otherwise add
    // a second theme.
    text.erase(text.find("\"theme\""), text.find("\"price_alpha_idle\"") - text.find("\"theme\""));
    test::write_file(sites.config, text);
  }
}

// Waits for three tables with a single blank line between them, so anything else printed in
// between would fail. SIGINT is the normal way to end: the program has to finish with status 0 and
// not die by the signal.
TEST(CliWatch, RepeatsEveryIntervalUntilInterrupted) {
  const WatchSites sites;
  const auto before = files_under(sites.data.path());
  ChildProcess p({(test::bin_dir() / "quorvane-cli").string(), "watch", "--interval", "0.2"},
                 sites.env());
  ASSERT_TRUE(test::eventually(
      [&] {
        const std::string out = p.out();
        return out.find(WATCH_TABLE + "\n" + WATCH_TABLE + "\n" + WATCH_TABLE) != std::string::npos;
      },
      seconds(20)))
      << p.out();
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(seconds(10)), 0);
  EXPECT_EQ(files_under(sites.data.path()), before);
}

// Both failures end with 2 and an empty stdout. They differ in what must stay untouched: for a
// missing file not even its folder may appear, and a broken one has to keep its bytes and its
// time.
TEST(CliWatch, AMissingOrBrokenConfigurationIsAnErrorAndStaysAsItWas) {
  test::TempDir data;
  const auto config = data.path() / "Quorvane" / "config.json";
  const std::map<std::string, std::string> env = {{"APPDATA", data.path().string()}};

  const CliRun missing = cli({"watch", "--once"}, env);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("no configuration file"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find(config.string()), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(data.path() / "Quorvane")) << "nothing is created";

  std::filesystem::create_directories(config.parent_path());
  test::write_file(config, "{\"watchlist\": [");
  const auto before = files_under(data.path());
  const CliRun broken = cli({"watch", "--once"}, env);
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.out, "");
  EXPECT_NE(broken.err.find("quorvane-cli: "), std::string::npos) << broken.err;
  EXPECT_EQ(files_under(data.path()), before) << "no repair and no set-aside copy";

  // A bad command line ends with 2 just as the broken file does, so the usage text on stderr is
  // what tells them apart. system is refused here although the configuration accepts it as a
  // theme, and an interval of 0 is refused like one that is no number.
  for (std::vector<std::string> args : {std::vector<std::string>{"watch", "--interval"},
                                        {"watch", "--interval", "0"},
                                        {"watch", "--interval", "soon"},
                                        {"watch", "--config"},
                                        {"watch", "--colour"},
                                        {"watch", "--theme"},
                                        {"watch", "--theme", "blue"},
                                        {"watch", "--theme", "system"}}) {
    const CliRun r = cli(args, env);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_NE(r.err.find("quorvane-cli watch [--config FILE]"), std::string::npos) << r.err;
  }
}

// With holdings: the profit column, the totals line and the holding's figures in JSON; US
// holdings at the rate the chart source gives for "KRW=X", or left out without one.
TEST(CliWatch, HoldingsAddTheProfitColumnAndTheTotals) {
  WatchSites sites;
  // The quantity of -1 on the index is not accepted: the loader drops that holding with a warning
  // and keeps the item, so KOSPI has no profit figures in either output.
  test::write_file(sites.config, R"({"watchlist": [
  {"code": "005930", "name": "삼성전자", "market": "KR", "holding": {"quantity": 10, "avg_price": 59000}},
  {"code": "AAPL", "name": "Apple", "market": "US", "holding": {"quantity": 2.5, "avg_price": 180},
   "targets": {"above": 200}},
  {"code": "KOSPI", "name": "코스피", "market": "KOSPI", "holding": {"quantity": -1, "avg_price": 1}}
]})");
  // 10 x 59500 = 595000 against a cost of 590000 leaves 5000, and 5000 / 590000 is 0.85 percent.
  // Today is 10 x -200 = -2000.
  const std::string kr_line =
      R"({"market":"KR","code":"005930","name":"삼성전자","session":"regular","price":59500,"prev_close":59700,)"
      R"("change":-200,"pct":-0.34,"volume":10211564,"quantity":10,"avg_price":59000,)"
      R"("value":595000,"cost":590000,"pnl":5000,"pnl_pct":0.85,"today_pnl":-2000})"
      "\n";
  // These figures stay in dollars even once a rate is known: 2.5 x 187.44 = 468.6, less 450 gives
  // 18.6, and today is 2.5 x 1.44 = 3.6.
  const std::string us_line =
      R"({"market":"US","code":"AAPL","name":"Apple","session":"closed","price":187.44,"prev_close":186.0,)"
      R"("change":1.44,"pct":0.77,"volume":51234567,"quantity":2.5,"avg_price":180,)"
      R"("value":468.6,"cost":450,"pnl":18.6,"pnl_pct":4.13,"today_pnl":3.6})"
      "\n";
  const std::string index_line =
      R"({"market":"KOSPI","code":"KOSPI","name":"코스피","session":"regular","price":2612.34,)"
      R"("prev_close":2624.68,"change":-12.34,"pct":-0.47,"volume":412345000})"
      "\n";

  // No rate yet: the totals cover the Korean holding and say that the US part is missing.
  CliRun r = cli({"watch", "--json", "--once"}, sites.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kr_line + us_line + index_line +
                       R"({"total":{"currency":"KRW","value":595000,"cost":590000,"pnl":5000,)"
                       R"("pnl_pct":0.85,"today_pnl":-2000,"usd_krw":null,"missing_us":true}})"
                       "\n");
  EXPECT_NE(r.err.find("[WARNING] config: watch item KOSPI KOSPI (코스피): dropped holding"),
            std::string::npos)
      << "the loader's warning goes to stderr: " << r.err;
  r = cli({"watch", "--once"}, sites.env());
  // The row without a holding ends at its volume, with no blanks after it. The note at the end of
  // the totals says in words what missing_us says in JSON.
  EXPECT_EQ(
      r.out,
      "종목명          현재가    등락  등락률       거래량  평가손익\n"
      "삼성전자        59,500    -200  -0.34%   10,211,564    +5,000\n"
      "Apple 장마감    187.44   +1.44  +0.77%   51,234,567    +18.60\n"
      "코스피        2,612.34  -12.34  -0.47%  412,345,000\n"
      "평가 595,000원 · 손익 +5,000원 (+0.85%) · 오늘 -2,000원 · 미국 주식 제외(환율 없음)\n");

  // With the rate.
  sites.yahoo.serve("/v8/finance/chart/KRW=X",
                    R"({"chart":{"result":[{"meta":{"regularMarketPrice":1380.5,)"
                    R"("previousClose":1375.0}}],"error":null}})",
                    200, "application/json");
  r = cli({"watch", "--json", "--once"}, sites.env());
  // 468.6 x 1380.5 = 646902.3, and with 595000 that makes 1241902. The cost is converted at the
  // same rate, not at one from the time of purchase: 450 x 1380.5 + 590000 = 1211225. Today is 3.6
  // x 1380.5 - 2000 = 2969.8, shown as 2970.
  EXPECT_EQ(r.out, kr_line + us_line + index_line +
                       R"({"total":{"currency":"KRW","value":1241902,"cost":1211225,"pnl":30677,)"
                       R"("pnl_pct":2.53,"today_pnl":2970,"usd_krw":1380.5,"missing_us":false}})"
                       "\n");
  r = cli({"watch", "--once"}, sites.env());
  // The newline on each side makes this the whole totals line, so the note about US holdings has
  // to be gone.
  EXPECT_NE(r.out.find("\n평가 1,241,902원 · 손익 +30,677원 (+2.53%) · 오늘 +2,970원\n"),
            std::string::npos)
      << r.out;

  // On a terminal the profit takes its colour, as the totals do.
  r = cli({"-qec", (test::bin_dir() / "quorvane-cli").string() + " watch --once", "/dev/null"},
          sites.env(), "/usr/bin/script");
  const std::string red = "\x1b[31m", blue = "\x1b[34m", reset = "\x1b[0m";
  // +5,000 is filled to eight columns, the width of the heading 평가손익. In the totals the value
  // keeps the terminal's own colour, and only the two gains are painted.
  EXPECT_NE(r.out.find(red + "  +5,000" + reset), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("평가 1,241,902원 · " + red + "손익 +30,677원 (+2.53%)" + reset + " · " +
                       red + "오늘 +2,970원" + reset),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace quorvane
