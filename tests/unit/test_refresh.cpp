/*
 * Drives RefreshScheduler over a real quote store, command queue and thread pool, with fake
 * sources, clocks, trading hours and random numbers. A test publishes a watch list and prepares
 * cache entries, then calls tick, refresh_item or refresh_all, or runs the loop on a simulated
 * clock. Results are observed in the store, in the alert notes, in the posted menu refreshes and
 * in the captured log. Fetches finish on pool threads, so tests wait for a call, a note or a post
 * before they read, and held fetches must be released before the pool can be joined.
 */
#include "scheduler/refresh.h"
#include "support/fake_sources.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvane {
namespace {

using test::eventually;
using test::FakeSource;

constexpr double T0 = 1781000000.0;  // simulated "now"

WatchItem kr(std::string code, bool enabled = true) {
  return {code, code, "KR", enabled, true};
}
WatchItem us(std::string code) {
  return {code, code, "US", true, true};
}
// The market is the index code itself, so the source is looked up, and the cache keyed, under
// "KOSPI" twice instead of under "KR".
WatchItem index_item(std::string code) {
  return {code, code, code, true, true};
}
WatchItem holding_of(WatchItem item) {
  item.holding = Holding{2, 100};
  return item;
}

// The shared state of the application, the refreshes over it, and fake sources, hours, clock and
// random numbers. Fetches run on a real pool.
class Refresh : public ::testing::Test {
 protected:
  // Log records go to log_stream as "[info] text" without a time, so tests can compare whole
  // lines. The default answer of 110 against 100 is a rise of 10 %, which is where notes such as
  // "A 10" come from.
  void SetUp() override {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_stream);
    sink->set_pattern("[%l] %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    for (FakeSource* s : {&kr_src, &us_src, &idx_src}) {
      for (const char* code :
           {"A", "B", "C", "D", "E", "F", "G", "X", "AAPL", "KOSPI", "FUT", "KRW=X"})
        s->answer(code, Quote{110, 100, 5});
    }
  }
  // The order matters. Held fetches are released first, since pool.join() would otherwise wait for
  // them without end; the clocks are interrupted and running is cleared so that a sleeping loop
  // returns and can be joined. The logger is replaced last, because its sink writes to log_stream,
  // which dies with the fixture.
  void TearDown() override {
    for (FakeSource* s : {&kr_src, &us_src, &idx_src})
      s->release_all();
    clock.interrupt();
    for (auto& c : clocks)
      c->interrupt();
    running = false;
    if (loop.joinable())
      loop.join();
    pool.join();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
  }

  void watch(std::optional<std::vector<WatchItem>> items) {
    AppConfig c;
    c.watchlist = std::move(items);
    config.publish(c);
  }
  void set_entry(const std::string& market, const std::string& code, CacheEntry e) {
    quotes.put({market, code}, e);
  }
  // A missing entry throws instead of returning a default, so a test cannot mistake "no entry" for
  // a loading or failed one.
  CacheEntry entry(const std::string& market, const std::string& code) {
    std::optional<CacheEntry> e = quotes.get({market, code});
    if (!e)
      throw std::runtime_error("no entry " + market + "/" + code);
    return *e;
  }
  std::map<CacheKey, CacheEntry> cache_copy() { return quotes.snapshot(); }
  std::vector<std::string> notified() {
    std::lock_guard lk(mu);
    return notes;
  }
  bool wait_notified(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return notes.size() >= n; });
  }
  // Draws the queue empty, so the result counts the menu refreshes since the previous call; a
  // second call straight afterwards gives 0. Use ui_commands.size() to look without taking.
  size_t posts() {
    size_t n = 0;
    while (auto c = ui_commands.try_pop()) {
      EXPECT_EQ(c->kind, UiCommandKind::refresh_menu);
      ++n;
    }
    return n;
  }
  std::string log() {
    spdlog::default_logger()->flush();
    return log_stream.str();
  }
  bool lock_is_free() { return lock_is_free(*sched); }
  // Free means that no full refresh is marked as running.
  static bool lock_is_free(const RefreshScheduler& s) { return !s.full_refresh_running(); }
  // A full refresh from start to end: refresh_all returns once the fetches are submitted.
  static void run_full(RefreshScheduler& s) {
    // ended lives on this stack frame and the callback refers to it, so the function has to wait
    // for the callback before it returns.
    std::atomic<bool> ended{false};
    s.refresh_all([&] { ended = true; });
    ASSERT_TRUE(eventually([&] { return ended.load(); })) << "the full refresh did not end";
  }
  std::atomic<int> ends{0};  // full refreshes ended, counted by their done callbacks
  std::function<void()> count_end() {
    return [this] { ++ends; };
  }

  std::ostringstream log_stream;
  QuoteStore quotes;
  UiCommandQueue ui_commands;
  // Six threads: FullRefreshOnThePoolLeavesAllSixThreadsToItsFetches and the shutdown test count
  // on exactly this number.
  ThreadPool pool{6};
  std::atomic<bool> running{true};
  ConfigCell config;
  SimClock clock{T0};
  // Returns a value the test has set and records the range it was asked for, so the jitter is
  // fixed and its limits can be checked.
  struct FixedRandom : RandomSource {
    std::atomic<double> value{0.0};
    double lo = 0, hi = 0;
    double uniform(double l, double h) override {
      lo = l;
      hi = h;
      return value;
    }
  } random;
  FakeSource kr_src{"FakeKR"}, us_src{"FakeUS"}, idx_src{"FakeIndex"};
  std::atomic<bool> kr_open{false}, us_open{false};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> notes;  // "code pct" per alert check
  std::vector<std::string> hours_asked;
  std::vector<std::chrono::system_clock::time_point> hours_times;
  // Code of the item whose alert check throws; while it is empty, no check of the listed items
  // fails.
  std::string throw_in_alert_for;
  // The context refers to the members above, so they have to be declared, and thereby constructed,
  // before this one.
  std::unique_ptr<RefreshScheduler> sched = std::make_unique<RefreshScheduler>(
      RefreshContext{quotes, ui_commands, pool, running, [this] { return config.load(); },
                     [this](const std::string& m) -> QuoteProvider* {
                       if (m == "US")
                         return &us_src;
                       if (m == "KOSPI" || m == "FUT")
                         return &idx_src;
                       return &kr_src;
                     },
                     [this](const WatchItem& item, double, double pct) {
                       // The note is stored and announced before the possible throw, so a test can
                       // wait for a check that fails as well.
                       std::lock_guard lk(mu);
                       std::ostringstream s;
                       s << item.code << " " << pct;
                       notes.push_back(s.str());
                       cv.notify_all();
                       if (item.code == throw_in_alert_for)
                         throw std::runtime_error("notifier gone");
                     },
                     [this](const std::string& m, std::chrono::system_clock::time_point t) {
                       std::lock_guard lk(mu);
                       hours_asked.push_back(m);
                       hours_times.push_back(t);
                       // Markets other than US and KR report closed here. Index items and unknown
                       // markets therefore change their interval through the answer for KR.
                       return m == "US" ? us_open.load() : m == "KR" ? kr_open.load() : false;
                     },
                     clock, random});
  std::thread loop;

  // A simulated clock and a scheduler of the test's own; both live until the pool has stopped.
  SimClock& make_clock(bool auto_advance) {
    clocks.push_back(std::make_unique<SimClock>(T0, auto_advance));
    return *clocks.back();
  }
  RefreshScheduler& make_scheduler(Clock& c, MarketOpenFn hours) {
    // In contrast to sched, this scheduler sends every market to kr_src, so calls for US items are
    // counted there too, and its alert check does nothing.
    schedulers.push_back(std::make_unique<RefreshScheduler>(
        RefreshContext{quotes, ui_commands, pool, running, [this] { return config.load(); },
                       [this](const std::string&) -> QuoteProvider* { return &kr_src; },
                       [](const WatchItem&, double, double) {}, std::move(hours), c, random}));
    return *schedulers.back();
  }
  std::vector<std::unique_ptr<SimClock>> clocks;
  std::vector<std::unique_ptr<RefreshScheduler>> schedulers;
};

