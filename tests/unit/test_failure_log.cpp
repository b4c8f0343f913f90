// Runs of failures: the first failure of a run carries the stack trace, repeats of the same error
// are the message alone, and the quote that ends a run is told in one INFO line. Through the real
// refreshes, the real Korean stock source and a loopback page server.
#include "base/failure_log.h"
#include "providers/provider_kr.h"
#include "scheduler/refresh.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::LogCapture;
using test::LogRecord;

// Seconds on the simulated clock. The tests add offsets to it, and the expected durations depend
// on the differences alone.
constexpr double T0 = 1781000000.0;
// First line of the record of a failed fetch. Looking records up by it finds those with and
// without a trace, because the trace starts on a later line.
constexpr const char* KR_FAILED = "KR sise parse failed";

// What the page server gives one code.
enum class Answer { page, status_500, status_404 };

// A stock page server whose answer the test sets per code.
class PageServer {
 public:
  PageServer() {
    server.on("/item/sise.naver", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        // Requests are handled on the server's threads while the test thread sets answers, and a
        // full refresh can bring two requests at once. The lock is given up before the answer is
        // written.
        std::lock_guard lk(mu_);
        // A code that was not set yet is entered with the enum's zero value, `page`, so the server
        // answers with a stock page by default.
        a = answers_[req.get_param_value("code")];
      }
      switch (a) {
        case Answer::page:
          res.set_content(test::stock_page({}), "text/html");
          break;
        case Answer::status_500:
          res.status = 500;
          res.set_content("down for maintenance", "text/plain");
          break;
        case Answer::status_404:
          res.status = 404;
          res.set_content("no such page", "text/plain");
          break;
      }
    });
  }
  // Stays in force for the code until the next call, so it has to be set before the fetch it is
  // meant for.
  void answer(const std::string& code, Answer a) {
    std::lock_guard lk(mu_);
    answers_[code] = a;
  }

  test::FixtureServer server;

 private:
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
};

WatchItem kr_item(const std::string& code) {
  return {code, code, "KR", true, false};
}

// The refreshes over the real Korean stock source, with a simulated clock that the test sets.
struct Rig {
  explicit Rig(const NetSettings& net) : kr(net) {
    AppConfig c;
    // Full refreshes work from this list; single refreshes are handed their item directly.
    c.watchlist = std::vector<WatchItem>{kr_item("005930"), kr_item("000660")};
    config.publish(c);
  }
  // Members are destroyed in reverse order, so the scheduler, the config and the running flag
  // would go before the pool. Joining in the destructor's body ends the pool's threads while
  // everything they use still exists.
  ~Rig() { pool.join(); }

  // Blocks until refresh_all has called back, so the log can be read as soon as this returns. The
  // promise is a local that the callback refers to, which is one more reason to wait; if the
  // callback were not called, the test would hang here.
  void full_refresh() {
    std::promise<void> ended;
    sched.refresh_all([&] { ended.set_value(); });
    ended.get_future().wait();
  }

  QuoteProviderKR kr;
  SimClock clock{T0};
  RealRandom random;
  QuoteStore quotes;
  UiCommandQueue ui_commands;
  ThreadPool pool{6};
  std::atomic<bool> running{true};
  ConfigCell config;
  // Declared last because its context refers to the members above, which have to be constructed
  // first. The source lookup ignores the market and returns the Korean source for each item.
  RefreshScheduler sched{
      RefreshContext{quotes, ui_commands, pool, running, [this] { return config.load(); },
                     [this](const std::string&) -> QuoteProvider* { return &kr; },
                     [](const WatchItem&, double, double) {},
                     [](const std::string&, auto) { return false; }, clock, random}};
};

bool has_trace(const LogRecord& r) {
  // The newline is part of the search: the word counts when it begins a later line, not when it
  // stands in the message's first line.
  return r.message.find("\nTraceback") != std::string::npos;
}

// What one fetch should leave in the log.
enum class Record {
  none,        // no failure record
  with_trace,  // the failure record with its trace and description
  alone,       // the failure record as its message alone
};

