/*
 * Drives the application object through its UI command queue and checks the effects on the
 * settings file, quote cache, tray menu, price window, toasts and log. A typical test fills the
 * fixture's members and the settings file, builds the application with make_app, posts commands
 * and calls drain_ui_commands itself; others call start and let Qt's event loop do the draining.
 * Work on other threads is awaited through queue sizes, log lines or atomics. The end of the
 * process is only recorded, so a test can still inspect the application after a quit.
 */
#include "app/stock_tray_app.h"
#include "providers/sources.h"
#include "support/app_harness.h"
#include "support/fake_sources.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tickers/ticker_directory.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvane {
namespace {

using test::read_file;
using test::write_file;

// The members below are inputs to make_app, except icon_visible_at_exit, which is a result. Set
// the inputs before calling make_app: most are copied or moved into the application's dependencies
// there, and a later change to those has no effect.
class Dispatcher : public test::AppHarness {
 protected:
  // The application with this fixture's tray, upgrade check and quote sources.
  StockTrayApp& make_app(NameLookup lookup = nullptr) {
    // The base name is qualified because this overload hides it; a plain make_app here would
    // resolve to this method again.
    return AppHarness::make_app([&](AppDeps& d) {
      toast->available = toast_available;
      d.lookup_name = std::move(lookup);
      d.check_upgrade = check_upgrade;
      d.tray_available = [this] { return tray_available; };
      // Moved, not copied, so the fixture's sources serve one application. A second make_app in
      // the same test would hand over moved-from ones.
      d.sources = std::move(sources);
      // Whatever thread ends the process, the tray icon must be gone by then.
      d.end_process = [this, record = d.end_process](int status) {
        // Read before the status is recorded, so a test that has seen the status can rely on this
        // flag being set. The harness's own recorder was copied into the capture before being
        // replaced, which keeps the call below from recursing.
        icon_visible_at_exit = app->tray_icon()->isVisible();
        record(status);
      };
    });
  }
  // Asked of the tray icon on each call rather than cached, so a test would notice if the menu
  // were replaced.
  QMenu* menu() const { return app->tray_icon()->contextMenu(); }
  // Separators count as entries here, so the indexes match those of actions(): 0 is the show/hide
  // entry, 1 the separator, 3 the settings and 4 the exit.
  std::vector<std::string> menu_labels() const {
    std::vector<std::string> out;
    for (QAction* a : menu()->actions())
      out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }

  bool toast_available = true;
  bool tray_available = true;
  // Stays empty until the end of the process is requested, so comparing it with true or false also
  // proves that the request came.
  std::optional<bool> icon_visible_at_exit;
  std::function<void()> check_upgrade;
  Sources sources;
};

// Of the three items two lack a name, so two lookups are expected. The disabled AAPL is still
// looked up, while KOSPI already has a name and is left alone.
TEST_F(Dispatcher, ConstructionGivesEveryItemALoadingEntryAndLooksUpNamelessOnes) {
  write_config(R"({"watchlist": [{"code": "005930"}, {"code": "AAPL", "market": "US",
                  "enabled": false}, {"code": "KOSPI", "name": "코스피", "market": "KOSPI"}],
                  "junk": true})");
  // Lookups may run off this thread and at the same time, so the list is written and read under
  // the lock.
  std::mutex mu;
  std::vector<std::string> asked;
  auto& a = make_app([&](const std::string& market, const std::string& code, QuoteProvider*) {
    std::lock_guard lk(mu);
    asked.push_back(market + "/" + code);
    // The empty string plays the failed lookup, here for AAPL.
    return code == "005930" ? std::string("삼성전자") : std::string();
  });
  ASSERT_EQ(a.quotes().size(), 3u);
  for (auto& [key, entry] : a.quotes().snapshot())
    EXPECT_EQ(entry.status, CacheEntry::Status::loading);
  // The start rewrote the file in the program's own form.
  EXPECT_EQ(read_file(paths.config_path).find("junk"), std::string::npos);
  // Results wait in the queue until the first drain.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a.ui_commands().size() == 2; }, 5000));
  // Both results are queued by now, yet the name is still empty: the watchlist changes in the
  // drain, not when a lookup ends.
  EXPECT_EQ((*a.config().watchlist)[0].name, "");
  {
    std::lock_guard lk(mu);
    // The order in which the two lookups run is not fixed, so the list is sorted before comparing.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"KR/005930", "US/AAPL"}));
  }
  a.drain_ui_commands();
  EXPECT_EQ((*a.config().watchlist)[0].name, "삼성전자");
  EXPECT_EQ((*a.config().watchlist)[1].name, "AAPL")
      << "a failed lookup names the item by its code";
  EXPECT_EQ(a.ui_commands().size(), 0u);
  const Json saved = Json::parse(read_file(paths.config_path));
  EXPECT_EQ(saved["watchlist"][0]["name"], "삼성전자");
  EXPECT_EQ(saved["watchlist"][1]["name"], "AAPL");
  // Other threads see the change whole.
  EXPECT_EQ((*a.config_snapshot()->watchlist)[0].name, "삼성전자");
}