// ---- the choice of one tick ---------------------------------------------------------------

TEST_F(Refresh, TickPicksTheItemThatNeedsAFetchMost) {
  // A row gives the age of each entry in seconds; age 20 becomes rev T0 - 20. The tick must choose
  // the expected code or nothing.
  struct Case {
    const char* what;
    std::vector<WatchItem> items;
    std::map<std::string, std::optional<double>> age;  // code -> seconds since rev; nullopt:
                                                       // "loading"; absent: no entry
    bool kr_open, us_open;
    std::string want;  // "" for none
  };
  // An item is due when rev plus its interval has reached now. With the Korean market closed the
  // interval is 20 s: age 20 gives T0 - 20 + 20 = T0, which is due, while 19.5 gives T0 + 0.5,
  // which is not. Items without a rev go before overdue ones, and among the latter the smallest
  // rev wins, with list order breaking a tie.
  const std::vector<Case> cases = {
      {"no entry later beats an overdue item earlier",
       {kr("A"), kr("B")},
       {{"A", 500}},
       false,
       false,
       "B"},
      {"a loading entry counts as never fetched",
       {kr("A"), kr("B"), kr("C")},
       {{"A", 500}, {"B", 1}, {"C", std::nullopt}},
       false,
       false,
       "C"},
      {"the first item without rev wins", {kr("A"), kr("B")}, {}, false, false, "A"},
      {"equal rev: earlier item", {kr("A"), kr("B")}, {{"A", 30}, {"B", 30}}, false, false, "A"},
      {"smallest rev among due items",
       {kr("A"), kr("B"), kr("C")},
       {{"A", 25}, {"B", 40}, {"C", 30}},
       false,
       false,
       "B"},
      {"rev plus interval equal to now is due", {kr("A")}, {{"A", 20}}, false, false, "A"},
      {"just short of the interval is not due", {kr("A")}, {{"A", 19.5}}, false, false, ""},
      {"KR open: 10 s", {kr("A")}, {{"A", 10}}, true, false, "A"},
      {"US closed: 30 s is not due", {us("AAPL")}, {{"AAPL", 30}}, true, false, ""},
      {"US open: 30 s is due", {us("AAPL")}, {{"AAPL", 30}}, false, true, "AAPL"},
      {"US closed: 60 s is due", {us("AAPL")}, {{"AAPL", 60}}, true, false, "AAPL"},
      {"index during Seoul hours: 15 s is due",
       {index_item("KOSPI")},
       {{"KOSPI", 15}},
       true,
       false,
       "KOSPI"},
      {"index outside Seoul hours: 15 s is not due",
       {index_item("KOSPI")},
       {{"KOSPI", 15}},
       false,
       true,
       ""},
      {"an unknown market follows the Seoul hours",
       {{"X", "X", "LSE", true, false}},
       {{"X", 15}},
       true,
       false,
       "X"},
      {"disabled items are skipped, with or without entry",
       {kr("A", false), kr("B")},
       {{"B", 21}},
       false,
       false,
       "B"},
      {"an error entry counts as fetched", {kr("A")}, {{"A", 5}}, false, false, ""},
      {"nothing due", {kr("A"), us("AAPL")}, {{"A", 1}, {"AAPL", 1}}, false, false, ""},
      {"a US holding brings the USD/KRW rate, after the items",
       {holding_of(us("AAPL")), kr("A")},
       {{"A", 1}, {"AAPL", 1}},
       false,
       false,
       "KRW=X"},
      {"the rate waits a closed US market's 60 s",
       {holding_of(us("AAPL"))},
       {{"AAPL", 1}, {"KRW=X", 30}},
       true,
       false,
       ""},
      {"and an open one's 10 s",
       {holding_of(us("AAPL"))},
       {{"AAPL", 1}, {"KRW=X", 30}},
       false,
       true,
       "KRW=X"},
      {"no rate for a Korean holding", {holding_of(kr("A"))}, {{"A", 1}}, false, false, ""},
      {"no rate for a disabled US holding",
       {holding_of(kr("A")),
        [] {
          // The holding stays in place and only enabled is cleared, so the row shows that a
          // disabled item does not call for the rate.
          WatchItem off = holding_of(us("AAPL"));
          off.enabled = false;
          return off;
        }()},
       {{"A", 1}},
       false,
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { quotes.clear(); }
    for (const WatchItem& item : c.items) {
      auto it = c.age.find(item.code);
      if (it == c.age.end())
        continue;
      // Error entries serve as "fetched at this time": they carry a rev, and the choice depends on
      // rev alone. A loading entry has none.
      set_entry(item.market, item.code,
                it->second ? CacheEntry::error(T0 - *it->second) : CacheEntry::loading());
    }
    // The rate is not a watch list item, so the loop above does not reach it; its entry is placed
    // by hand under the US market.
    if (auto rate = c.age.find("KRW=X"); rate != c.age.end())
      set_entry("US", "KRW=X", CacheEntry::error(T0 - rate->second.value()));
    kr_open = c.kr_open;
    us_open = c.us_open;
    watch(c.items);
    const auto t = sched->tick();
    EXPECT_EQ(t.submitted ? t.submitted->code : "", c.want);
    // The post is the last step of a single refresh, after the entry is written and the alert
    // check has passed. Once it is in the queue, the entry can be read and the next case can clear
    // the store. posts() then takes it out, so the count starts from 0 again.
    if (t.submitted) {
      // The single refresh ran on the pool; let it finish before the next case.
      ASSERT_TRUE(eventually([&] { return ui_commands.size() == 1; }));
      EXPECT_EQ(posts(), 1u);
      EXPECT_EQ(entry(t.submitted->market, c.want).status, CacheEntry::Status::ok);
    }
  }
  // Trading hours are asked with the tick's own time, in UTC.
  std::lock_guard lk(mu);
  ASSERT_FALSE(hours_times.empty());
  for (auto tp : hours_times)
    EXPECT_EQ(tp, to_time_point(T0));
}

// The sleep is 1 plus the jitter with a floor of 0.1: -0.2 gives 0.8, 0.3 gives 1.3, and -5 would
// give -4 but is raised to 0.1.
TEST_F(Refresh, TickSleepsOneSecondPlusJitterAndNeverBelowATenth) {
  watch(std::vector<WatchItem>{kr("A")});
  // Fetched at T0, so the item is not due and these ticks submit nothing.
  set_entry("KR", "A", CacheEntry::error(T0));
  for (auto [jitter, want] :
       std::vector<std::pair<double, double>>{{-0.2, 0.8}, {0.0, 1.0}, {0.3, 1.3}, {-5.0, 0.1}}) {
    random.value = jitter;
    EXPECT_DOUBLE_EQ(sched->tick().sleep, want) << jitter;
  }
  // The jitter must be drawn from -0.2 to 0.3, whatever value the fake returned.
  EXPECT_EQ(random.lo, -0.2);
  EXPECT_EQ(random.hi, 0.3);
}

TEST_F(Refresh, AFullRefreshFetchesTheRateWhileAUsItemHoldsShares) {
  struct Case {
    const char* what;
    std::vector<WatchItem> items;
    bool rate;
  };
  WatchItem listed_rate = us("KRW=X");
  const std::vector<Case> cases = {
      {"no holdings", {kr("A"), us("AAPL")}, false},
      {"a Korean holding", {holding_of(kr("A")), us("AAPL")}, false},
      {"a US holding", {kr("A"), holding_of(us("AAPL"))}, true},
      {"the rate listed as an item is fetched once", {holding_of(us("AAPL")), listed_rate}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quotes.clear();
    // Sources and log are not reset between cases, so both are compared with what they held before
    // this one.
    const std::size_t before = us_src.calls("KRW=X");
    const std::size_t log_before = log().size();
    watch(c.items);
    run_full(*sched);
    // One fetch even where the rate is also listed as an item of its own: the refresh must not add
    // it a second time.
    EXPECT_EQ(us_src.calls("KRW=X") - before, c.rate ? 1u : 0u);
    const std::optional<CacheEntry> rate = quotes.get({"US", "KRW=X"});
    EXPECT_EQ(rate.has_value(), c.rate);
    if (rate) {
      EXPECT_EQ(rate->quote, (Quote{110, 100, 5}));
    }
    EXPECT_EQ(
        log().substr(log_before).find("REFRESH US KRW=X provider=FakeUS") != std::string::npos,
        c.rate);
    EXPECT_EQ(posts(), 1u);
  }
}

// ---- the loop ---------------------------------------------------------------------------------

// With nothing to fetch, the loop wakes only for a change (see ChangesReachTheSleepingLoopAtOnce)
// or once in the longest interval.
TEST_F(Refresh, WithoutEnabledItemsTheLoopSleepsUntilAChange) {
  // No list, an empty list and a list with nothing but a disabled item must behave the same.
  for (auto list : std::vector<std::optional<std::vector<WatchItem>>>{
           std::nullopt, std::vector<WatchItem>{}, std::vector<WatchItem>{kr("A", false)}}) {
    SimClock& sim = make_clock(true);
    int ticks = 0;
    // The clock advances by itself and calls back at each sleep; clearing running at the fifth one
    // lets run() return on this thread.
    sim.on_sleep([&](double) {
      if (++ticks == 5)
        running = false;
    });
    running = true;
    // With this jitter an ordinary tick would sleep 1.25 s. The expected sleeps are exactly
    // MAX_QUIET_SEC, so the quiet sleep takes no jitter.
    random.value = 0.25;
    watch(list);
    make_scheduler(sim, [](const std::string&, auto) { return true; }).run();
    EXPECT_EQ(sim.sleeps(), std::vector<double>(5, RefreshScheduler::MAX_QUIET_SEC));
  }
  EXPECT_TRUE(kr_src.all_calls().empty());
  EXPECT_TRUE(cache_copy().empty());
  const std::string text = log();
  EXPECT_NE(text.find("[info] WORKER: advanced scheduler started\n"), std::string::npos);
}

// While a fetch is in flight the entry is loading and has no rev, so the item still counts as
// never fetched and is chosen again at each tick. It also keeps the overdue B waiting: A is called
// four times before B once.
TEST_F(Refresh, ASlowFetchIsSubmittedAgainAtEveryTickUntilItEnds) {
  SimClock& sim = make_clock(/*auto_advance=*/false);
  RefreshScheduler& s = make_scheduler(sim, [](const std::string&, auto) { return false; });
  watch(std::vector<WatchItem>{kr("A"), kr("B")});
  set_entry("KR", "B", CacheEntry::error(T0 - 100));  // overdue, but A has never been fetched
  kr_src.hold("A");
  loop = std::thread([&] { s.run(); });
  // Each advance must reach the sleep that follows tick k, not the one before it.
  for (size_t k = 1; k <= 3; ++k) {
    // With the fixed jitter of 0 the ordinary sleep is exactly 1 s, so one advance causes one
    // tick.
    sim.wait_for_sleep(k);
    ASSERT_TRUE(kr_src.wait_calls("A", k));
    EXPECT_EQ(kr_src.calls("B"), 0u);
    sim.advance(1.0);
  }
  sim.wait_for_sleep(4);
  ASSERT_TRUE(kr_src.wait_calls("A", 4));
  // All four submitted fetches of A were held, on a pool of six; they now finish, and each posts
  // its own menu refresh.
  kr_src.release("A");
  ASSERT_TRUE(kr_src.wait_finished("A", 4));
  ASSERT_TRUE(eventually([&] { return ui_commands.size() == 4; }));
  EXPECT_EQ(entry("KR", "A").status, CacheEntry::Status::ok);
  // With A fetched, the overdue B comes next; A is not due for another 20 s.
  sim.advance(1.0);
  ASSERT_TRUE(kr_src.wait_calls("B", 1));
  sim.wait_for_sleep(5);
  EXPECT_EQ(kr_src.calls("A"), 4u);
  // running is cleared before the interrupt, so the loop finds it false when it wakes.
  running = false;
  sim.interrupt();
  loop.join();
}

TEST_F(Refresh, QuitDuringASleepEndsTheLoopAtOnce) {
  SimClock& sim = make_clock(/*auto_advance=*/false);
  RefreshScheduler& s = make_scheduler(sim, [](const std::string&, auto) { return false; });
  watch(std::vector<WatchItem>{kr("A")});
  set_entry("KR", "A", CacheEntry::error(T0));  // not due: the loop only sleeps
  loop = std::thread([&] { s.run(); });
  // Waiting until the loop is really asleep makes this a test of waking it, not of a loop that had
  // yet to sleep.
  sim.wait_for_sleepers(1);
  running = false;
  sim.interrupt();
  loop.join();  // no time passed: only the interrupt can have ended the sleep
  EXPECT_EQ(sim.sleeps().size(), 1u);
  EXPECT_EQ(sim.wall_now(), T0);
}

TEST_F(Refresh, RealClockSleepWakesAtOnceOnInterrupt) {
  RealClock real;
  bool woke_normally = true;
  // sleep_for returns false when it was interrupted, so woke_normally starts out true to show that
  // the value was written.
  std::thread sleeper([&] { woke_normally = real.sleep_for(3600); });
  // The pause makes it likely that the sleep has begun. If it has not, the test still holds,
  // because an interrupt lasts and later sleeps return at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  real.interrupt();
  sleeper.join();  // an hour otherwise
  EXPECT_FALSE(woke_normally);
  EXPECT_FALSE(real.sleep_for(3600)) << "sleeps after the interrupt return at once";
}

TEST_F(Refresh, AFailingTickIsLoggedAndTheLoopGoesOn) {
  SimClock& sim = make_clock(true);
  int ticks = 0;
  sim.on_sleep([&](double) {
    if (++ticks == 3)
      running = false;
  });
  int asked = 0;
  // The hours lookup throws the first time it is asked, which fails the first tick; later ticks
  // find A overdue by 100 s and fetch it.
  RefreshScheduler& s = make_scheduler(sim, [&](const std::string&, auto) -> bool {
    if (++asked == 1)
      throw std::runtime_error("no time zone data");
    return true;
  });
  watch(std::vector<WatchItem>{kr("A")});
  set_entry("KR", "A", CacheEntry::error(T0 - 100));
  s.run();
  ASSERT_TRUE(kr_src.wait_finished("A", 1));
  // After a failed tick the loop waits the ordinary second, so a lasting error cannot make it
  // spin.
  EXPECT_EQ(sim.sleeps().front(), 1.0);
  EXPECT_NE(log().find("[error] WORKER: tick failed: no time zone data"), std::string::npos);
}

// A loop on a manual clock over a quiet hour (every market closed, every item fetched at T0):
// it wakes when an item falls due and once after each fetch (the ordinary tick that follows a
// submission), and sleeps in between. Each fetch ends before the clock moves on, so the
// schedule is exact.
TEST_F(Refresh, AQuietHourWakesOnlyWhenAnItemFallsDue) {
  struct Step {
    double sleep;
    const char* fetched;  // the item the tick before this sleep fetched, "" for none
  };
  struct Case {
    const char* what;
    std::vector<WatchItem> items;
    double first_sleep;
    std::vector<Step> cycle;
  };
  // The last sleep of a cycle is what remains until the first item is due again. For three items,
  // A, B and C are fetched at T0 + 20, 21 and 22; the tick at T0 + 23 finds nothing, and A is due
  // at T0 + 40, hence 17 s. The US item is fetched at T0 + 60, leaving 59 s after the tick at T0 +
  // 61.
  const std::vector<Case> cases = {
      {"one Korean item: every 20 s", {kr("A")}, 20, {{1, "A"}, {19, ""}}},
      {"three Korean items fall due together and go one per tick",
       {kr("A"), kr("B"), kr("C")},
       20,
       {{1, "A"}, {1, "B"}, {1, "C"}, {17, ""}}},
      {"a US item: every 60 s", {us("AAPL")}, 60, {{1, "AAPL"}, {59, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quotes.clear();
    posts();
    running = true;
    SimClock& sim = make_clock(/*auto_advance=*/false);
    RefreshScheduler& s = make_scheduler(sim, [](const std::string&, auto) { return false; });
    watch(c.items);
    std::map<std::string, size_t> before;
    for (const WatchItem& item : c.items) {
      set_entry(item.market, item.code, CacheEntry::ok(Quote{110, 100, 5}, T0));
      before[item.code] = kr_src.calls(item.code);
    }
    std::thread looping([&] { s.run(); });
    // The expected schedule is the first quiet sleep followed by as many whole cycles as are
    // needed to cover sleep k.
    std::vector<Step> want{{c.first_sleep, ""}};
    std::map<std::string, size_t> fetched;
    size_t posts_seen = 0;
    for (size_t k = 1;; ++k) {
      while (want.size() < k)
        want.insert(want.end(), c.cycle.begin(), c.cycle.end());
      sim.wait_for_sleep(k);  // the k-th tick has run; the loop sleeps
      const Step& step = want[k - 1];
      if (*step.fetched != '\0') {
        ++fetched[step.fetched];
        ++posts_seen;
        // The fetch takes its rev from the clock, so it has to be finished before the clock moves.
        // A later rev would shift the next due time and with it the rest of the schedule. The
        // queue is not emptied in this loop, so its size is the running total.
        ASSERT_TRUE(eventually([&] { return ui_commands.size() == posts_seen; }));
      }
      ASSERT_EQ(sim.sleeps().at(k - 1), step.sleep) << "sleep " << k;
      // Stops before the advance that would reach a full hour, so a fetch due exactly at T0 + 3600
      // does not happen.
      if (sim.wall_now() + step.sleep >= T0 + 3600)
        break;
      sim.advance(step.sleep);
    }
    running = false;
    sim.interrupt();
    looping.join();
    for (const WatchItem& item : c.items) {
      EXPECT_EQ(kr_src.calls(item.code) - before[item.code], fetched[item.code]) << item.code;
      // The US item sets this minimum: fetched at T0 + 60, 120 and so on up to 3540, it comes to
      // 59.
      EXPECT_GE(fetched[item.code], 59u) << item.code;
    }
    // An hour of one-second ticks would have been 3600 wake-ups.
    EXPECT_LE(sim.sleeps().size(), 2 + 3600 / c.first_sleep * c.cycle.size());
  }
}

// While the loop sleeps until the next due item, whatever makes an item due sooner takes effect
// when it happens, not when the sleep would have ended.
TEST_F(Refresh, ChangesReachTheSleepingLoopAtOnce) {
  // At T0 + 40 the US item has an age of 40 s: not yet due at the closed interval of 60 s, but
  // overdue at the open one of 10 s. The loop must therefore plan its sleep to end at the opening,
  // 40 s ahead and not 60.
  const double opening = T0 + 40;  // a whole minute, like every opening
  struct Case {
    const char* what;
    std::vector<WatchItem> items;  // all fetched at T0
    bool us_opens;                 // the US market opens at `opening`, or every market stays shut
    double first_sleep;
    std::function<void(RefreshScheduler&, SimClock&)> change;  // nullptr: the time only
    std::string fetched;
    double fetched_at;
  };
  const std::vector<Case> cases = {
      {"an item added to an empty watch list",
       {},
       false,
       RefreshScheduler::MAX_QUIET_SEC,
       [this](RefreshScheduler& s, SimClock&) {
         // The list is published before wake(), so the loop finds the new item when it looks
         // again.
         watch(std::vector<WatchItem>{kr("A")});
         s.wake();
       },
       "A",
       T0},
      {"an item added to the watch list",
       {kr("A")},
       false,
       20,
       [this](RefreshScheduler& s, SimClock&) {
         watch(std::vector<WatchItem>{kr("A"), kr("B")});
         s.wake();
       },
       "B",
       T0},
      {"a US holding that needs the dollar rate",
       {us("AAPL")},
       false,
       60,
       [this](RefreshScheduler& s, SimClock&) {
         watch(std::vector<WatchItem>{holding_of(us("AAPL"))});
         s.wake();
       },
       "KRW=X",
       T0},
      {"a manual refresh",
       {kr("A")},
       false,
       20,
       [](RefreshScheduler& s, SimClock&) { s.refresh_all(); },
       "A",
       T0},
      {"the wall clock jumping forward, as after a suspend",
       {kr("A")},
       false,
       20,
       [](RefreshScheduler&, SimClock& sim) { sim.set_now(T0 + 3600); },
       "A",
       T0 + 3600},
      {"the US market opening: 10 s instead of 60 s from then on",
       {us("AAPL")},
       true,
       40,
       nullptr,
       "AAPL",
       opening},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quotes.clear();
    running = true;
    SimClock& sim = make_clock(/*auto_advance=*/false);
    RefreshScheduler& s = make_scheduler(
        sim, [&](const std::string& market, std::chrono::system_clock::time_point t) {
          return c.us_opens && market == "US" && t >= to_time_point(opening);
        });
    watch(c.items);
    for (const WatchItem& item : c.items)
      set_entry(item.market, item.code, CacheEntry::ok(Quote{110, 100, 5}, T0));
    const size_t before = kr_src.calls(c.fetched);
    std::thread looping([&] { s.run(); });
    sim.wait_for_sleep(1);
    EXPECT_EQ(sim.sleeps().front(), c.first_sleep);
    // With a change given the simulated time is not advanced, apart from the row that sets the
    // clock itself; a fetch then proves that the change ended the sleep. Without one, time passes
    // exactly as far as the planned sleep.
    if (c.change)
      c.change(s, sim);
    else
      sim.advance(c.first_sleep);
    // make_scheduler sends every market to kr_src, so the US item and the rate are counted here as
    // well.
    ASSERT_TRUE(kr_src.wait_calls(c.fetched, before + 1));
    // The dollar rate is cached under the US market although it is a currency pair.
    const CacheKey key{c.fetched == "KRW=X" || c.fetched == "AAPL" ? "US" : "KR", c.fetched};
    EXPECT_TRUE(eventually([&] {
      // rev is empty while the entry is loading, so the comparison stays false until the result is
      // written.
      const std::optional<CacheEntry> e = quotes.get(key);
      return e && e->rev == c.fetched_at;
    })) << "fetched at the time of the change";
    running = false;
    sim.interrupt();
    looping.join();
  }
}

TEST_F(Refresh, RealClockSleepUntilEndsWhenWokenOrPast) {
  RealClock real;
  std::atomic<bool> changed{false};
  bool woke_normally = false;
  std::thread sleeper([&] {
    woke_normally = real.sleep_until(real.wall_now() + 3600, [&] { return changed.load(); });
  });
  // The condition is set before the wake. If the sleeper has not started yet, it finds the
  // condition true at once, so the wake cannot be lost.
  changed = true;
  real.wake_sleepers();
  sleeper.join();  // an hour otherwise
  EXPECT_TRUE(woke_normally);
  EXPECT_TRUE(real.sleep_until(real.wall_now() - 1, [] { return false; }))
      << "a deadline already past returns at once";
  // An interrupt is told apart by the return value: false, where a met condition or a past
  // deadline gives true.
  real.interrupt();
  EXPECT_FALSE(real.sleep_until(real.wall_now() + 3600, [] { return false; }));
}

// ---- single and full refresh --------------------------------------------------------------

TEST_F(Refresh, OutcomesAndPercentGuardsOfBothRefreshes) {
  struct Case {
    const char* what;
    std::optional<Quote> quote;
    bool raises;
    const char* pct_one;  // nullptr: no alert check
    const char* pct_all;
  };
  // 71050 against 70000 is 1.5 %, and a previous close of 0 reports 0 instead of dividing by it.
  // The refreshes differ at price 0: the single one reports the computed -100, the full one 0. A
  // source that throws ends like one without a quote, in an error entry and no alert check.
  const std::vector<Case> cases = {
      {"a rise", Quote{71050, 70000, 12}, false, "1.5", "1.5"},
      {"prev_close 0", Quote{100, 0, 1}, false, "0", "0"},
      {"price 0", Quote{0, 100, 1}, false, "-100", "0"},
      {"no volume", Quote{2580.12, 2650.31, std::nullopt}, false, "-2.64837", "-2.64837"},
      {"no quote", std::nullopt, false, nullptr, nullptr},
      {"a source that raises", Quote{1, 1, 1}, true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource src("FakeKR");
    src.answer("A", c.quote);
    if (c.raises)
      src.raise_for("A");
    RefreshScheduler s({quotes, ui_commands, pool, running, [this] { return config.load(); },
                        [&](const std::string&) -> QuoteProvider* { return &src; },
                        [this](const WatchItem& item, double, double pct) {
                          std::ostringstream o;
                          o << item.code << " " << pct;
                          notes.push_back(o.str());
                        },
                        [](const std::string&, auto) { return false; }, clock, random});
    watch(std::vector<WatchItem>{kr("A")});
    for (bool full : {false, true}) {
      notes.clear();
      // The earlier price lets the failing rows show that an error entry does not keep it, and the
      // old rev of 5 cannot be confused with the new one.
      set_entry("KR", "A", CacheEntry::ok(Quote{1, 1, 1}, 5));
      clock.advance(1);
      // refresh_item does its work before it returns, whereas a full refresh finishes on the pool,
      // so run_full waits for its end.
      if (full)
        run_full(s);
      else
        s.refresh_item(kr("A"));
      const CacheEntry e = entry("KR", "A");
      const char* want_pct = full ? c.pct_all : c.pct_one;
      if (want_pct) {
        EXPECT_EQ(e.status, CacheEntry::Status::ok);
        EXPECT_EQ(e.quote, c.quote);
        EXPECT_EQ(notes, std::vector<std::string>{std::string("A ") + want_pct}) << full;
      } else {
        EXPECT_EQ(e.status, CacheEntry::Status::error);
        EXPECT_FALSE(e.quote.has_value()) << "a failed fetch drops the earlier price";
        EXPECT_TRUE(notes.empty());
      }
      EXPECT_EQ(e.rev, clock.wall_now());
      // The menu is refreshed after a failed fetch too, since the error state has to be shown.
      EXPECT_EQ(posts(), 1u);
      EXPECT_TRUE(lock_is_free(s));
    }
  }
}

// The exception from the alert check must not leave refresh_item, which runs on this thread
// without a handler. The entry was written before the check and stays; the post would have come
// after it and is skipped.
TEST_F(Refresh, SingleRefreshWithAFailingAlertCheckKeepsItsEntryAndPostsNothing) {
  throw_in_alert_for = "A";
  sched->refresh_item(kr("A"));
  EXPECT_EQ(entry("KR", "A").status, CacheEntry::Status::ok);
  EXPECT_EQ(posts(), 0u);
}

TEST_F(Refresh, EntriesKeepTheTimesOfTheLastSuccessAndTheLastFailure) {
  watch(std::vector<WatchItem>{kr("A")});
  using Times = std::pair<std::optional<double>, std::optional<double>>;  // (last ok, last error)
  auto times = [&] {
    const CacheEntry e = entry("KR", "A");
    return Times{e.last_ok, e.last_error};
  };
  // The three times are T0 for the first success, T0 + 7 for the failure and T0 + 12 for the
  // second success.
  const double t1 = clock.wall_now();
  sched->refresh_item(kr("A"));
  EXPECT_EQ(times(), Times(t1, std::nullopt));
  EXPECT_EQ(entry("KR", "A").rev, t1) << "rev is unchanged";

  // Held in flight: the loading entry keeps the history.
  kr_src.answer("A", std::nullopt);
  kr_src.hold("A");
  clock.advance(7);
  const double t2 = clock.wall_now();
  // refresh_item blocks while its fetch is held, so it gets a thread of its own and the loading
  // entry can be read meanwhile.
  std::thread one([&] { sched->refresh_item(kr("A")); });
  ASSERT_TRUE(kr_src.wait_calls("A", 2));
  EXPECT_EQ(entry("KR", "A").status, CacheEntry::Status::loading);
  EXPECT_FALSE(entry("KR", "A").rev.has_value());
  EXPECT_EQ(times(), Times(t1, std::nullopt));
  kr_src.release("A");
  one.join();
  EXPECT_EQ(times(), Times(t1, t2)) << "a failure keeps the last success";

  kr_src.answer("A", Quote{1, 1, 1});
  clock.advance(5);
  const double t3 = clock.wall_now();
  run_full(*sched);
  EXPECT_EQ(times(), Times(t3, t2)) << "a success keeps the last failure";
  EXPECT_EQ(entry("KR", "A").quote, (Quote{1, 1, 1}));

  // Removing the item forgets its history.
  quotes.erase({"KR", "A"});
  // mark_loading carries over the history of an existing entry; after the erase there is none to
  // carry.
  quotes.mark_loading(CacheKey{"KR", "A"});
  EXPECT_EQ(times(), Times(std::nullopt, std::nullopt));
}

TEST_F(Refresh, FullRefreshTakesResultsInOrderOfCompletion) {
  watch(std::vector<WatchItem>{kr("A"), us("AAPL"), kr("D", false), index_item("KOSPI")});
  set_entry("KR", "D", CacheEntry::error(7));
  // Holding the three fetches lets the test choose the order in which they end: the last item
  // first, the reverse of nothing but its own choice.
  for (auto [src, code] : {std::pair{&kr_src, "A"}, {&us_src, "AAPL"}, {&idx_src, "KOSPI"}})
    src->hold(code);
  sched->refresh_all(count_end());
  ASSERT_TRUE(kr_src.wait_calls("A", 1));
  ASSERT_TRUE(us_src.wait_calls("AAPL", 1));
  ASSERT_TRUE(idx_src.wait_calls("KOSPI", 1));
  for (auto [m, c] : {std::pair{"KR", "A"}, {"US", "AAPL"}, {"KOSPI", "KOSPI"}})
    EXPECT_EQ(entry(m, c).status, CacheEntry::Status::loading);
  // The last item ends first and is written while the others still run.
  idx_src.release("KOSPI");
  // The entry is written before the alert check, so once the note is there the result can be read.
  ASSERT_TRUE(wait_notified(1));
  EXPECT_EQ(entry("KOSPI", "KOSPI").status, CacheEntry::Status::ok);
  EXPECT_EQ(entry("KR", "A").status, CacheEntry::Status::loading);
  kr_src.release("A");
  ASSERT_TRUE(wait_notified(2));
  EXPECT_EQ(ui_commands.size(), 0u) << "the menu refresh waits for every result";
  us_src.release("AAPL");
  ASSERT_TRUE(eventually([&] { return ends == 1; }));
  EXPECT_EQ(notified(), (std::vector<std::string>{"KOSPI 10", "A 10", "AAPL 10"}));
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(entry("KR", "D").rev, 7) << "a disabled item is left as it was";
  EXPECT_EQ(kr_src.calls("D"), 0u);
  const std::string text = log();
  // The log lines follow the watch list, although the results came in as KOSPI, A, AAPL. The
  // disabled D has no line.
  EXPECT_NE(text.find("[info] REFRESH KR A provider=FakeKR\n"
                      "[info] REFRESH US AAPL provider=FakeUS\n"
                      "[info] REFRESH KOSPI KOSPI provider=FakeIndex\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(lock_is_free());
}

TEST_F(Refresh, ASecondFullRefreshReturnsAtOnceAndTouchesNothing) {
  watch(std::vector<WatchItem>{kr("A"), kr("B")});
  kr_src.hold("A");
  sched->refresh_all(count_end());
  ASSERT_TRUE(kr_src.wait_calls("A", 1));
  // B has to be finished and noted before the copy is taken, otherwise its result could arrive
  // later and look like a change made by the second refresh.
  ASSERT_TRUE(kr_src.wait_finished("B", 1));
  ASSERT_TRUE(wait_notified(1));
  const std::map<CacheKey, CacheEntry> before = cache_copy();
  const std::string log_before = log();
  sched->refresh_all(count_end());  // would wait for A if it took the lock
  EXPECT_EQ(cache_copy().size(), before.size());
  EXPECT_EQ(entry("KR", "A").status, CacheEntry::Status::loading);
  EXPECT_EQ(entry("KR", "B").rev, before.at({"KR", "B"}).rev);
  EXPECT_EQ(kr_src.calls("A") + kr_src.calls("B"), 2u);
  EXPECT_EQ(ui_commands.size(), 0u);
  EXPECT_EQ(log(), log_before);
  // A refused refresh does not run its callback. At the end the count is 1, from the first
  // refresh.
  EXPECT_EQ(ends, 0);
  kr_src.release("A");
  ASSERT_TRUE(eventually([&] { return ends == 1; }));
  EXPECT_EQ(posts(), 1u);
  EXPECT_TRUE(lock_is_free());
}

// A throwing alert check ends the whole refresh: no further results are taken and no menu refresh
// is posted, but the done callback still runs and the lock is given back, so later refreshes are
// not shut out.
TEST_F(Refresh, FullRefreshEndsWhereTheAlertCheckFails) {
  watch(std::vector<WatchItem>{kr("A"), kr("B"), kr("C")});
  throw_in_alert_for = "B";
  // Holding the three fixes the order of completion: A passes, B throws, and C ends after the
  // refresh is over.
  for (const char* c : {"A", "B", "C"})
    kr_src.hold(c);
  sched->refresh_all(count_end());
  ASSERT_TRUE(kr_src.wait_calls("C", 1));
  kr_src.release("A");
  ASSERT_TRUE(wait_notified(1));
  kr_src.release("B");
  ASSERT_TRUE(eventually([&] { return ends == 1; }));
  kr_src.release("C");
  ASSERT_TRUE(kr_src.wait_finished("C", 1));
  EXPECT_EQ(entry("KR", "A").status, CacheEntry::Status::ok);
  EXPECT_EQ(entry("KR", "B").status, CacheEntry::Status::ok) << "written before the check";
  EXPECT_EQ(entry("KR", "C").status, CacheEntry::Status::loading) << "never taken";
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(lock_is_free());
  // The next full refresh runs normally.
  throw_in_alert_for.clear();
  // The run also repairs C, whose entry was left as loading by the one that broke off.
  run_full(*sched);
  EXPECT_EQ(entry("KR", "C").status, CacheEntry::Status::ok);
  EXPECT_EQ(posts(), 1u);
}

TEST_F(Refresh, FullRefreshWithoutEnabledItemsWritesAndPostsNothing) {
  for (auto list : std::vector<std::optional<std::vector<WatchItem>>>{
           std::nullopt, std::vector<WatchItem>{}, std::vector<WatchItem>{kr("A", false)}}) {
    watch(list);
    // With nothing to submit there is no fetch whose end could finish the refresh, yet the
    // callback has to run, or this call would fail after its wait.
    run_full(*sched);
    EXPECT_TRUE(cache_copy().empty());
    EXPECT_EQ(posts(), 0u);
    EXPECT_TRUE(lock_is_free());
  }
  EXPECT_TRUE(kr_src.all_calls().empty());
  EXPECT_EQ(log().find("REFRESH"), std::string::npos);
}

TEST_F(Refresh, FullRefreshEndsWhenThePoolShutsDownUnderIt) {
  // Seven items on a pool of six: six fetches run, one queues.
  std::vector<WatchItem> items;
  for (const char* c : {"A", "B", "C", "D", "E", "F", "G"}) {
    items.push_back(kr(c));
    kr_src.hold(c);
  }
  watch(items);
  pool.submit([&] { sched->refresh_all(); });
  ASSERT_TRUE(eventually([&] { return kr_src.all_calls().size() == 6; }));
  EXPECT_FALSE(lock_is_free());
  pool.shutdown_now();  // drops the queued fetch
  // The six running fetches are still held at this point, so the refresh must end because a fetch
  // of its own was dropped, not because the others completed.
  ASSERT_TRUE(eventually([&] { return lock_is_free(); })) << "the refresh did not end";
  EXPECT_EQ(posts(), 0u);
}

TEST_F(Refresh, FullRefreshOnThePoolLeavesAllSixThreadsToItsFetches) {
  // Thirty items, run on the pool as the program runs it: while every fetch is held, six are in
  // flight at once; the refresh itself holds no thread.
  std::vector<WatchItem> items;
  std::vector<std::string> codes;
  for (int i = 0; i < 30; ++i) {
    codes.push_back("S" + std::to_string(i));
    items.push_back(kr(codes.back()));
    // SetUp prepares answers for its fixed codes and not for S0 to S29, so they are given here.
    kr_src.answer(codes.back(), Quote{100.0 + i, 100, 1});
    kr_src.hold(codes.back());
  }
  watch(items);
  pool.submit([&] { sched->refresh_all(count_end()); });
  // If the refresh kept its own pool thread while waiting, no more than five fetches could run and
  // this count would not reach six.
  ASSERT_TRUE(eventually([&] { return kr_src.all_calls().size() == 6; }))
      << kr_src.all_calls().size() << " fetches in flight";
  EXPECT_FALSE(lock_is_free());
  sched->refresh_all(count_end());  // refused while the first one runs
  // Releasing the held codes lets the queued fetches through as well; the counts below confirm one
  // call for each of the thirty items and one menu refresh for all of them.
  for (const std::string& c : codes)
    kr_src.release(c);
  ASSERT_TRUE(eventually([&] { return ends == 1; }));
  EXPECT_TRUE(lock_is_free());
  pool.join();  // every job has ended: nothing can end the refresh a second time
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(kr_src.all_calls().size(), 30u);
  for (const std::string& c : codes)
    EXPECT_EQ(entry("KR", c).status, CacheEntry::Status::ok) << c;
}

}  // namespace
}  // namespace quorvane