struct Step {
  const char* what;
  const char* code;
  Answer answer;
  double at;  // seconds after T0
  Record failure;
  const char* info;  // the one INFO line expected, or nullptr for none
};

// The steps form one timeline over one scheduler, so each expectation depends on the steps before
// it, and moving or removing a step changes the later ones. Two items take turns to show that
// their runs are kept apart.
TEST(FailureRuns, OnlyTheFirstFailureOfARunCarriesTheTraceAndTheQuoteThatEndsItIsLogged) {
  PageServer pages;
  Rig rig(test::net_settings_for(pages.server));
  LogCapture log;
  // 005930 fails at 0, 20, 40, 60, 80 and 100 s and recovers at 120 s: 6 fetches over 2 min,
  // counted from the first failure to the quote. 000660 fails at 25, 45 and 125 s and recovers at
  // 165 s: 3 fetches over 140 s. At 100 s the first error comes back with a trace, because an
  // error is compared with the one just before it and not with all those of the run.
  const Step steps[] = {
      {"first failure after start", "005930", Answer::status_500, 0, Record::with_trace, nullptr},
      {"same error again", "005930", Answer::status_500, 20, Record::alone, nullptr},
      {"another item's first failure", "000660", Answer::status_500, 25, Record::with_trace,
       nullptr},
      {"first item again, after the other's failure", "005930", Answer::status_500, 40,
       Record::alone, nullptr},
      {"second item again", "000660", Answer::status_500, 45, Record::alone, nullptr},
      {"a different error in the run", "005930", Answer::status_404, 60, Record::with_trace,
       nullptr},
      {"the different error again", "005930", Answer::status_404, 80, Record::alone, nullptr},
      {"back to the first error", "005930", Answer::status_500, 100, Record::with_trace, nullptr},
      {"recovery", "005930", Answer::page, 120, Record::none,
       "REFRESH KR 005930: quote again after 6 failed fetches over 2 min 0 s"},
      {"the other item's run goes on", "000660", Answer::status_500, 125, Record::alone, nullptr},
      {"a success after a success", "005930", Answer::page, 140, Record::none, nullptr},
      {"first failure after a success", "005930", Answer::status_500, 160, Record::with_trace,
       nullptr},
      {"the other item recovers", "000660", Answer::page, 165, Record::none,
       "REFRESH KR 000660: quote again after 3 failed fetches over 2 min 20 s"},
      {"a run of one failure", "005930", Answer::page, 180, Record::none,
       "REFRESH KR 005930: quote again after 1 failed fetch over 20 s"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    pages.answer(s.code, s.answer);
    rig.clock.set_now(T0 + s.at);
    // Cleared for each step, so the counts below concern this one fetch.
    log.clear();
    // The checks follow at once, so they rely on the fetch being finished when this returns,
    // without the wait that a full refresh needs.
    rig.sched.refresh_item(kr_item(s.code));

    std::vector<LogRecord> errors, infos;
    // Whatever is not an error goes to `infos`, so a stray warning also upsets the counts below.
    for (const LogRecord& r : log.records())
      (r.level == spdlog::level::err ? errors : infos).push_back(r);
    if (s.failure == Record::none) {
      EXPECT_TRUE(errors.empty());
    } else {
      // An assertion, because errors[0] is read next; if it fails, the remaining steps are
      // skipped.
      ASSERT_EQ(errors.size(), 1u);
      ASSERT_EQ(log.with_first_line(KR_FAILED).size(), 1u);
      if (s.failure == Record::with_trace) {
        EXPECT_TRUE(has_trace(errors[0])) << errors[0].message;
        const std::string status = s.answer == Answer::status_500 ? "500" : "404";
        EXPECT_NE(errors[0].message.find(status), std::string::npos) << errors[0].message;
        EXPECT_NE(errors[0].message.find(std::string("code=") + s.code), std::string::npos);
      } else {
        EXPECT_EQ(errors[0].message, KR_FAILED);
      }
    }
    if (s.info == nullptr) {
      // The streamed text is evaluated only when the check fails, that is when there is a first
      // element to show.
      EXPECT_TRUE(infos.empty()) << infos.front().message;
    } else {
      ASSERT_EQ(infos.size(), 1u);
      EXPECT_EQ(infos[0].level, spdlog::level::info);
      EXPECT_EQ(infos[0].message, s.info);
    }
    // Dereferenced without a check: this relies on a failed fetch leaving an entry as well, with a
    // status other than ok.
    const CacheEntry entry = *rig.quotes.get({"KR", s.code});
    EXPECT_EQ(entry.status == CacheEntry::Status::ok, s.answer == Answer::page);
  }
}

TEST(FailureRuns, FullAndSingleRefreshesShareAnItemsRun) {
  PageServer pages;
  Rig rig(test::net_settings_for(pages.server));
  pages.answer("005930", Answer::status_500);
  pages.answer("000660", Answer::status_500);
  LogCapture log;
  // Begins the run of 005930 at T0, through the single refresh; the full refreshes below must
  // carry the same run on.
  rig.sched.refresh_item(kr_item("005930"));
  ASSERT_EQ(log.with_first_line(KR_FAILED).size(), 1u);
  EXPECT_TRUE(has_trace(log.records()[0]));

  // Both items fail in one full refresh, on two pool threads: the item already failing repeats
  // its error, the other one begins its run.
  log.clear();
  rig.clock.set_now(T0 + 30);
  rig.full_refresh();
  const auto failures = log.with_first_line(KR_FAILED);
  ASSERT_EQ(failures.size(), 2u);
  std::vector<std::string> traced;
  // The pool's threads may log in either order, so the records are told apart by their trace and
  // not by their position.
  for (const LogRecord& r : failures) {
    if (has_trace(r))
      traced.push_back(r.message);
    else
      EXPECT_EQ(r.message, KR_FAILED);
  }
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_NE(traced[0].find("code=000660"), std::string::npos) << traced[0];

  log.clear();
  pages.answer("005930", Answer::page);
  pages.answer("000660", Answer::page);
  // 005930 failed at 0 and 30 s, which makes 2 fetches over 90 s; 000660 failed once at 30 s, 60 s
  // before its quote.
  rig.clock.set_now(T0 + 90);
  rig.full_refresh();
  std::vector<std::string> infos;
  for (const LogRecord& r : log.records()) {
    if (r.message.find("quote again") != std::string::npos)
      infos.push_back(r.message);
  }
  // Sorted for the same reason: either item may recover first.
  std::sort(infos.begin(), infos.end());
  EXPECT_EQ(infos, (std::vector<std::string>{
                       "REFRESH KR 000660: quote again after 1 failed fetch over 1 min 0 s",
                       "REFRESH KR 005930: quote again after 2 failed fetches over 1 min 30 s",
                   }));
}

TEST(FailureRuns, ARefusedConnectionRepeatsAsTheMessageAlone) {
  // curl tells how long the refused connect took ("after 0 ms"); that does not make it another
  // error.
  NetSettings net;
  net.naver_url = "http://127.0.0.1:9";  // discard port: nothing listens
  Rig rig(net);
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    // The fetches are 20 s apart and all meet the same refusal, so nothing but curl's time figure
    // can differ between their descriptions.
    rig.clock.set_now(T0 + 20 * i);
    rig.sched.refresh_item(kr_item("005930"));
  }
  const auto failures = log.with_first_line(KR_FAILED);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_TRUE(has_trace(failures[0])) << failures[0].message;
  EXPECT_EQ(failures[1].message, KR_FAILED);
  EXPECT_EQ(failures[2].message, KR_FAILED);
}

