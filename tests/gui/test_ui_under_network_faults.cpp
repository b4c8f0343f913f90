// The application's UI thread while its servers misbehave: quote fetches stuck on every worker,
// a notice server or a version server that answers garbage, endless bodies or nothing at all.
// The UI command drain keeps its beat throughout: a command posted from another thread is
// carried out within a few drain periods.
#include "app/stock_tray_app.h"
#include "gui/update_ui.h"
#include "service/update_check.h"
#include "support/app_harness.h"
#include "support/fake_dialogs.h"
#include "support/fault_server.h"
#include "support/fixture_server.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::FakeDialogs;
using test::FaultConnection;
using test::FaultServer;

// A command posted now is carried out within this: ten drain periods, for a loaded machine under
// sanitizers. A drain that waits for any network exchange misses it by seconds.
constexpr int DRAIN_DEADLINE_MS = 1000;

constexpr double T0 = 1781000000.0;

std::string head(const std::string& fields) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n" + fields +
         "\r\n";
}

// The ways the servers misbehave.
enum class Fault { stall, garbage, endless, deep, drip };

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::stall:
      return "stall";
    case Fault::garbage:
      return "garbage";
    case Fault::endless:
      return "endless";
    case Fault::deep:
      return "deep";
    case Fault::drip:
      return "drip";
  }
  return "?";
}

void misbehave(Fault fault, FaultConnection& c) {
  switch (fault) {
    case Fault::stall:
      c.send(head("Content-Length: 100\r\n"));
      c.hold(seconds(60));
      break;
    case Fault::garbage: {
      const std::string body = "<html>\xff\xfe not json \x81\x20";
      c.send(head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
      break;
    }
    case Fault::endless: {
      const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
      c.send(head("Transfer-Encoding: chunked\r\n"));
      while (c.send(chunk)) {
      }
      break;
    }
    case Fault::deep: {
      // Well-formed arrays nested half a million deep, just under the answer limit.
      const std::string body = std::string(500000, '[') + std::string(500000, ']');
      c.send(head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
      break;
    }
    case Fault::drip:
      c.send(head("Transfer-Encoding: chunked\r\n"));
      while (c.send("1\r\n \r\n") && c.hold(milliseconds(200))) {
      }
      break;
  }
}

class UiUnderNetworkFaults : public test::AppHarness {
 protected:
  void SetUp() override {
    AppHarness::SetUp();
    server_url = server.url();
  }
  void TearDown() override {
    server.release();  // the stuck fetches end, so the pool can be joined
    app.reset();
    checker.reset();
    AppHarness::TearDown();
  }

  // The application with the program's quote sources and its upgrade check, all against the
  // misbehaving server.
  StockTrayApp& make_app(std::shared_ptr<Clock> clock = nullptr) {
    UpdateCheckerDeps update;
    update.server_url = server.url();
    update.ui = std::make_shared<QtUpdateUi>(
        dialogs, [this]() -> QWidget* { return app ? app->root_window() : nullptr; },
        [this] { return app && app->running(); });
    update.exe_path = dir.path() / "Quorvane.exe";
    update.product = platform::TRAY_PRODUCT;
    update.verify = [](const platform::HeldFile&, const fs::path&) {
      return platform::SignedRelease{};
    };
    update.start_swap = [](const fs::path&, const fs::path&) {};
    update.quit = [] {};
    update.version_timeout = milliseconds(1500);
    update.version_request_limit = milliseconds(3000);
    checker = std::make_unique<UpdateChecker>(std::move(update));
    return AppHarness::make_app([&](AppDeps& deps) {
      deps.clock = std::move(clock);
      test::install_loopback_sources(deps, server.url());
      deps.check_upgrade = [this] {
        checker->check_for_update();
        ++checks_ended;
      };
    });
  }

  // Posts a toggle of the price window from another thread; true when the UI thread carried it
  // out in time.
  bool toggle_is_drained_in_time() {
    const bool was_visible = app->price_window()->isVisible();
    std::thread([this] { app->ui_commands().post(UiCommandKind::toggle_price); }).join();
    return QTest::qWaitFor([&] { return app->price_window()->isVisible() != was_visible; },
                           DRAIN_DEADLINE_MS);
  }

  // Requests for `path` the server has seen.
  int requests_for(const std::string& path) {
    std::lock_guard lk(mu);
    return static_cast<int>(std::count(targets.begin(), targets.end(), path));
  }

  std::atomic<Fault> service_fault{Fault::stall};
  std::mutex mu;
  std::vector<std::string> targets;  // under mu
  FaultServer server{[this](FaultConnection& c) {
    {
      std::lock_guard lk(mu);
      targets.push_back(c.target().substr(0, c.target().find('?')));
    }
    if (c.target() == "/notice" || c.target() == "/version")
      misbehave(service_fault.load(), c);
    else
      misbehave(Fault::stall, c);  // every quote request
  }};
  FakeDialogs dialogs;
  std::unique_ptr<UpdateChecker> checker;
  std::atomic<int> checks_ended{0};
};

// Twenty items whose every fetch stalls after the headers: the full refresh and the scheduler
// keep all six workers stuck for seconds, and the drain goes on at its pace all the while.
TEST_F(UiUnderNetworkFaults, TheDrainKeepsItsBeatWhileEveryWorkerIsStuck) {
  std::string items;
  for (int i = 0; i < 20; ++i) {
    items += std::string(i ? ", " : "") + R"({"code": "0000)" + std::to_string(10 + i) +
             R"(", "name": "n", "market": ")" + (i % 3 == 0 ? "US" : "KR") + R"("})";
  }
  write_config(R"({"watchlist": [)" + items + "]}");
  auto& a = make_app();
  a.start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return a.price_window() != nullptr && a.price_window()->isVisible(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.holding() >= 6; }, 10000))
      << "the workers never got stuck: " << server.holding();
  EXPECT_EQ(a.pool().thread_count(), 6u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_GE(server.holding(), 6) << "the stalls ended before toggle " << i;
    ASSERT_TRUE(toggle_is_drained_in_time()) << "toggle " << i;
  }
}

// The notice poll meets each kind of broken answer: no notice, no toast, the next poll armed,
// and the UI thread never waits for it.
TEST_F(UiUnderNetworkFaults, ANoticeServerThatMisbehavesNeverHoldsTheUiThread) {
  write_config(R"({"watchlist": []})");
  auto clock = std::make_shared<SimClock>(T0, /*auto_advance=*/false);
  auto& a = make_app(clock);
  a.start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return a.price_window() != nullptr && a.price_window()->isVisible(); }, 5000));
  // The notice polls: the first 60 s after start, then 1800 s after each one ended.
  auto sleeps_of = [&](double seconds) {
    auto s = clock->sleeps();
    return static_cast<int>(std::count(s.begin(), s.end(), seconds));
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return sleeps_of(60) == 1; }, 5000));
  int polls = 0;
  for (Fault f : {Fault::garbage, Fault::endless, Fault::deep, Fault::stall}) {
    SCOPED_TRACE(fault_name(f));
    service_fault = f;
    clock->advance(polls == 0 ? 60 : 1800);
    ++polls;
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests_for("/notice") == polls; }, 5000));
    EXPECT_TRUE(toggle_is_drained_in_time());
    if (f == Fault::stall) {
      ASSERT_GE(server.holding(), 1) << "the poll is no longer waiting";
      EXPECT_TRUE(toggle_is_drained_in_time());
      server.release();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return sleeps_of(1800) == polls; }, 20000))
        << "the next poll was never armed";
  }
  a.drain_ui_commands();
  EXPECT_TRUE(toast->shown().empty());
  EXPECT_FALSE(a.server_notice().has_value());
}

// The upgrade check against a version server that misbehaves: the drain runs while the check
// waits, and the check ends with its error box once the request's limits end it (arrays nested
// half a million deep are refused like a body that is not JSON).
TEST_F(UiUnderNetworkFaults, AVersionServerThatMisbehavesNeverHoldsTheUiThread) {
  write_config(R"({"watchlist": []})");
  auto& a = make_app();
  a.start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return a.price_window() != nullptr && a.price_window()->isVisible(); }, 5000));
  struct Case {
    Fault fault;
    const char* detail;  // in the error box
  };
  int checks = 0;
  for (const Case& c :
       {Case{Fault::garbage, "parse error"}, Case{Fault::endless, "response body too large"},
        Case{Fault::deep, "nested deeper than"}, Case{Fault::stall, "read timed out"},
        Case{Fault::drip, "took too long"}}) {
    SCOPED_TRACE(fault_name(c.fault));
    service_fault = c.fault;
    dialogs.asked.clear();
    std::thread([&] { a.ui_commands().post(UiCommandKind::check_upgrade); }).join();
    ++checks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests_for("/version") == checks; }, 5000));
    EXPECT_TRUE(toggle_is_drained_in_time());
    if (c.fault == Fault::stall || c.fault == Fault::drip) {
      ASSERT_GE(server.holding(), 1) << "the check is no longer waiting";
      EXPECT_TRUE(toggle_is_drained_in_time());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return checks_ended.load() == checks; }, 10000))
        << "the check never ended";
    QApplication::processEvents();  // the box the check posted last
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, FakeDialogs::Kind::error);
    EXPECT_EQ(dialogs.asked[0].title, "업그레이드");
    EXPECT_EQ(dialogs.asked[0].text.rfind("버전 확인에 실패했습니다.\n", 0), 0u)
        << dialogs.asked[0].text;
    EXPECT_NE(dialogs.asked[0].text.find(c.detail), std::string::npos) << dialogs.asked[0].text;
  }
}

}  // namespace
}  // namespace quorvane
