#include "app/stock_tray_app.h"
#include "support/app_harness.h"
#include "support/fixture_server.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace quorvane {
namespace {

constexpr double T0 = 1781000000.0;

// The application in simulated time, its service server on loopback.
class ServerNotice : public test::AppHarness {
 protected:
  void SetUp() override {
    AppHarness::SetUp();
    server.on("/notice", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu);
      res.status = 200;
      res.set_content(answers.empty() ? std::string("{}") : answers.front(), "application/json");
      if (answers.size() > 1)
        answers.pop_front();
    });
    server_url = server.url();
  }
  void answer(const std::string& body) {
    std::lock_guard lk(mu);
    answers.push_back(body);
  }
  StockTrayApp& make_app() {
    return AppHarness::make_app([this](AppDeps& d) { d.clock = clock; });
  }
  // True once the clock holds a sleep of `seconds` that has begun, `n` of them in all.
  bool sleeping_for(double seconds, size_t n) {
    auto s = clock->sleeps();
    return static_cast<size_t>(std::count(s.begin(), s.end(), seconds)) >= n;
  }

  test::FixtureServer server;
  std::mutex mu;
  std::deque<std::string> answers;  // the last one repeats
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(T0, /*auto_advance=*/false);
};

TEST_F(ServerNotice, ANoticeFromTheServerIsToastedAndBecomesCurrent) {
  const std::string first = R"({"id": 1, "message": "점검 안내", "link": "https://x"})";
  answer(R"({"data": )" + first + "}");
  answer(R"({"data": {"id": 2, "message": null}})");
  auto& a = make_app();
  a.start();
  // The first poll comes 60 s after start.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleeping_for(60, 1); }, 5000));
  clock->advance(60);
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast->shown().size() == 1; }, 10000));
  EXPECT_EQ(toast->shown()[0], std::make_pair(std::string("공지사항"), std::string("점검 안내")));
  ASSERT_TRUE(a.server_notice().has_value());
  EXPECT_EQ(*a.server_notice(), Json::parse(first));
  EXPECT_EQ(server.seen().size(), 1u);

  // The next one 1800 s later: a null message is shown as empty text.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleeping_for(1800, 1); }, 5000));
  clock->advance(1800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast->shown().size() == 2; }, 10000));
  EXPECT_EQ(toast->shown()[1], std::make_pair(std::string("공지사항"), std::string()));
  EXPECT_EQ((*a.server_notice())["id"], 2);

  // The same notice at the next poll is not shown again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleeping_for(1800, 2); }, 5000));
  clock->advance(1800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.seen().size() == 3u; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleeping_for(1800, 3); }, 5000));
  a.drain_ui_commands();
  EXPECT_EQ(toast->shown().size(), 2u);
}

}  // namespace
}  // namespace quorvane