TEST(FailureRuns, OutsideAnAttemptEveryFailureCarriesTheTrace) {
  // A source called on its own (the command-line tool) knows of no run.
  NetSettings net;
  net.naver_url = "http://127.0.0.1:9";
  QuoteProviderKR kr(net);
  LogCapture log;
  // The failure comes back as an empty value, not as an exception; the reason is found in the log
  // alone.
  EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
  EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
  const auto failures = log.with_first_line(KR_FAILED);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_TRUE(has_trace(failures[0]));
  EXPECT_TRUE(has_trace(failures[1]));
}

TEST(FailureLog, FailuresWithoutARecordCountButDoNotChangeTheErrorCompared) {
  // failed() returns whether the record should carry the trace, and takes the description, if
  // there is one, and the time.
  FailureLog failures;
  EXPECT_FALSE(failures.failed("X", std::nullopt, T0));  // no record: nothing to carry a trace
  EXPECT_TRUE(failures.failed("X", "boom", T0 + 10));    // the run's first record
  EXPECT_FALSE(failures.failed("X", std::nullopt, T0 + 20));
  // The failure without a description in between has not replaced "boom" as the error to compare
  // with, so this one counts as a repeat.
  EXPECT_FALSE(failures.failed("X", "boom", T0 + 30));
  const auto run = failures.succeeded("X");
  ASSERT_TRUE(run);
  // All four failures count, with or without a description, and the run starts at T0 although its
  // first description came 10 s later.
  EXPECT_EQ(run->failures, 4);
  EXPECT_EQ(run->first_failure, T0);
  // The first success ended the run, so a second one has nothing to report.
  EXPECT_EQ(failures.succeeded("X"), std::nullopt);
}

