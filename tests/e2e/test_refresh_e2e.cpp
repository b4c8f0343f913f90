// The real program against loopback quote sources: start-up refresh, the scheduler's repeat
// fetches, and the price-move toast on a private session bus.
#include "support/fake_notifications.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/program_launch.h"
#include "support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;
using test::eventually;
using test::FixtureServer;

// When each (path, code) was asked for.
class RequestTimes {
 public:
  void add(const std::string& key) {
    std::lock_guard lk(mu_);
    times_[key].push_back(Clock::now());
  }
  std::vector<Clock::time_point> of(const std::string& key) const {
    std::lock_guard lk(mu_);
    auto it = times_.find(key);
    return it == times_.end() ? std::vector<Clock::time_point>{} : it->second;
  }
  // True when two requests for `key` lie at least `gap` apart: a repeat after the interval.
  bool repeated_after(const std::string& key, std::chrono::milliseconds gap) const {
    auto t = of(key);
    return t.size() >= 2 && t.back() - t.front() >= gap;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Clock::time_point>> times_;
};

TEST(RefreshEndToEnd, RefreshesRepeatsAndAlertsOncePerBucket) {
  RequestTimes times;
  // The notification service must be there before the program starts; the program ends first.
  test::ServiceHost notifications;
  test::ProgramLaunch launch({.quotes = test::Endpoint::http,
                              .config = R"({
    "watchlist": [
      {"code": "005930", "name": "삼성전자", "market": "KR", "enabled": true, "notify": true},
      {"code": "AAPL", "name": "AAPL", "market": "US", "enabled": true, "notify": false},
      {"code": "KOSPI", "name": "코스피", "market": "KOSPI", "enabled": true, "notify": false},
      {"code": "000660", "name": "SK하이닉스", "market": "KR", "enabled": false, "notify": true}
    ],
    "notify_threshold_pct": 1.0
  })",
                              .clock_from = test::TRADING_CLOCK});
  FixtureServer& server = launch.quotes();
  server.on("/item/sise.naver", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("code");
    times.add("KR/" + code);
    test::StockPage page;
    page.meta_charset = "utf-8";
    page.krx = test::VenueBlock{"71,050", "70,000", "10,211,564"};
    res.set_content(test::stock_page(page), "text/html; charset=utf-8");
  });
  server.on("/sise/sise_index.naver", [&](const httplib::Request& req, httplib::Response& res) {
    times.add("INDEX/" + req.get_param_value("code"));
    test::IndexPageA page;
    page.meta_charset = "utf-8";
    res.set_content(test::index_page_a(page), "text/html; charset=utf-8");
  });
  server.on("/v8/finance/chart/AAPL", [&](const httplib::Request&, httplib::Response& res) {
    times.add("US/AAPL");
    res.set_content(
        R"({"chart":{"result":[{"meta":{"regularMarketPrice":189.5,"previousClose":185.0,)"
        R"("regularMarketVolume":51234567}}],"error":null}})",
        "application/json");
  });

  ChildProcess& p = launch.start();

  const fs::path log_path = launch.log_path();
  ASSERT_TRUE(eventually(
      [&] {
        const std::string log = test::read_file_or_empty(log_path);
        return log.find("WORKER: advanced scheduler started") != std::string::npos &&
               log.find("REFRESH KR 005930 provider=QuoteProviderKR") != std::string::npos &&
               log.find("REFRESH US AAPL provider=QuoteProviderUS") != std::string::npos &&
               log.find("REFRESH KOSPI KOSPI provider=QuoteProviderIndex") != std::string::npos;
      },
      10s))
      << test::read_file_or_empty(log_path) << p.err();

  // Seoul-hours items come again after their interval (10 s open, 20 s closed).
  ASSERT_TRUE(eventually(
      [&] {
        return times.repeated_after("KR/005930", 9500ms) &&
               times.repeated_after("INDEX/KOSPI", 9500ms);
      },
      25s))
      << "KR fetches: " << times.of("KR/005930").size()
      << ", index fetches: " << times.of("INDEX/KOSPI").size();
  EXPECT_FALSE(times.of("US/AAPL").empty());
  EXPECT_TRUE(times.of("KR/000660").empty()) << "a disabled item is never fetched";
  ASSERT_TRUE(eventually([&] { return !notifications.service().calls().empty(); }, 10s))
      << "no toast";
  // A plain wait: the repeat fetch's alert check leaves no trace to wait on; a second toast
  // would come within it.
  std::this_thread::sleep_for(500ms);

  const auto calls = notifications.service().calls();
  ASSERT_EQ(calls.size(), 1u) << "one toast for bucket 1, however often the quote arrives";
  EXPECT_EQ(calls[0].app_name.toStdString(), "Quorvane");
  EXPECT_EQ(calls[0].summary.toStdString(), "주가 알림");
  EXPECT_EQ(calls[0].body.toStdString(), "삼성전자 71,050원 (+1.50%)");

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(10s), 0);
  const std::string log = test::read_file_or_empty(log_path);
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_EQ(log.find("000660"), std::string::npos) << log;
}

// A target price crossed by a later quote: one toast "목표가 도달" and one log line, however
// often the quote beyond it comes again; a US holding has the USD/KRW rate fetched beside.
TEST(RefreshEndToEnd, ATargetCrossingToastsOnceAcrossSeveralRefreshes) {
  std::mutex mu;
  std::optional<Clock::time_point> first_request;
  int beyond = 0;  // quotes beyond the target served
  RequestTimes times;
  // The notification service must be there before the program starts; the program ends first.
  test::ServiceHost notifications;
  test::ProgramLaunch launch({.quotes = test::Endpoint::http,
                              .config = R"({
    "watchlist": [
      {"code": "005930", "name": "삼성전자", "market": "KR", "enabled": true, "notify": false,
       "holding": {"quantity": 10, "avg_price": 70000}, "targets": {"above": 71000}},
      {"code": "AAPL", "name": "AAPL", "market": "US", "enabled": true, "notify": false,
       "holding": {"quantity": 1, "avg_price": 180}}
    ]
  })",
                              .clock_from = test::TRADING_CLOCK});
  FixtureServer& server = launch.quotes();
  server.on("/item/sise.naver", [&](const httplib::Request& req, httplib::Response& res) {
    times.add("KR/" + req.get_param_value("code"));
    std::string price = "70,500";
    {
      std::lock_guard lk(mu);
      const auto now = Clock::now();
      if (!first_request)
        first_request = now;
      // Below the target through the start-up fetches, beyond it from the first repeat on.
      if (now - *first_request > 3s) {
        price = "71,050";
        ++beyond;
      }
    }
    test::StockPage page;
    page.meta_charset = "utf-8";
    page.krx = test::VenueBlock{price, "70,000", "10,211,564"};
    res.set_content(test::stock_page(page), "text/html; charset=utf-8");
  });
  server.on("/v8/finance/chart/AAPL", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"chart":{"result":[{"meta":{"regularMarketPrice":189.5,"previousClose":185.0,)"
        R"("regularMarketVolume":51234567}}],"error":null}})",
        "application/json");
  });
  server.on("/v8/finance/chart/KRW=X", [&](const httplib::Request&, httplib::Response& res) {
    times.add("US/KRW=X");
    res.set_content(R"({"chart":{"result":[{"meta":{"regularMarketPrice":1380.5,)"
                    R"("previousClose":1375.0}}],"error":null}})",
                    "application/json");
  });

  ChildProcess& p = launch.start();
  const fs::path log_path = launch.log_path();

  // The crossing, then another fetch beyond the target (Seoul items come every 10 s while the
  // market trades, every 20 s otherwise).
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lk(mu);
        return beyond >= 2;
      },
      70s))
      << "fetches: " << times.of("KR/005930").size() << "\n"
      << test::read_file_or_empty(log_path) << p.err();
  // A plain wait: the last fetch's check leaves no trace to wait on; a second toast would come
  // within it.
  std::this_thread::sleep_for(500ms);

  const auto calls = notifications.service().calls();
  ASSERT_EQ(calls.size(), 1u) << "one toast for the crossing, however often the quote comes";
  EXPECT_EQ(calls[0].summary.toStdString(), "목표가 도달");
  EXPECT_EQ(calls[0].body.toStdString(), "삼성전자 71,050 — 목표 71,000 이상");
  EXPECT_FALSE(times.of("US/KRW=X").empty()) << "the rate of the US holding is fetched";

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(10s), 0);
  const std::string log = test::read_file_or_empty(log_path);
  const std::string line = "[INFO] TARGET KR 005930: 삼성전자 71,050 — 목표 71,000 이상";
  const auto at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "one log line for one crossing";
  EXPECT_NE(log.find("REFRESH US KRW=X provider=QuoteProviderUS"), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::test::run_tests_on_private_bus(argc, argv);
}
