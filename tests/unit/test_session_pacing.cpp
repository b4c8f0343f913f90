// The scheduler paced by the shipped calendars, through simulated days: during a session the
// intervals of the hours hold; outside every session an item is fetched once after the last
// session ends, and then not until the next one opens.
#include "markets/sessions.h"
#include "markets/trading_hours.h"
#include "scheduler/refresh.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

using namespace std::chrono;

double utc(int y, unsigned mo, unsigned d, int h, int mi = 0) {
  const sys_days date = year{y} / month{mo} / day{d};
  return static_cast<double>(
      duration_cast<seconds>((date + hours(h) + minutes(mi)).time_since_epoch()).count());
}

// Answers every code, or fails while told to, and notes when each code was asked.
class RecordingSource final : public QuoteProvider {
 public:
  RecordingSource(const char* name, Clock& clock) : name_(name), clock_(clock) {}
  std::optional<Quote> get_quote(const std::string& code) override { return answer(code, false); }
  std::optional<Quote> get_extended_quote(const std::string& code) override {
    return answer(code, true);
  }
  const char* class_name() const override { return name_; }
  std::vector<double> asked(const std::string& code) {
    std::lock_guard lk(mu_);
    return asked_[code];
  }
  // The times of the fetches that asked for the extended-hours price.
  std::vector<double> asked_extended(const std::string& code) {
    std::lock_guard lk(mu_);
    return extended_[code];
  }
  void set_failing(bool f) {
    std::lock_guard lk(mu_);
    failing_ = f;
  }

 private:
  std::optional<Quote> answer(const std::string& code, bool extended) {
    std::lock_guard lk(mu_);
    asked_[code].push_back(clock_.wall_now());
    if (extended)
      extended_[code].push_back(clock_.wall_now());
    if (failing_)
      return std::nullopt;
    return Quote{101, 100, 1000};
  }

  const char* name_;
  Clock& clock_;
  std::mutex mu_;
  std::map<std::string, std::vector<double>> asked_, extended_;
  bool failing_ = false;
};

struct NoJitter : RandomSource {
  double uniform(double, double) override { return 0; }
};

// The scheduler over the real hours and sessions, its fetches run on a real pool, driven the
// way its loop drives it: a tick, then the tick's sleep or, when nothing was submitted, the sleep
// until the next item is due.
class SessionPacing : public ::testing::Test {
 protected:
  void SetUp() override { spdlog::set_level(spdlog::level::off); }
  void TearDown() override {
    pool.join();
    spdlog::set_level(spdlog::level::info);
  }

  void watch(std::vector<WatchItem> items) {
    AppConfig c;
    c.watchlist = std::move(items);
    config.publish(c);
  }

  // Runs the schedule from the clock's time until `end`, each fetch ending before the next tick.
  void run_until(double end) {
    while (clock.wall_now() < end) {
      const RefreshScheduler::Tick t = sched.tick();
      if (t.submitted) {
        ++posted;
        // The fetch ends within microseconds: spin on it rather than sleep.
        const auto deadline = steady_clock::now() + seconds(20);
        while (ui_commands.size() < posted && steady_clock::now() < deadline)
          std::this_thread::yield();
        ASSERT_GE(ui_commands.size(), posted) << "a fetch did not end";
        clock.advance(t.sleep);
        continue;
      }
      const std::optional<double> quiet = sched.quiet_until();
      clock.advance(quiet ? std::max(*quiet - clock.wall_now(), 0.001) : t.sleep);
    }
  }

  SimClock clock{0, false};
  NoJitter random;
  QuoteStore quotes;
  UiCommandQueue ui_commands;
  ThreadPool pool{2};
  std::atomic<bool> running{true};
  ConfigCell config;
  RecordingSource kr{"KR", clock}, us{"US", clock}, idx{"Index", clock};
  size_t posted = 0;
  RefreshScheduler sched{RefreshContext{
      quotes, ui_commands, pool, running, [this] { return config.load(); },
      [this](const std::string& m) -> QuoteProvider* {
        return m == "US"   ? static_cast<QuoteProvider*>(&us)
               : m == "KR" ? static_cast<QuoteProvider*>(&kr)
                           : &idx;
      },
      [](const WatchItem&, double, double) {},
      [](const std::string& m, system_clock::time_point t) {
        return is_market_open(m, time_point_cast<microseconds>(t));
      },
      clock, random,
      [](const std::string& m, system_clock::time_point t) { return session_at(m, t); }}};
};

std::size_t count_in(const std::vector<double>& times, double from, double to) {
  return static_cast<std::size_t>(
      std::count_if(times.begin(), times.end(), [&](double t) { return t >= from && t < to; }));
}

