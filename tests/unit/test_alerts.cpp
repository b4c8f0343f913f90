/*
 * Checks number formatting, the alerts on percent moves and the alerts on target prices. Both
 * alert classes get a callback that stores each toast in the fixture, so a test feeds in prices
 * and compares what was stored. Percent moves are grouped into buckets, the whole number of
 * thresholds in the move without its sign, and a toast is due when the bucket differs from the
 * recorded one. Targets toast when a price reaches them, and again once it has left and come back.
 * Both classes record their state before they notify, which the tests with a failing notifier
 * check.
 */
#include "scheduler/alerts.h"
#include "scheduler/target_alerts.h"
#include "util/number_format.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

TEST(NumberFormat, GroupsDecimalsAndSigns) {
  struct Case {
    std::string got, want;
  };
  // The sign rules differ: format_fixed drops the minus of -0.0, while format_signed gives it a
  // plus, and -0.001 keeps its minus even though it rounds to zero. format_whole cuts toward zero,
  // so 999.99 stays 999. A third argument of false leaves out the commas.
  const std::vector<Case> cases = {
      {format_fixed(2580.12, 2), "2,580.12"},
      {format_fixed(189.5, 2), "189.50"},
      {format_fixed(0.005, 2, false), "0.01"},
      {format_fixed(-1234567.891, 2), "-1,234,567.89"},
      {format_fixed(999, 0), "999"},
      {format_fixed(1000, 0), "1,000"},
      {format_fixed(123456789, 0), "123,456,789"},
      {format_fixed(-0.0, 2), "0.00"},
      {format_fixed(12345.678, 2, false), "12345.68"},
      {format_whole(71050.9), "71,050"},
      {format_whole(-71050.9), "-71,050"},
      {format_whole(999.99), "999"},
      {format_whole(1e15), "1,000,000,000,000,000"},
      {format_signed(1.5, 2), "+1.50"},
      {format_signed(0, 2), "+0.00"},
      {format_signed(-0.0, 2), "+0.00"},
      {format_signed(-2.65, 2), "-2.65"},
      {format_signed(-0.001, 2), "-0.00"},
      {format_signed(1234.5, 1), "+1,234.5"},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// The alert check over a configuration the test can change, recording every toast.
class Alerts : public ::testing::Test {
 protected:
  // With 1.5 the buckets start at 1.5%, 3%, 4.5% and so on, in both directions.
  void SetUp() override { set_threshold(1.5); }
  void set_threshold(double t) {
    AppConfig c;
    c.notify_threshold_pct = t;
    cell.publish(c);
  }
  // The percent change as the refreshes compute it.
  static double pct(double price, double prev) { return (price - prev) / prev * 100; }

  // A fresh check, with no buckets recorded.
  std::unique_ptr<PriceAlerts> make_alerts() {
    return std::make_unique<PriceAlerts>([this] { return cell.load(); },
                                         [this](const std::string& t, const std::string& m) {
                                           std::lock_guard lk(mu);
                                           // Stored before the throw, so a failing notifier still
                                           // leaves its toast in the list.
                                           toasts.emplace_back(t, m);
                                           if (fail)
                                             throw std::runtime_error("notifier gone");
                                         });
  }

  ConfigCell cell;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> toasts;
  bool fail = false;
  // Declared last, so what its callbacks use is built before it and destroyed after it.
  std::unique_ptr<PriceAlerts> alerts = make_alerts();
};

TEST_F(Alerts, WorkedExampleOfAKoreanStock) {
  const WatchItem item{"123456", "123456", "KR", true, true};
  struct Row {
    double price;
    std::optional<int> recorded_after;
    const char* toast;  // nullptr: none
  };
  // The previous close is 70,000. 73,500 is +5.00%, and 5 / 1.5 = 3.33, so bucket 3; 72,000 is
  // +2.86%, back to bucket 1, and toasts because the bucket changed. 68,500 is -2.14%, also bucket
  // 1, so silent. 70,500 is +0.71%, below the threshold, and leaves the recorded 1, which keeps
  // the return to 71,200 silent.
  const std::vector<Row> rows = {
      {70500, std::nullopt, nullptr},
      {71050, 1, "123456 71,050원 (+1.50%)"},
      {71200, 1, nullptr},
      {73500, 3, "123456 73,500원 (+5.00%)"},
      {72000, 1, "123456 72,000원 (+2.86%)"},
      {68500, 1, nullptr},
      {70500, 1, nullptr},
      {71200, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.price);
    toasts.clear();
    alerts->check(item, r.price, pct(r.price, 70000));
    if (r.toast) {
      ASSERT_EQ(toasts.size(), 1u);
      EXPECT_EQ(toasts[0].first, "주가 알림");
      EXPECT_EQ(toasts[0].second, r.toast);
    } else {
      EXPECT_TRUE(toasts.empty());
    }
    EXPECT_EQ(alerts->last_bucket({"KR", "123456"}), r.recorded_after);
  }
}

TEST_F(Alerts, TextFormsByMarket) {
  struct Case {
    WatchItem item;
    double price, prev;
    std::string want;
  };
  // Every row moves by at least 1.5% and has its own market and code, so each toasts although the
  // rows share one check. Korean prices are whole won; US and known index prices have two
  // decimals. An empty name leaves just the space before the price.
  const std::vector<Case> cases = {
      {{"AAPL", "AAPL", "US", true, true}, 189.5, 185.0, "AAPL 189.50 (+2.43%)"},
      {{"KOSPI", "코스피", "KOSPI", true, true}, 2580.12, 2650.31, "코스피 2,580.12 (-2.65%)"},
      {{"KVALUE", "코리아밸류업", "KVALUE", true, true},
       1100,
       1000,
       "코리아밸류업 1,100.00 (+10.00%)"},
      {{"005930", "삼성전자", "KR", true, true}, 1234567, 1200000, "삼성전자 1,234,567원 (+2.88%)"},
      {{"000001", "", "KR", true, true}, 71050, 70000, " 71,050원 (+1.50%)"},
      // Unknown market codes are whole won, cut toward zero; "kr" is not "KR" but also won.
      {{"X1", "x", "kospi", true, true}, 1999.99, 2100, "x 1,999원 (-4.76%)"},
      {{"TSLA", "TSLA", "US", true, true}, 0.5, 1000, "TSLA 0.50 (-99.95%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    toasts.clear();
    alerts->check(c.item, c.price, pct(c.price, c.prev));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].second, c.want);
  }
}

TEST_F(Alerts, BucketRules) {
  struct Step {
    double pct;
    bool toast;
  };
  struct Case {
    const char* what;
    double threshold;
    bool flag;
    std::vector<Step> steps;
  };
  // 4.6 / 1.5 is 3.07 and 1.6 / 1.5 is 1.07, so the fall from bucket 3 to 1 toasts. A return below
  // the threshold does not clear the record, so 1.6 after 0.1 is silent. With 1e-9, 50 and 60 give
  // 5e10 and 6e10, too large for a 32-bit int, and are expected to share one bucket.
  const std::vector<Case> cases = {
      {"exactly the threshold is bucket 1", 1.5, true, {{1.5, true}}},
      {"just below is nothing", 1.5, true, {{1.49, false}, {-1.49, false}}},
      {"+2 then -2 lie in the same bucket", 1.5, true, {{2.0, true}, {-2.0, false}}},
      {"down from 3 to 1 toasts", 1.5, true, {{4.6, true}, {1.6, true}}},
      {"below and back into 1 does not", 1.5, true, {{1.6, true}, {0.1, false}, {1.6, false}}},
      {"flag off never toasts", 1.5, false, {{1.5, false}, {30.0, false}}},
      {"threshold 0 never toasts", 0.0, true, {{0.0, false}, {5.0, false}}},
      {"negative threshold never toasts", -1.0, true, {{-5.0, false}, {5.0, false}}},
      {"a huge move with a tiny threshold", 1e-9, true, {{50.0, true}, {60.0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases use the same item, so a record kept from the previous case would hide or cause
    // toasts.
    alerts = make_alerts();
    set_threshold(c.threshold);
    const WatchItem item{"000660", "SK하이닉스", "KR", true, c.flag};
    for (const Step& s : c.steps) {
      toasts.clear();
      alerts->check(item, 100, s.pct);
      EXPECT_EQ(toasts.size(), s.toast ? 1u : 0u) << "pct " << s.pct;
    }
    // A bucket recorded here could silence the first toast once alerts are turned on.
    if (!c.flag || c.threshold <= 0) {
      EXPECT_EQ(alerts->bucket_count(), 0u) << "nothing is recorded";
    }
  }
}

// The record keeps the bucket's number without its threshold, so a new threshold can bring a toast
// for an unchanged move.
TEST_F(Alerts, ThresholdIsReadAtEveryCall) {
  const WatchItem item{"AAPL", "AAPL", "US", true, true};
  alerts->check(item, 100, 2.0);  // bucket 1 of 1.5
  set_threshold(1.0);
  alerts->check(item, 100, 2.0);  // bucket 2 of 1.0
  set_threshold(5.0);
  alerts->check(item, 100, 4.0);  // below 5: nothing, 2 stays
  EXPECT_EQ(toasts.size(), 2u);
  EXPECT_EQ(alerts->last_bucket({"US", "AAPL"}), 2);
}

TEST_F(Alerts, AFailingNotifierReachesTheCallerAfterTheBucketIsRecorded) {
  const WatchItem item{"AAPL", "AAPL", "US", true, true};
  fail = true;
  EXPECT_THROW(alerts->check(item, 100, 2.0), std::runtime_error);
  EXPECT_EQ(alerts->last_bucket({"US", "AAPL"}), 1);
  // Drops the toast stored before the throw. `fail` stays on, so a second toast would throw here
  // as well as show in the list.
  toasts.clear();
  alerts->check(item, 100, 2.0);
  EXPECT_TRUE(toasts.empty()) << "the same bucket does not toast again";
}

// Comparing the bucket and recording the new one has to be one step: were they apart, two threads
// could both see the old bucket and both toast.
TEST_F(Alerts, ConcurrentChecksOfOneBucketToastOnce) {
  const WatchItem item{"005930", "삼성전자", "KR", true, true};
  for (int round = 0; round < 20; ++round) {
    toasts.clear();
    // 1.6 / 1.5 is 1.07 and 3.1 / 1.5 is 2.07, so every round brings a bucket other than the
    // recorded one.
    const double move = round % 2 == 0 ? 1.6 : 3.1;  // alternate between buckets 1 and 2
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        // Holds the threads until all are started, so their checks overlap as far as possible.
        while (!go)
          std::this_thread::yield();
        alerts->check(item, 70000, move);
      });
    }
    go = true;
    for (auto& th : threads)
      th.join();
    EXPECT_EQ(toasts.size(), 1u) << "round " << round;
  }
}

// ---- target prices --------------------------------------------------------------------------

// The target check, recording every toast and the log.
class TargetAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_stream);
    // The pattern leaves out time and logger name, so a log line can be compared as a whole:
    // level, then message.
    sink->set_pattern("[%l] %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  }
  void TearDown() override {
    // The default logger outlives the test, but its sink writes to log_stream, a member; a logger
    // without sinks replaces it before the member goes.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
  }
  static WatchItem with_targets(WatchItem item, std::optional<double> above,
                                std::optional<double> below) {
    item.targets = Targets{above, below};
    return item;
  }
  // Returns the texts and empties the list, so each call covers the checks since the last one; the
  // title is compared on the way.
  std::vector<std::string> take_toasts() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& [title, text] : toasts) {
      EXPECT_EQ(title, "목표가 도달");
      out.push_back(text);
    }
    toasts.clear();
    return out;
  }
  std::string log() {
    spdlog::default_logger()->flush();
    return log_stream.str();
  }

  std::ostringstream log_stream;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> toasts;
  bool fail = false;
  TargetAlerts alerts{[this](const std::string& t, const std::string& m) {
    std::lock_guard lk(mu);
    toasts.emplace_back(t, m);
    if (fail)
      throw std::runtime_error("notifier gone");
  }};
};