// The program's own lookup over a list without the code: the name comes from the stock's page
// on the loopback site and is saved like a listed one.
TEST_F(Dispatcher, ACodeTheListLacksIsNamedFromItsPageAndSaved) {
  test::FixtureServer site;
  site.on("/item/sise.naver", [](const httplib::Request& req, httplib::Response& res) {
    test::StockPage page;
    // The name depends on the requested code, so asking for the wrong page would give the wrong
    // name. The page goes out in CP949, so the expected name also needs the right decoding.
    page.company = req.get_param_value("code") == "069500" ? "KODEX 200" : "삼성전자";
    res.set_content(test::to_cp949(test::stock_page(page)), "text/html");
  });
  const auto list = dir.path() / "kr.json";
  write_file(list, R"([{"code":"005930","name":"삼성전자"}])");
  // The lookup below holds this local by reference. The reset at the end of the test destroys the
  // application while the directory still exists.
  TickerDirectory directory(list);
  write_config(R"({"watchlist": [{"code": "069500"}, {"code": "005930"}]})");
  NetSettings net;
  net.naver_url = site.url();
  sources = make_sources(net);
  auto& a =
      make_app([&](const std::string& market, const std::string& code, QuoteProvider* source) {
        // The production lookup, given the source that the application passes in; that source is
        // what leads to the loopback site.
        return resolve_watch_name(market, code, directory, source);
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return a.ui_commands().size() == 2; }, 5000));
  a.drain_ui_commands();
  EXPECT_EQ((*a.config().watchlist)[0].name, "KODEX 200");
  EXPECT_EQ((*a.config().watchlist)[1].name, "삼성전자");
  const Json saved = Json::parse(read_file(paths.config_path));
  EXPECT_EQ(saved["watchlist"][0]["name"], "KODEX 200");
  EXPECT_EQ(saved["watchlist"][1]["name"], "삼성전자");
  // Only the unlisted code's page was asked for its name (the start fetches no quotes here).
  const auto seen = site.seen();
  // One request in all: 005930 was answered from the list and never reached the site.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].param("code"), "069500");
  app.reset();  // its connection to the site closes before the site does
}

TEST_F(Dispatcher, AFailedStartWaitsForItsRunningNameLookups) {
  // A file name of 250 characters reads fine, but the temporary file beside it needs a longer
  // name than the file system allows, so the save of the start fails after the name lookups
  // have begun.
  AppPaths long_paths = paths;
  long_paths.config_path = paths.base_dir / std::string(250, 'c');
  // Twelve nameless items give many lookups, which raises the chance that one has begun before the
  // save fails. The number is simply appended: 3 gives "000003" and 11 gives "0000011".
  std::string items;
  for (int i = 0; i < 12; ++i)
    items += std::string(i ? "," : "") + R"({"code": "00000)" + std::to_string(i) + "\"}";
  write_file(long_paths.config_path, R"({"watchlist": [)" + items + "]}");
  // A lookup that has begun before the start fails must end before anything it uses goes.
  // Whether one has begun by then is up to the threads, so try until one has.
  bool exercised = false;
  for (int attempt = 0; attempt < 20 && !exercised; ++attempt) {
    // Declared outside the try block so that they outlive the application; the lookups write to
    // them by reference.
    std::atomic<int> started{0}, finished{0};
    AppDeps deps;
    deps.paths = long_paths;
    // 64 characters are too long for the in-object buffer of the usual std::string
    // implementations, so the text lives on the heap. A lookup outliving its function object would
    // read freed memory, which a memory checker can report.
    deps.lookup_name = [name = std::string(64, 'n'), &started, &finished](
                           const std::string&, const std::string&, QuoteProvider*) {
      ++started;
      // A slow source: the answer comes after the failed start has begun to unwind.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::string copy = name;  // reads the lookup's own state
      // Counted after the copy, so equal counters mean that no lookup still has its captured state
      // to read.
      ++finished;
      return copy;
    };
    int started_at_throw = 0, finished_at_throw = 0;
    try {
      StockTrayApp failed(std::move(deps));
      FAIL() << "the start did not fail";
    } catch (const StartupError& e) {
      // Taken first thing in the handler, when unwinding has already destroyed what the
      // constructor had built. Reading the counters later would give a stray lookup time to finish
      // and hide the fault this test looks for.
      started_at_throw = started.load();
      finished_at_throw = finished.load();
      EXPECT_NE(std::string(e.what()).find("설정 파일을 저장할 수 없습니다"), std::string::npos);
    }
    // An attempt in which no lookup had begun proves nothing, since 0 equals 0, so the loop goes
    // round again.
    if (started_at_throw > 0) {
      exercised = true;
      EXPECT_EQ(finished_at_throw, started_at_throw) << "the failed start left a lookup running";
    }
  }
  EXPECT_TRUE(exercised) << "no lookup had begun before the start failed";
}

// Each case posts one name update to a fresh application and compares all five names, so a change
// to the wrong item shows up too. Whether the file was saved is checked separately, because an
// update can save without changing a name.
TEST_F(Dispatcher, UpdateWatchNameRules) {
  struct Case {
    const char* what;
    std::string market, code, name;
    std::vector<std::string> names_after;
    bool saved;
  };
  // The names in watchlist order. The first and last items are the same pair, KR/035720, once
  // named "x" and once nameless; the last case shows that the search stops at the first, leaving
  // the nameless one empty.
  const std::vector<std::string> before{"x", "", "AAPL", "애플", ""};
  const std::vector<Case> cases = {
      {"empty name is filled",
       "KR",
       "000660",
       "SK하이닉스",
       {"x", "SK하이닉스", "AAPL", "애플", ""},
       true},
      {"a name equal to the code is replaced",
       "US",
       "AAPL",
       "Apple Inc.",
       {"x", "", "Apple Inc.", "애플", ""},
       true},
      {"the same name as the code still counts as an update", "US", "AAPL", "AAPL", before, true},
      {"a proper name stays", "US", "MSFT", "Microsoft", before, false},
      {"removed item: nothing", "KR", "999999", "없음", before, false},
      {"the market must match too", "US", "000660", "x", before, false},
      {"only the first of two equal pairs is looked at", "KR", "035720", "카카오", before, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Items without a market count as KR, which is why the cases for 000660 and 035720 find them
    // under that market.
    write_config(R"({"watchlist": [{"code": "035720", "name": "x"}, {"code": "000660"},
      {"code": "AAPL", "name": "AAPL", "market": "US"}, {"code": "MSFT", "name": "애플",
       "market": "US"}, {"code": "035720", "name": ""}]})");
    auto& a = make_app();
    // Written after the start, because the start itself may rewrite the file. From here on, a save
    // by the program replaces the marker, and an untouched marker means no save.
    write_file(paths.config_path, "marker");
    a.ui_commands().post(UiCommand::update_watch_name(c.market, c.code, c.name));
    a.drain_ui_commands();
    std::vector<std::string> names;
    for (auto& it : *a.config().watchlist)
      names.push_back(it.name);
    EXPECT_EQ(names, c.names_after);
    EXPECT_EQ(read_file(paths.config_path) != "marker", c.saved);
    EXPECT_EQ(a.ui_commands().size(), 0u) << "REFRESH_MENU follows a save, same drain";
    // The next case writes a new settings file, so the old application has to be gone before that.
    app.reset();
  }
}

TEST_F(Dispatcher, AFailingCommandEndsTheDrainAndTheRestRunInTheNext) {
  write_config(R"({"watchlist": [{"code": "000660"}, {"code": "005380"}]})");
  auto& a = make_app();
  // Makes the notice, the second of the three commands, throw in the middle of the drain.
  toast->fail = true;
  a.ui_commands().post(UiCommand::update_watch_name("KR", "000660", "SK하이닉스"));
  a.ui_commands().post(UiCommand::show_server_notice(Json::parse(R"({"message": "m"})")));
  a.ui_commands().post(UiCommand::update_watch_name("KR", "005380", "현대차"));
  a.drain_ui_commands();
  EXPECT_EQ((*a.config().watchlist)[0].name, "SK하이닉스");
  EXPECT_EQ((*a.config().watchlist)[1].name, "") << "the drain ended at the failing toast";
  // The notifier still fails here, so reaching the third command also shows that the failed one
  // was taken off the queue and is not retried.
  a.drain_ui_commands();
  EXPECT_EQ((*a.config().watchlist)[1].name, "현대차") << "the next drain runs the rest";
  const std::string text = log();
  EXPECT_NE(text.find("[ERROR] TK: _process_tk error: notifier gone\n"), std::string::npos) << text;
}

TEST_F(Dispatcher, CommandsPostedDuringADrainRunInTheSameDrain) {
  auto& a = make_app();
  // No window exists yet, but the label follows price_hidden, which starts as false, so the entry
  // offers to hide.
  EXPECT_EQ(menu_labels(),
            (std::vector<std::string>{"감추기", "-", "업그레이드 확인", "설정", "종료"}));
  EXPECT_EQ(menu()->defaultAction(), menu()->actions()[0]);
  // With no price window, the toggle posts OPEN_PRICE_WINDOW, taken in the same drain.
  a.ui_commands().post(UiCommandKind::toggle_price);
  a.drain_ui_commands();
  EXPECT_FALSE(a.price_hidden());
  EXPECT_EQ(a.ui_commands().size(), 0u);
  // Menu actions only post their commands.
  menu()->actions()[4]->trigger();
  menu()->actions()[3]->trigger();
  // Both commands are still waiting: the exit entry, triggered first, has not quit anything
  // because no drain has run.
  EXPECT_EQ(a.ui_commands().size(), 2u);
}

TEST_F(Dispatcher, ToggleHidesAndShowsAnExistingWindowAndRelabelsTheMenu) {
  auto& a = make_app();
  // Before the window exists the toggle asks for it; it opens and the label stays.
  a.ui_commands().post(UiCommandKind::toggle_price);
  a.drain_ui_commands();
  ASSERT_TRUE(a.price_window());
  QWidget* win = a.price_window();
  EXPECT_TRUE(win->isVisible());
  EXPECT_FALSE(a.price_hidden());
  a.drain_ui_commands();  // the REFRESH_MENU the opening posted
  EXPECT_EQ(menu_labels()[0], "감추기");

  a.ui_commands().post(UiCommandKind::toggle_price);
  a.drain_ui_commands();
  EXPECT_TRUE(a.price_hidden());
  EXPECT_FALSE(win->isVisible());
  EXPECT_EQ(menu_labels()[0], "보이기");
  // Twice before a rebuild: each follows price_hidden at the time it runs.
  a.ui_commands().post(UiCommandKind::toggle_price);
  // From hidden, the first toggle shows the window and the second hides it again. Had both acted
  // on the state at posting time, the window would end up shown.
  a.ui_commands().post(UiCommandKind::toggle_price);
  a.drain_ui_commands();
  EXPECT_TRUE(a.price_hidden());
  EXPECT_FALSE(win->isVisible());
  a.ui_commands().post(UiCommandKind::toggle_price);
  a.drain_ui_commands();
  EXPECT_FALSE(a.price_hidden());
  EXPECT_TRUE(win->isVisible());
  EXPECT_EQ(menu_labels()[0], "감추기");

  // Hidden by its own close box: the flag stays false, so the menu still offers to hide.
  // Hiding the hidden window changes nothing on screen; the next toggle shows it.
  win->close();
  EXPECT_FALSE(win->isVisible());
  EXPECT_FALSE(a.price_hidden());
  a.drain_ui_commands();
  EXPECT_EQ(menu_labels()[0], "감추기");
  a.ui_commands().post(UiCommandKind::toggle_price);
  a.drain_ui_commands();
  EXPECT_TRUE(a.price_hidden());
  EXPECT_FALSE(win->isVisible());
  EXPECT_EQ(menu_labels()[0], "보이기");
  a.ui_commands().post(UiCommandKind::toggle_price);
  a.drain_ui_commands();
  EXPECT_TRUE(win->isVisible());
  EXPECT_EQ(menu_labels()[0], "감추기");
  EXPECT_EQ(a.price_window(), win) << "the window is never re-created";
}

TEST_F(Dispatcher, WithoutATrayTheCloseBoxMinimisesSoTheWindowStaysReachable) {
  // Has to come before make_app and start, so that the application finds no tray from the
  // beginning.
  tray_available = false;
  auto& a = make_app();
  a.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return a.price_window() != nullptr; }, 2000))
      << "the start-up timer opens the window";
  QWidget* win = a.price_window();
  win->close();
  // Qt counts a minimised window as visible, so both this and the next check hold only if the
  // close was turned into a minimise.
  EXPECT_TRUE(win->isVisible());
  EXPECT_TRUE(win->isMinimized());
  EXPECT_NE(log().find("[INFO] APP: no system tray"), std::string::npos);
}

TEST_F(Dispatcher, AnIdleDrainWakesForAPostFromAnotherThreadAndForAQuitSignal) {
  // An empty watchlist leaves nothing to look up or fetch, so no background result can wake the
  // drain in place of the events under test.
  write_config(R"({"watchlist": []})");
  auto& a = make_app();
  a.start();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return a.price_window() != nullptr && a.price_window()->isVisible(); }, 2000));
  // Waiting for idle matters: a drain that was still armed would pick up the post by itself and
  // the test would prove nothing about waking.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return a.ui_commands().size() == 0 && !a.drain_armed(); }, 2000))
      << "nothing queued: no drain armed";
  std::thread poster([&] { a.ui_commands().post(UiCommandKind::toggle_price); });
  // The post is complete after the join, but this thread has run no events since, so the window
  // cannot have changed yet.
  poster.join();
  EXPECT_TRUE(a.price_window()->isVisible()) << "taken at the next drain, not at the post";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.price_window()->isVisible(); }, 2000));
  // Idle once more, so that the signal too has to wake the drain on its own.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !a.drain_armed(); }, 2000));
  std::raise(SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([&] { return exits.status().has_value(); }, 2000))
      << "the signal woke no drain";
  EXPECT_EQ(*exits.status(), 0);
  EXPECT_NE(log().find("APP: quitting"), std::string::npos);
}

TEST_F(Dispatcher, AnOpenMenuIsRelabelledInPlaceAndNeverReplaced) {
  auto& a = make_app();
  a.open_price_window();
  // Takes the menu refresh left by the opening, so that it cannot be confused with the ones posted
  // below.
  a.drain_ui_commands();
  QMenu* open_menu = menu();
  QAction* first = open_menu->actions()[0];
  open_menu->popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return open_menu->isVisible(); }, 1000));
  // Hides the window, flips the flag and posts REFRESH_MENU, taken in the same drain.
  a.ui_commands().post(UiCommandKind::toggle_price);
  a.ui_commands().post(UiCommandKind::refresh_menu);
  a.drain_ui_commands();
  EXPECT_EQ(menu(), open_menu) << "still the menu the user is looking at";
  EXPECT_TRUE(open_menu->isVisible());
  // The same action object, not just the same text: rebuilding the entries inside the open menu
  // would fail here.
  EXPECT_EQ(open_menu->actions()[0], first);
  EXPECT_EQ(menu_labels()[0], "보이기") << "relabelled while open";
  open_menu->hide();
  // Looks for a replacement put off until the menu closed; there must be none.
  a.drain_ui_commands();
  EXPECT_EQ(menu(), open_menu);
}

TEST_F(Dispatcher, OpenPriceWindowReshowsTheOneWindowAndClearsTheFlag) {
  auto& a = make_app();
  a.ui_commands().post(UiCommandKind::open_price_window);
  a.drain_ui_commands();
  ASSERT_TRUE(a.price_window());
  QWidget* win = a.price_window();
  a.ui_commands().post(UiCommandKind::toggle_price);
  a.drain_ui_commands();
  ASSERT_TRUE(a.price_hidden());
  // Opening, unlike toggling, shows the window whatever the flag says, and sets the flag back to
  // false.
  a.ui_commands().post(UiCommandKind::open_price_window);
  a.drain_ui_commands();
  EXPECT_EQ(a.price_window(), win);
  EXPECT_TRUE(win->isVisible());
  EXPECT_FALSE(a.price_hidden());
  EXPECT_EQ(menu_labels()[0], "감추기");
}