TEST_F(SessionPacing, ClosedStretchesGetOneFetchAndSessionsTheirIntervals) {
  struct Stretch {
    const char* what;
    std::string market, code;
    double from, to;  // [from, to) in UTC
    std::size_t fetches;
    bool extended;            // the fetches ask for the extended-hours price
    double first_before = 0;  // when fetches == 1: the fetch comes before this
  };
  struct Case {
    const char* what;
    double start, end;
    std::vector<Stretch> stretches;
  };
  const std::vector<Case> cases = {
      {"Christmas: a US early close, a holiday and a weekend",
       utc(2026, 12, 24, 10),
       utc(2026, 12, 28, 12),
       {
           // The after-market ends 20:00 Seoul (11:00 UTC); 성탄절 and the weekend follow;
           // Monday's pre-market opens 07:00 Seoul (Sunday 22:00 UTC).
           {"KR: the last minutes of the after-market", "KR", "005930", utc(2026, 12, 24, 10),
            utc(2026, 12, 24, 11), 180, true},
           {"KR: Christmas and the weekend", "KR", "005930", utc(2026, 12, 24, 11),
            utc(2026, 12, 27, 22), 1, false, utc(2026, 12, 24, 11, 1)},
           {"KR: Monday's pre-market", "KR", "005930", utc(2026, 12, 27, 22),
            utc(2026, 12, 27, 23, 50), 330, true},
           // The index trades the regular session only (Monday 09:00 Seoul: 00:00 UTC).
           {"index: Christmas and the weekend", "KOSPI", "KOSPI", utc(2026, 12, 24, 10),
            utc(2026, 12, 28, 0), 1, false, utc(2026, 12, 24, 10, 1)},
           {"index: Monday's session", "KOSPI", "KOSPI", utc(2026, 12, 28, 0), utc(2026, 12, 28, 1),
            360, false},
           // Christmas Eve closes early: regular to 13:00, after-market to 17:00 New York
           // (18:00 and 22:00 UTC); Monday's pre-market opens 04:00 (09:00 UTC).
           {"US: the early close's regular session", "US", "AAPL", utc(2026, 12, 24, 14, 30),
            utc(2026, 12, 24, 18), 1260, false},
           {"US: the early close's after-market", "US", "AAPL", utc(2026, 12, 24, 18),
            utc(2026, 12, 24, 22), 240, true},
           {"US: Christmas and the weekend", "US", "AAPL", utc(2026, 12, 24, 22),
            utc(2026, 12, 28, 9), 1, false, utc(2026, 12, 24, 22, 2)},
           {"US: Monday's pre-market", "US", "AAPL", utc(2026, 12, 28, 9), utc(2026, 12, 28, 10),
            60, true},
       }},
      {"New York leaves summer time, Seoul has none",
       utc(2026, 10, 30, 23),
       utc(2026, 11, 2, 10),
       {
           // Friday's after-market ends 20:00 EDT (Saturday 00:00 UTC); Monday's pre-market
           // opens 04:00 EST (09:00 UTC, an hour later in UTC than the week before).
           {"US: the weekend", "US", "AAPL", utc(2026, 10, 31, 0), utc(2026, 11, 2, 9), 1, false,
            utc(2026, 10, 31, 0, 2)},
           {"US: Monday's first hour", "US", "AAPL", utc(2026, 11, 2, 9), utc(2026, 11, 2, 10), 60,
            true},
           // Saturday morning in Seoul: the start-up fetch, then nothing until Monday 07:00.
           {"KR: the weekend", "KR", "005930", utc(2026, 10, 30, 23), utc(2026, 11, 1, 22), 1,
            false, utc(2026, 10, 30, 23) + 5},
           {"KR: Monday's pre-market", "KR", "005930", utc(2026, 11, 1, 22),
            utc(2026, 11, 1, 23, 50), 330, true},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quotes.clear();
    clock.set_now(c.start);
    watch({{"005930", "삼성전자", "KR", true, false},
           {"AAPL", "AAPL", "US", true, false},
           {"KOSPI", "코스피", "KOSPI", true, false}});
    run_until(c.end);
    for (const Stretch& s : c.stretches) {
      SCOPED_TRACE(s.what);
      RecordingSource& src = s.market == "US" ? us : s.market == "KR" ? kr : idx;
      const std::vector<double> asked = src.asked(s.code);
      const std::size_t n = count_in(asked, s.from, s.to);
      EXPECT_EQ(count_in(src.asked_extended(s.code), s.from, s.to), s.extended ? n : 0)
          << "the fetches that asked for the extended-hours price";
      if (s.fetches == 1) {
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(count_in(asked, s.from, s.first_before), 1u) << "the closing fetch comes late";
      } else {
        // The intervals of the hours: about one fetch per interval, give or take the ticks.
        EXPECT_GE(n, s.fetches * 9 / 10);
        EXPECT_LE(n, s.fetches + 1);
      }
    }
  }
}

TEST_F(SessionPacing, AFailedClosingFetchIsTriedAgainEveryFiveMinutesUntilOneArrives) {
  // Thursday 2026-12-24 after NXT's after-market: the closing fetch fails twice, then works.
  clock.set_now(utc(2026, 12, 24, 10, 59));
  watch({{"005930", "삼성전자", "KR", true, false}});
  run_until(utc(2026, 12, 24, 11));  // the start-up fetch, inside the session
  kr.set_failing(true);
  run_until(utc(2026, 12, 24, 11, 6));
  kr.set_failing(false);
  run_until(utc(2026, 12, 25, 12));
  const std::vector<double> after = [&] {
    std::vector<double> a;
    for (double t : kr.asked("005930"))
      if (t >= utc(2026, 12, 24, 11))
        a.push_back(t);
    return a;
  }();
  ASSERT_EQ(after.size(), 3u) << "a failed closing fetch, its retry, and the one that works";
  EXPECT_NEAR(after[1] - after[0], RefreshScheduler::CLOSED_RETRY_SEC, 2);
  EXPECT_NEAR(after[2] - after[1], RefreshScheduler::CLOSED_RETRY_SEC, 2);
}

}  // namespace
}  // namespace quorvane