TEST_F(TargetAlertsTest, OneToastPerCrossingOfEachTarget) {
  struct Step {
    double price;
    std::vector<std::string> toasts;
  };
  struct Case {
    const char* what;
    std::optional<double> above, below;
    std::vector<Step> steps;
  };
  const std::string above = " — 목표 72,000 이상";
  const std::string below = " — 목표 65,000 이하";
  // The state is kept per target. Reaching a target counts as crossing it, on a first quote or a
  // later one, and leaving it by any amount readies it again: 71,999 after 72,000 is enough. With
  // both targets, 64,000 toasts for the lower one and readies the upper, so 73,000 toasts again.
  // Where 65,000 above and 72,000 below overlap, 70,000 meets both, and the toast for above comes
  // first.
  const std::vector<Case> cases = {
      {"the first quote already beyond raises once",
       72000,
       std::nullopt,
       {{73000, {"삼성전자 73,000" + above}}, {73500, {}}, {72000, {}}}},
      {"touching the target exactly counts, and again after leaving it",
       72000,
       std::nullopt,
       {{72000, {"삼성전자 72,000" + above}},
        {72000, {}},
        {71999, {}},
        {72000, {"삼성전자 72,000" + above}}}},
      {"crossing back and again",
       72000,
       std::nullopt,
       {{71000, {}},
        {72500, {"삼성전자 72,500" + above}},
        {72600, {}},
        {71900, {}},
        {72100, {"삼성전자 72,100" + above}}}},
      {"a target below",
       std::nullopt,
       65000,
       {{66000, {}},
        {65000, {"삼성전자 65,000" + below}},
        {60000, {}},
        {65001, {}},
        {64000, {"삼성전자 64,000" + below}}}},
      {"both targets, each on its own",
       72000,
       65000,
       {{70000, {}},
        {72000, {"삼성전자 72,000" + above}},
        {64000, {"삼성전자 64,000" + below}},
        {73000, {"삼성전자 73,000" + above}},
        {74000, {}},
        {65000, {"삼성전자 65,000" + below}}}},
      {"targets that overlap raise both at once",
       65000,
       72000,
       {{70000, {"삼성전자 70,000 — 목표 65,000 이상", "삼성전자 70,000 — 목표 72,000 이하"}},
        {70000, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Another item of the same run: its state is its own.
    TargetAlerts fresh{[this](const std::string& t, const std::string& m) {
      std::lock_guard lk(mu);
      toasts.emplace_back(t, m);
    }};
    // The last argument, the notify flag, is off: target toasts do not depend on it.
    const WatchItem item =
        with_targets(WatchItem("005930", "삼성전자", "KR", true, false), c.above, c.below);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.price);
      fresh.check(item, step.price);
      EXPECT_EQ(take_toasts(), step.toasts);
    }
  }
}

TEST_F(TargetAlertsTest, TextsLogLinesAndStateByItem) {
  const WatchItem kospi =
      with_targets(WatchItem("KOSPI", "코스피", "KOSPI", true, false), 2600, std::nullopt);
  const WatchItem aapl = with_targets(WatchItem("AAPL", "", "US", true, true), std::nullopt, 180);
  const WatchItem plain("000660", "SK하이닉스", "KR", true, true);
  alerts.check(kospi, 2600.5);
  alerts.check(aapl, 179.99);
  alerts.check(plain, 100000);
  EXPECT_EQ(take_toasts(), (std::vector<std::string>{"코스피 2,600.50 — 목표 2,600.00 이상",
                                                     "AAPL 179.99 — 목표 180.00 이하"}))
      << "an unnamed item shows its code";
  const std::string text = log();
  EXPECT_NE(text.find("[info] TARGET KOSPI KOSPI: 코스피 2,600.50 — 목표 2,600.00 이상\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[info] TARGET US AAPL: AAPL 179.99 — 목표 180.00 이하\n"),
            std::string::npos);
  EXPECT_EQ(text.find("000660"), std::string::npos) << "an item without targets leaves no trace";
  EXPECT_TRUE(alerts.fired({"KOSPI", "KOSPI"}, TargetSide::above));
  EXPECT_FALSE(alerts.fired({"KOSPI", "KOSPI"}, TargetSide::below));
  EXPECT_FALSE(alerts.fired({"KR", "000660"}, TargetSide::above));

  // A new target is a new crossing, also while the price stays where it is.
  WatchItem moved = kospi;
  moved.targets.above = 2590;
  alerts.check(moved, 2600.5);
  EXPECT_EQ(take_toasts(), (std::vector<std::string>{"코스피 2,600.50 — 목표 2,590.00 이상"}));
  alerts.check(moved, 2600.5);
  EXPECT_TRUE(take_toasts().empty());
}

TEST_F(TargetAlertsTest, AFailingNotifierReachesTheCallerAfterTheCrossingIsRecorded) {
  const WatchItem item =
      with_targets(WatchItem("AAPL", "AAPL", "US", true, false), 190, std::nullopt);
  fail = true;
  EXPECT_THROW(alerts.check(item, 191), std::runtime_error);
  EXPECT_TRUE(alerts.fired({"US", "AAPL"}, TargetSide::above));
  take_toasts();
  alerts.check(item, 192);
  EXPECT_TRUE(take_toasts().empty()) << "the same crossing does not toast again";
}

TEST_F(TargetAlertsTest, ConcurrentChecksOfOneCrossingToastOnce) {
  const WatchItem item =
      with_targets(WatchItem("005930", "삼성전자", "KR", true, false), 72000, std::nullopt);
  for (int round = 0; round < 20; ++round) {
    // Alternate sides: every other round is a fresh crossing.
    const double price = round % 2 == 0 ? 72500 : 71500;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        while (!go)
          std::this_thread::yield();
        alerts.check(item, price);
      });
    }
    go = true;
    for (auto& th : threads)
      th.join();
    // 72,500 is past the target and toasts once. 71,500 is short of it: no toast, but it readies
    // the target, so the next even round toasts again.
    EXPECT_EQ(take_toasts().size(), round % 2 == 0 ? 1u : 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvane
