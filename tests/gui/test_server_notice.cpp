#include "app/stock_tray_app.h"
#include "base/logging.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

struct RecordingToast : platform::ToastNotifier {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;
  bool probe() override { return true; }
  void show(const std::string& t, const std::string& m) override {
    std::lock_guard lk(mu);
    shown.emplace_back(t, m);
  }
  std::vector<std::pair<std::string, std::string>> copy() {
    std::lock_guard lk(mu);
    return shown;
  }
};

constexpr double T0 = 1781000000.0;

// The application in simulated time, its service server on loopback.
class ServerNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = settle_paths(dir.path(), "/nonexistent");
    fs::create_directories(paths.base_dir);
    setup_logging(paths.log_path);
    server.on("/notice", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu);
      res.status = 200;
      res.set_content(answers.empty() ? std::string("{}") : answers.front(), "application/json");
      if (answers.size() > 1)
        answers.pop_front();
    });
  }
  void TearDown() override {
    app.reset();
    spdlog::drop_all();
  }
  void answer(const std::string& body) {
    std::lock_guard lk(mu);
    answers.push_back(body);
  }
  StockTrayApp& make_app() {
    AppDeps deps;
    deps.paths = paths;
    deps.server_url = server.url();
    auto t = std::make_unique<RecordingToast>();
    toast = t.get();
    deps.toast = std::move(t);
    deps.end_process = [](int) {};
    deps.tray_available = [] { return true; };
    deps.clock = clock;
    app = std::make_unique<StockTrayApp>(std::move(deps));
    return *app;
  }
  // True once the clock holds a sleep of `seconds` that has begun, `n` of them in all.
  bool sleeping_for(double seconds, size_t n) {
    auto s = clock->sleeps();
    return static_cast<size_t>(std::count(s.begin(), s.end(), seconds)) >= n;
  }

  test::TempDir dir;
  AppPaths paths;
  test::FixtureServer server;
  std::mutex mu;
  std::deque<std::string> answers;  // the last one repeats
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(T0, /*auto_advance=*/false);
  RecordingToast* toast = nullptr;
  std::unique_ptr<StockTrayApp> app;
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast->copy().size() == 1; }, 10000));
  EXPECT_EQ(toast->copy()[0], std::make_pair(std::string("공지사항"), std::string("점검 안내")));
  ASSERT_TRUE(a.server_notice().has_value());
  EXPECT_EQ(*a.server_notice(), Json::parse(first));
  EXPECT_EQ(server.seen().size(), 1u);

  // The next one 1800 s later: a null message is shown as empty text.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleeping_for(1800, 1); }, 5000));
  clock->advance(1800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast->copy().size() == 2; }, 10000));
  EXPECT_EQ(toast->copy()[1], std::make_pair(std::string("공지사항"), std::string()));
  EXPECT_EQ((*a.server_notice())["id"], 2);

  // The same notice at the next poll is not shown again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleeping_for(1800, 2); }, 5000));
  clock->advance(1800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.seen().size() == 3u; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleeping_for(1800, 3); }, 5000));
  a.drain_ui_commands();
  EXPECT_EQ(toast->copy().size(), 2u);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