TEST_F(Dispatcher, ServerNoticeBecomesCurrentAndIsToasted) {
  auto& a = make_app();
  a.ui_commands().post(
      UiCommand::show_server_notice(Json::parse(R"({"id": 3, "message": "점검 안내"})")));
  // A notice without a message is still toasted, with empty text, and as the later of the two it
  // is the current one afterwards.
  a.ui_commands().post(UiCommand::show_server_notice(Json::parse(R"({"id": 4})")));
  a.drain_ui_commands();
  EXPECT_EQ(toast->shown(), (std::vector<std::pair<std::string, std::string>>{
                                {"공지사항", "점검 안내"}, {"공지사항", ""}}));
  ASSERT_TRUE(a.server_notice().has_value());
  EXPECT_EQ((*a.server_notice())["id"], 4);

  // A failing notifier ends the drain; the notice stays current.
  toast->fail = true;
  a.ui_commands().post(UiCommand::show_server_notice(Json::parse(R"({"id": 5, "message": "m"})")));
  a.ui_commands().post(UiCommandKind::refresh_menu);
  a.drain_ui_commands();
  EXPECT_EQ((*a.server_notice())["id"], 5);
  // The refresh behind the failing notice is what remains. The id checked above shows that the
  // notice is stored before the toast is tried.
  EXPECT_EQ(a.ui_commands().size(), 1u);
  EXPECT_NE(log().find("[ERROR] TK: _process_tk error: notifier gone"), std::string::npos);
}

TEST_F(Dispatcher, WithoutANotifierNoticesStillBecomeCurrent) {
  toast_available = false;
  auto& a = make_app();
  a.ui_commands().post(UiCommand::show_server_notice(Json::parse(R"({"id": 1, "message": "m"})")));
  a.drain_ui_commands();
  EXPECT_TRUE(toast->shown().empty());
  EXPECT_TRUE(a.server_notice().has_value());
}

TEST_F(Dispatcher, QuitEndsTheProcessAndNothingBehindItRuns) {
  write_config(R"({"watchlist": [{"code": "000660"}]})");
  auto& a = make_app();
  a.ui_commands().post(UiCommandKind::quit);
  a.ui_commands().post(UiCommand::update_watch_name("KR", "000660", "SK하이닉스"));
  // In the tests the recorded end returns, so the drain really could go on to the next command.
  // The unchanged name shows that it stops at the quit instead.
  a.drain_ui_commands();
  EXPECT_EQ(exits.status(), 0);
  EXPECT_FALSE(a.running());
  EXPECT_EQ((*a.config().watchlist)[0].name, "");
  EXPECT_FALSE(a.pool().submit([] {})) << "the pool is shut down";
  EXPECT_NE(log().find("[INFO] APP: quitting"), std::string::npos);
}

TEST_F(Dispatcher, TheUpgradeCheckRunsOnThePoolAndMayQuitFromThere) {
  std::atomic<bool> quit_returned{false};
  std::thread::id check_thread;
  // Assigned before make_app, which copies it. The lambda reaches the application through the
  // fixture's app when it runs, by which time app is set.
  check_upgrade = [&] {
    check_thread = std::this_thread::get_id();
    app->quit();  // as the update does once its swap has started
    // Stored last: the main thread reads check_thread only after seeing this atomic set, which
    // makes the plain write above visible to it.
    quit_returned = true;
  };
  auto& a = make_app();
  a.start();
  // Without this check, a hidden icon at the end could just mean that it was never shown.
  ASSERT_TRUE(a.tray_icon()->isVisible());
  a.ui_commands().post(UiCommandKind::check_upgrade);
  a.drain_ui_commands();
  // The UI thread goes on with its events: it takes the icon away, and only then does the
  // worker end the process.
  ASSERT_TRUE(QTest::qWaitFor([&] { return quit_returned.load(); }, 5000));
  EXPECT_NE(check_thread, std::this_thread::get_id());
  EXPECT_EQ(exits.status(), 0);
  EXPECT_EQ(exits.thread(), check_thread);
  // An empty optional does not equal false, so this fails as well if the process end was never
  // requested.
  EXPECT_EQ(icon_visible_at_exit, false) << "the process ended with its tray icon still shown";
  EXPECT_FALSE(a.running());
  EXPECT_NE(log().find("[INFO] APP: quitting"), std::string::npos);
  EXPECT_NE(log().find("[INFO] APP: tray icon removed"), std::string::npos);
}

TEST_F(Dispatcher, AQuitFromAWorkerDoesNotWaitForeverForAStuckUiThread) {
  std::atomic<bool> quit_returned{false};
  check_upgrade = [&] {
    app->quit();
    quit_returned = true;
  };
  auto& a = make_app();
  a.start();
  a.ui_commands().post(UiCommandKind::check_upgrade);
  a.drain_ui_commands();
  // This (UI) thread runs no event until the worker's quit has returned: the process still
  // ends, the icon left to the UI thread.
  ASSERT_TRUE(test::eventually([&] { return quit_returned.load(); }, std::chrono::seconds(10)));
  EXPECT_EQ(exits.status(), 0);
  EXPECT_EQ(icon_visible_at_exit, true);
  EXPECT_NE(log().find("[WARNING] APP: tray icon still shown after 2000 ms; ending all the same"),
            std::string::npos)
      << log();
  // Now the event loop runs again, and the removal the worker had asked for is carried out late.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !a.tray_icon()->isVisible(); }, 2000));
}

TEST_F(Dispatcher, StartRefreshesEveryItemAndStartsTheScheduler) {
  write_config(R"({"watchlist": [{"code": "005930", "name": "삼성전자"},
                  {"code": "AAPL", "name": "AAPL", "market": "US", "notify": true},
                  {"code": "KOSPI", "name": "코스피", "market": "KOSPI", "enabled": false}]})");
  auto kr = std::make_unique<test::FakeSource>("QuoteProviderKR");
  auto us = std::make_unique<test::FakeSource>("QuoteProviderUS");
  kr->answer("005930", Quote{71000, 70000, 10});
  us->answer("AAPL", Quote{189.5, 185.0, 51234567});
  // Taken before ownership moves into the application; it stays valid only as long as the
  // application keeps its sources.
  test::FakeSource* us_src = us.get();
  sources.kr = std::move(kr);
  sources.us = std::move(us);
  sources.index = std::make_unique<test::FakeSource>("QuoteProviderIndex");
  auto& a = make_app();
  a.start();
  // The scheduler's log line serves as the sign that the start-up fetches are over, so the cache
  // can be read right after it.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return log().find("WORKER: advanced scheduler started") != std::string::npos; }, 5000));
  EXPECT_EQ(a.quotes().get({"KR", "005930"})->status, CacheEntry::Status::ok);
  EXPECT_EQ(a.quotes().get({"US", "AAPL"})->quote, (Quote{189.5, 185.0, 51234567}));
  EXPECT_EQ(a.quotes().get({"KOSPI", "KOSPI"})->status, CacheEntry::Status::loading);
  const std::string text = log();
  EXPECT_NE(text.find("[INFO] REFRESH KR 005930 provider=QuoteProviderKR\n"), std::string::npos);
  EXPECT_NE(text.find("[INFO] REFRESH US AAPL provider=QuoteProviderUS\n"), std::string::npos);
  EXPECT_EQ(text.find("REFRESH KOSPI"), std::string::npos) << "disabled items are not fetched";
  // At least once, not exactly once, since the running scheduler may already have fetched again.
  EXPECT_GE(us_src->calls("AAPL"), 1u);
  // Only AAPL has notify set, so the Samsung item's rise brings no toast. The percentage is (189.5
  // - 185) / 185 = 2.432 %, shown as +2.43%.
  EXPECT_EQ(
      toast->shown(),
      (std::vector<std::pair<std::string, std::string>>{{"주가 알림", "AAPL 189.50 (+2.43%)"}}));
}

TEST_F(Dispatcher, SigtermPostsQuit) {
  auto& a = make_app();
  a.start();
  // Raised straight after the start, without waiting for an idle drain as the earlier signal test
  // does; the quit must get through either way.
  std::raise(SIGTERM);
  ASSERT_TRUE(QTest::qWaitFor([&] { return exits.status().has_value(); }, 2000));
  EXPECT_EQ(exits.status(), 0);
}

}  // namespace
}  // namespace quorvane
