/*
 * Calls one provider from twelve threads at once against a local fixture server and checks both
 * the results and the traffic. The first test warms a session with one call, fans out, and reads
 * cookies and remote ports from the recorded requests to prove that state and connections are
 * shared. The second mixes answers and server errors on one index provider to show that outcomes
 * stay with their own caller.
 */
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quorvane {
namespace {

using namespace std::chrono;

// Twelve worker threads ask one source at once: every call succeeds, all of them share the
// session's cookie jar, and later calls reuse the connections.
TEST(QuoteConcurrency, TwelveCallsShareOneSession) {
  test::FixtureServer server(test::FixtureServer::Scheme::https);
  const std::string page = test::to_cp949(test::stock_page({}));
  server.on("/item/sise.naver", [&](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Cookie"))
      res.set_header("Set-Cookie", "NID_SES=warm; Path=/");
    std::this_thread::sleep_for(milliseconds(50));  // keep the calls overlapping
    res.set_content(page, "text/html");
  });
  NetSettings s;
  s.naver_url = server.url();
  // The fixture server's certificate comes from the test authority, so the provider has to be
  // given that authority's file.
  s.ca_file = test::test_ca().ca_file.string();
  QuoteProviderKR kr(s);
  test::LogCapture log;
  ASSERT_TRUE(kr.get_quote("005930"));  // sets the cookie

  constexpr int N = 12;
  std::vector<std::optional<Quote>> results(N);
  std::vector<std::thread> threads;
  // i is captured by value and each thread writes its own slot of a vector that is already full
  // size, so the results need no lock.
  for (int i = 0; i < N; ++i)
    threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = kr.get_quote("005930"); });
  for (auto& t : threads)
    t.join();
  for (const auto& r : results)
    EXPECT_EQ(r, (Quote{72300, 71800, 1234567}));
  EXPECT_TRUE(log.records().empty());

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), static_cast<size_t>(N + 1));
  std::set<int> ports;
  // Request 0 is the warming call, sent before there was a cookie, so the check begins at 1 and
  // covers the twelve parallel ones.
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].header("Cookie"), "NID_SES=warm");
    ports.insert(seen[i].remote_port);
  }
  EXPECT_GT(ports.size(), 1u);  // the calls really ran side by side

  // Sequential calls afterwards open no new connection.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(kr.get_quote("005930"));
  seen = server.seen();
  for (size_t i = N + 1; i < seen.size(); ++i)
    EXPECT_TRUE(ports.count(seen[i].remote_port)) << seen[i].remote_port;
}

// Failures on some threads do not disturb the others.
TEST(QuoteConcurrency, MixedOutcomesOnOneIndexSource) {
  test::FixtureServer server;
  const std::string good = test::index_page_a({});
  // Callers pass lower-case codes while the request carries upper case, so the comparison here is
  // with "KOSPI".
  server.on("/sise/sise_index.naver", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("code") == "KOSPI")
      res.set_content(good, "text/html");
    else
      res.status = 500;
  });
  NetSettings s;
  s.naver_url = server.url();
  QuoteProviderIndex index(s);
  test::LogCapture log;
  constexpr int N = 12;
  std::vector<std::optional<Quote>> results(N);
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&, i] {
      results[static_cast<size_t>(i)] = index.get_quote(i % 2 == 0 ? "kospi" : "kosdaq");
    });
  }
  for (auto& t : threads)
    t.join();
  for (int i = 0; i < N; ++i) {
    if (i % 2 == 0)
      EXPECT_EQ(results[static_cast<size_t>(i)], (Quote{2612.34, 2624.68, 412345000}));
    else
      EXPECT_EQ(results[static_cast<size_t>(i)], std::nullopt);
  }
  // Six of the twelve calls ask for kosdaq. Six matching records out of six in total means one per
  // failure and none from the successful calls.
  EXPECT_EQ(log.with_first_line("Index sise_index parse failed: KOSDAQ").size(), N / 2);
  EXPECT_EQ(log.records().size(), static_cast<size_t>(N / 2));
}

}  // namespace
}  // namespace quorvane