TEST(FailureLog, WhichDescriptionsTellOfTheSameError) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // A duration after "after" is disregarded when its unit is "ms" or "milliseconds". Other numbers
  // still tell errors apart: a status, a port, or "10 msgs", where "ms" is merely the start of a
  // longer word.
  const Case cases[] = {
      {"GET u: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "GET u: Failed to connect to 127.0.0.1 port 9 after 12 ms: Couldn't connect to server",
       true},
      {"GET u: Connection timed out after 3001 milliseconds",
       "GET u: Connection timed out after 3004 milliseconds", true},
      {"GET u: 500 Server Error for url: u", "GET u: 503 Server Error for url: u", false},
      {"GET u: 404 Client Error for url: u", "GET u: 500 Server Error for url: u", false},
      {"port 9 after 1 ms", "port 10 after 1 ms", false},
      {"after 10 msgs", "after 11 msgs", false},
      {"boom", "boom", true},
      {"boom", "bang", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(same_error(c.a, c.b), c.same);
    FailureLog failures;
    // Begins the run; the result is not needed. The second description must then ask for a trace
    // exactly when it is not the same error.
    failures.failed("X", c.a, T0);
    EXPECT_EQ(failures.failed("X", c.b, T0 + 1), !c.same);
  }
}

TEST(FailureLog, ElapsedTexts) {
  struct Case {
    double seconds;
    const char* en;
    const char* ko;
  };
  // Seconds are rounded before they are split, so 59.6 becomes 60 and reads "1 min 0 s". From an
  // hour on, seconds are dropped and not rounded: 16 h 5 min 59 s stays "16 h 5 min". Hours are
  // not gathered into days, so three days read 72 h.
  const Case cases[] = {
      {0, "0 s", "0초"},
      {59.4, "59 s", "59초"},
      {59.6, "1 min 0 s", "1분 0초"},
      {250, "4 min 10 s", "4분 10초"},
      {3599, "59 min 59 s", "59분 59초"},
      {3600, "1 h 0 min", "1시간 0분"},
      {16 * 3600 + 5 * 60 + 59, "16 h 5 min", "16시간 5분"},
      {3 * 86400, "72 h 0 min", "72시간 0분"},
      {-5, "0 s", "0초"},  // a wall clock set back
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elapsed_text(c.seconds), c.en) << c.seconds;
    EXPECT_EQ(elapsed_text_ko(c.seconds), c.ko) << c.seconds;
  }
}

}  // namespace
}  // namespace quorvane
