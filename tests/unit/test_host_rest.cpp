// Hosts that refuse requests rest, and hosts that do not answer are slowed: the rest record on a
// simulated clock, real sessions and sources against loopback servers that count what reaches
// them, and the scheduler over them.
#include "net/host_rest.h"
#include "net/http_session.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "providers/provider_us.h"
#include "scheduler/refresh.h"
#include "support/fault_server.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::LogCapture;

constexpr double W0 = 1797656400.0;  // Saturday 2026-12-19 05:00:00 UTC

// An IMF-fixdate of a wall-clock reading: "Sat, 19 Dec 2026 05:01:30 GMT".
std::string http_date(double epoch_seconds) {
  const std::time_t t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

size_t count_level(const LogCapture& log, spdlog::level::level_enum level) {
  size_t n = 0;
  for (const auto& r : log.records())
    n += r.level == level;
  return n;
}

// A loopback server whose one page answers what the test sets: a status and, when not empty, a
// Retry-After value.
class Answering {
 public:
  Answering() {
    server.on("/q", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu_);
      res.status = status_;
      if (!retry_after_.empty())
        res.set_header("Retry-After", retry_after_);
      res.set_content("x", "text/plain");
    });
  }
  void answer(int status, std::string retry_after = "") {
    std::lock_guard lk(mu_);
    status_ = status;
    retry_after_ = std::move(retry_after);
  }
  size_t requests() const { return server.seen().size(); }
  std::string url() const { return server.url() + "/q"; }

 private:
  test::FixtureServer server;
  std::mutex mu_;
  int status_ = 200;
  std::string retry_after_;
};

SessionOptions options_with(HostRest& rest) {
  SessionOptions o;
  o.timeout = std::chrono::milliseconds(2000);
  o.host_rest = &rest;
  return o;
}

// ---- keys and Retry-After ---------------------------------------------------------------------

TEST(HostRest, HostKeysNameSchemeHostAndPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://finance.naver.com/item/sise.naver?code=005930", "https://finance.naver.com:443"},
      {"HTTPS://Finance.Naver.COM", "https://finance.naver.com:443"},
      {"http://127.0.0.1:8080/q?x=1#y", "http://127.0.0.1:8080"},
      {"http://127.0.0.1/q", "http://127.0.0.1:80"},
      {"http://user:pw@host.test:81/", "http://host.test:81"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://[::1]/", "http://[::1]:80"},
      {"no scheme", ""},
      {"http:///path", ""},
  };
  for (const auto& [url, key] : cases)
    EXPECT_EQ(host_key(url), key) << url;
}

TEST(HostRest, RetryAfterIsSecondsOrAnHttpDateCappedAtAnHour) {
  struct Case {
    std::string value;
    std::optional<double> wait;
  };
  const Case cases[] = {
      {"120", 120},
      {"1", 1},
      {"3600", 3600},
      {"3601", 3600},  // over the cap
      {"99999999999999999999999", 3600},
      {"0", std::nullopt},  // no wait at all: the backoff instead
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"Sat, 19 Dec 2026 05:01:30 GMT", 90},
      {"Saturday, 19-Dec-26 05:01:30 GMT", 90},  // the obsolete form
      {"Sat Dec 19 05:01:30 2026", 90},          // asctime's
      {"Sat Dec  9 05:00:00 2026", std::nullopt},
      {"Sat, 19 Dec 2026 05:00:00 GMT", std::nullopt},  // now
      {"Fri, 18 Dec 2026 23:00:00 GMT", std::nullopt},  // past
      {"Sat, 19 Dec 2026 07:00:00 GMT", 3600},          // two hours ahead: capped
      {"Sat, 19 Dec 2026 05:01:30 UTC", std::nullopt},
      {"Sat, 31 Feb 2026 05:01:30 GMT", std::nullopt},
      {"Sat, 19 Dec 2026 25:01:30 GMT", std::nullopt},
      {"Sat, 19 Dec 2026 05:01:30 GMT trailing", std::nullopt},
      {"Sat, 19 Dec 2026 05:01", std::nullopt},
      {std::string(10000, '9') + "x", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_retry_after(c.value, W0), c.wait) << c.value;
}

// ---- the rest sequence ------------------------------------------------------------------------

// Each refusal rests the host for its length; the next request goes the moment the rest ends
// and no sooner, and every request in between is refused before it reaches the server.
TEST(HostRest, RefusalsRestTheHostForBackoffOrRetryAfter) {
  struct Step {
    const char* what;
    int status;
    std::string retry_after;  // "@N": an HTTP-date N seconds after the request
    double rest;              // 0: the answer rests nothing
  };
  const Step steps[] = {
      {"429 without Retry-After", 429, "", 30},
      {"again: doubled", 429, "", 60},
      {"doubled", 429, "", 120},
      {"doubled", 429, "", 240},
      {"doubled", 429, "", 480},
      {"doubled", 429, "", 960},
      {"capped at 30 minutes", 429, "", 1800},
      {"still capped", 429, "", 1800},
      {"a success ends the doubling", 200, "", 0},
      {"429 after it: 30 s again", 429, "", 30},
      {"Retry-After in seconds is honoured", 429, "7", 7},
      {"403 rests too, the refusals before counted", 403, "", 120},
      {"503 with an HTTP-date 90 s ahead", 503, "@90", 90},
      {"a garbage Retry-After counts as absent", 503, "soon", 480},
      {"so does a negative one", 429, "-5", 960},
      {"a Retry-After past the cap rests an hour", 429, "7200", 3600},
      {"a 404 is an answer: the doubling ends", 404, "", 0},
      {"so is a 500, and it rests nothing", 500, "", 0},
      {"429 then: 30 s", 429, "", 30},
  };
  SimClock clock(W0);
  SequenceRandom no_jitter({1.0});
  HostRest rest(clock, no_jitter);
  Answering server;
  HttpSession session(options_with(rest));
  LogCapture log;
  double resting_until = 0;  // wall time; 0 while not resting
  size_t requests = 0, warnings = 0, infos = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (resting_until != 0) {
      // Just before the end nothing goes; at the end the request goes.
      clock.set_now(resting_until - 0.5);
      try {
        session.get(server.url());
        ADD_FAILURE() << "a request went to a resting host";
      } catch (const HostRestingError& e) {
        EXPECT_DOUBLE_EQ(e.resumes_at(), resting_until);
        EXPECT_EQ(e.hold().reason, HostHold::Reason::resting);
      }
      EXPECT_EQ(server.requests(), requests);
      clock.set_now(resting_until);
    }
    std::string retry_after = s.retry_after;
    if (!retry_after.empty() && retry_after[0] == '@')
      retry_after = http_date(clock.wall_now() + std::stod(retry_after.substr(1)));
    server.answer(s.status, retry_after);
    const double sent = clock.wall_now();
    EXPECT_EQ(session.get(server.url()).status, s.status);
    EXPECT_EQ(server.requests(), ++requests);
    // The end of the rest before was told when this request went: one INFO.
    if (resting_until != 0)
      ++infos;
    const std::optional<HostHold> hold = session.hold_for(server.url());
    if (s.rest == 0) {
      EXPECT_EQ(hold, std::nullopt);
      resting_until = 0;
    } else {
      ASSERT_TRUE(hold);
      EXPECT_EQ(hold->reason, HostHold::Reason::resting);
      EXPECT_EQ(hold->status, s.status);
      EXPECT_DOUBLE_EQ(hold->until, sent + s.rest);
      resting_until = hold->until;
      ++warnings;
    }
    EXPECT_EQ(count_level(log, spdlog::level::warn), warnings);
    EXPECT_EQ(count_level(log, spdlog::level::info), infos);
  }
  const auto started = log.records();
  ASSERT_FALSE(started.empty());
  for (const auto& r : started) {
    EXPECT_EQ(r.message.rfind("NET: " + host_key(server.url()), 0), 0u) << r.message;
  }
  // The WARNING says the status, how long and until when.
  const auto& first = started.front().message;
  EXPECT_NE(first.find("answered 429"), std::string::npos) << first;
  EXPECT_NE(first.find("30 s"), std::string::npos) << first;
  EXPECT_NE(first.find("until "), std::string::npos) << first;
}

TEST(HostRest, TheBackoffHasJitterAndNeverPassesItsCap) {
  struct Recording : RandomSource {
    double lo = 0, hi = 0;
    double uniform(double l, double h) override {
      lo = l;
      hi = h;
      return h;  // the longest jitter
    }
  } random;
  SimClock clock(W0);
  HostRest rest(clock, random);
  const std::string host = "http://quotes.test:80";
  std::vector<double> rests;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(rest.admit(host), std::nullopt);
    rest.answered(host, 429, std::nullopt);
    const std::optional<HostHold> hold = rest.hold(host);
    ASSERT_TRUE(hold);
    rests.push_back(hold->until - clock.wall_now());
    clock.set_now(hold->until);
  }
  EXPECT_EQ(random.lo, 1.0);
  EXPECT_EQ(random.hi, 1.0 + REST_JITTER);
  const std::vector<double> want = {36, 72, 144, 288, 576, 1152, 1800, 1800};
  ASSERT_EQ(rests.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(rests[i], want[i], 1e-6) << i;
}

// Rests run on the monotonic clock: setting the wall clock forward does not end one, setting it
// back does not stretch one, and the resume time reads in the wall clock of the moment asked.
TEST(HostRest, AWallClockJumpNeitherEndsNorStretchesARest) {
  SimClock clock(W0);
  SequenceRandom no_jitter({1.0});
  HostRest rest(clock, no_jitter);
  Answering server;
  HttpSession session(options_with(rest));

  for (const bool dated : {false, true}) {
    SCOPED_TRACE(dated ? "Retry-After date" : "backoff");
    const double length = dated ? 90 : 30;
    server.answer(429, dated ? http_date(clock.wall_now() + 90) : "");
    const double mono = clock.monotonic_now();
    ASSERT_EQ(session.get(server.url()).status, 429);
    server.answer(200);
    const size_t requests = server.requests();

    clock.jump_wall(86400);  // a day forward
    EXPECT_THROW(session.get(server.url()), HostRestingError);
    ASSERT_TRUE(session.hold_for(server.url()));
    EXPECT_DOUBLE_EQ(session.hold_for(server.url())->until, clock.wall_now() + length);
    clock.jump_wall(-2 * 86400);  // a day behind where it began
    clock.advance(length - 1);
    EXPECT_THROW(session.get(server.url()), HostRestingError);
    EXPECT_DOUBLE_EQ(session.hold_for(server.url())->until, clock.wall_now() + 1);
    EXPECT_EQ(server.requests(), requests);
    clock.advance(1);
    EXPECT_EQ(clock.monotonic_now(), mono + length);
    EXPECT_EQ(session.get(server.url()).status, 200);
    EXPECT_EQ(server.requests(), requests + 1);
    clock.jump_wall(86400);  // back to the true time for the next round
  }
}

// ---- one record for every source ---------------------------------------------------------------

// The stock and index sources share their site's host: a refusal of one keeps both off it,
// without a request or an ERROR record, while the other site's source goes on.
TEST(HostRest, NoRequestReachesARestingHostFromAnySource) {
  test::FixtureServer naver;
  std::atomic<int> naver_status{429};
  naver.on("/item/sise.naver", [&](const httplib::Request&, httplib::Response& res) {
    res.status = naver_status.load();
    res.set_content(test::to_cp949(test::stock_page({})), "text/html");
  });
  naver.serve("/sise/sise_index.naver", test::index_page_a({}), 200, "text/html");
  test::FixtureServer yahoo;
  yahoo.serve("/v8/finance/chart/AAPL",
              R"({"chart":{"result":[{"meta":{"regularMarketPrice":189.5,"previousClose":185.0,)"
              R"("regularMarketVolume":51234567}}],"error":null}})",
              200, "application/json");

  SimClock clock(W0);
  SequenceRandom no_jitter({1.0});
  HostRest rest(clock, no_jitter);
  NetSettings net;
  net.naver_url = naver.url();
  net.yahoo_url = yahoo.url();
  net.host_rest = &rest;
  QuoteProviderKR kr(net);
  QuoteProviderIndex index(net);
  QuoteProviderUS us(net);

  LogCapture log;
  EXPECT_EQ(kr.get_quote("005930"), std::nullopt);  // the 429
  ASSERT_EQ(naver.seen().size(), 1u);
  naver_status = 200;
  log.clear();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kr.get_quote("005930"), std::nullopt);
    EXPECT_EQ(index.get_quote("KOSPI"), std::nullopt);
  }
  EXPECT_EQ(naver.seen().size(), 1u);
  EXPECT_TRUE(log.records().empty()) << log.records().front().message;
  ASSERT_TRUE(kr.host_hold());
  EXPECT_EQ(kr.host_hold(), index.host_hold());
  EXPECT_DOUBLE_EQ(kr.host_hold()->until, W0 + 30);
  EXPECT_EQ(us.host_hold(), std::nullopt);
  EXPECT_TRUE(us.get_quote("AAPL"));
  EXPECT_EQ(yahoo.seen().size(), 1u);

  clock.advance(30);
  EXPECT_TRUE(index.get_quote("KOSPI"));
  EXPECT_TRUE(kr.get_quote("005930"));
  EXPECT_EQ(naver.seen().size(), 3u);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, spdlog::level::info);
  EXPECT_EQ(log.records()[0].message,
            "NET: " + host_key(naver.url()) + " rested 30 s; requests go to it again");
}

// ---- slowed hosts -----------------------------------------------------------------------------

// A server that resets every connection until told to answer with a stock page.
class Unanswering {
 public:
  Unanswering()
      : server([this](test::FaultConnection& c) {
          if (!answering.load()) {
            c.reset();
            return;
          }
          const std::string page = test::to_cp949(test::stock_page({}));
          c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                 std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        }) {}
  std::atomic<bool> answering{false};
  test::FaultServer server;
};

TEST(HostRest, ThreeUnansweredRequestsInARowSlowTheHostToOneAMinute) {
  SimClock clock(W0);
  SequenceRandom no_jitter({1.0});
  HostRest rest(clock, no_jitter);
  Unanswering host;
  HttpSession session(options_with(rest));
  const std::string url = host.server.url() + "/q";
  LogCapture log;
  const auto try_get = [&] {
    try {
      session.get(url);
      return std::string("answered");
    } catch (const HostRestingError&) {
      return std::string("held");
    } catch (const HttpError&) {
      return std::string("failed");
    }
  };

  // Two failures, an answer, two failures: never three in a row.
  EXPECT_EQ(try_get(), "failed");
  EXPECT_EQ(try_get(), "failed");
  host.answering = true;
  EXPECT_EQ(try_get(), "answered");
  host.answering = false;
  EXPECT_EQ(try_get(), "failed");
  EXPECT_EQ(try_get(), "failed");
  EXPECT_EQ(session.hold_for(url), std::nullopt);
  EXPECT_EQ(count_level(log, spdlog::level::warn), 0u);

  EXPECT_EQ(try_get(), "failed");  // the third in a row
  ASSERT_EQ(count_level(log, spdlog::level::warn), 1u);
  EXPECT_EQ(host.server.accepted(), 6);
  const std::optional<HostHold> hold = session.hold_for(url);
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->reason, HostHold::Reason::slowed);
  EXPECT_DOUBLE_EQ(hold->until, W0 + SLOWED_ATTEMPT_SEC);

  // Ten minutes: one request a minute reaches the server, every other one is held back.
  for (int minute = 1; minute <= 10; ++minute) {
    clock.set_now(W0 + minute * 60 - 1);
    EXPECT_EQ(try_get(), "held") << minute;
    clock.set_now(W0 + minute * 60);
    EXPECT_EQ(try_get(), "failed") << minute;
    EXPECT_EQ(try_get(), "held") << minute;
    EXPECT_EQ(host.server.accepted(), 6 + minute);
  }
  EXPECT_EQ(count_level(log, spdlog::level::warn), 1u);

  // The first answer ends it: one INFO, and requests go at once again.
  host.answering = true;
  clock.set_now(W0 + 11 * 60);
  EXPECT_EQ(try_get(), "answered");
  EXPECT_EQ(try_get(), "answered");
  EXPECT_EQ(session.hold_for(url), std::nullopt);
  ASSERT_EQ(count_level(log, spdlog::level::info), 1u);
  EXPECT_NE(log.records().back().message.find("answers again after 13 failed requests"),
            std::string::npos)
      << log.records().back().message;
}

// ---- the scheduler ------------------------------------------------------------------------------

const char* const CHART =
    R"({"chart":{"result":[{"meta":{"regularMarketPrice":189.5,"previousClose":185.0,)"
    R"("regularMarketVolume":51234567}}],"error":null}})";

// Real sources on a simulated clock, with a rest record of their own, and a scheduler over them
// whose ticks the test drives.
class SchedulerOverHosts : public ::testing::Test {
 protected:
  SchedulerOverHosts() {
    net.host_rest = &rest;
    // The stock site refuses with Retry-After: 45 until told otherwise.
    naver.on("/item/sise.naver", [this](const httplib::Request&, httplib::Response& res) {
      res.status = naver_status.load();
      if (res.status == 429)
        res.set_header("Retry-After", "45");
      res.set_content(test::to_cp949(test::stock_page({})), "text/html");
    });
    yahoo.serve("/v8/finance/chart/AAPL", CHART, 200, "application/json");
  }
  void use_sites(const std::string& naver_url, const std::string& yahoo_url) {
    net.naver_url = naver_url;
    net.yahoo_url = yahoo_url;
    kr = std::make_unique<QuoteProviderKR>(net);
    us = std::make_unique<QuoteProviderUS>(net);
  }
  void TearDown() override {
    running = false;
    clock.interrupt();
    pool.join();
  }
  void watch(std::vector<WatchItem> items) {
    AppConfig c;
    c.watchlist = std::move(items);
    config.publish(c);
  }
  // One tick, and the end of the single refresh it submitted.
  RefreshScheduler::Tick tick() {
    const RefreshScheduler::Tick t = sched.tick();
    if (t.submitted) {
      ++posts;
      EXPECT_TRUE(test::eventually([&] { return ui_commands.size() >= posts; }));
    }
    return t;
  }
  std::optional<CacheEntry> entry(const std::string& market, const std::string& code) {
    return quotes.get({market, code});
  }

  // The servers outlive the sources, whose open connections would keep them waiting.
  test::FixtureServer naver, yahoo;
  std::atomic<int> naver_status{429};
  SimClock clock{W0, /*auto_advance=*/false};
  SequenceRandom no_jitter{{1.0}};
  SequenceRandom tick_random{{0.0}};  // ticks of exactly 1 s
  HostRest rest{clock, no_jitter};
  NetSettings net;
  std::unique_ptr<QuoteProviderKR> kr;
  std::unique_ptr<QuoteProviderUS> us;
  QuoteStore quotes;
  UiCommandQueue ui_commands;
  size_t posts = 0;
  ThreadPool pool{6};
  std::atomic<bool> running{true};
  ConfigCell config;
  RefreshScheduler sched{RefreshContext{
      quotes, ui_commands, pool, running, [this] { return config.load(); },
      [this](const std::string& m) -> QuoteProvider* {
        return m == "US" ? static_cast<QuoteProvider*>(us.get()) : kr.get();
      },
      [](const WatchItem&, double, double) {},
      [](const std::string&, std::chrono::system_clock::time_point) { return false; }, clock,
      tick_random}};
};

// While the stock site rests, no tick goes to its items, fetched or not, and their entries stay
// as they were; the other site's item goes on; the quiet sleep ends when the rest does; the full
// refresh leaves the resting site's items alone.
TEST_F(SchedulerOverHosts, ARestingHostsItemsAreNotDueUntilItsRestEnds) {
  use_sites(naver.url(), yahoo.url());
  watch({{"A", "A", "KR"}, {"B", "B", "KR"}, {"AAPL", "AAPL", "US"}});
  LogCapture log;

  // A: the 429 (an error entry: a real answer that gave no quote). B is not asked during the
  // rest, AAPL is.
  EXPECT_EQ(tick().submitted->code, "A");
  const std::optional<CacheEntry> a_after_429 = entry("KR", "A");
  ASSERT_TRUE(a_after_429);
  EXPECT_EQ(a_after_429->status, CacheEntry::Status::error);
  naver_status = 200;
  clock.advance(1);
  EXPECT_EQ(tick().submitted->code, "AAPL");

  // The full refresh during the rest fetches AAPL alone.
  std::atomic<bool> ended{false};
  sched.refresh_all([&] { ended = true; });
  ASSERT_TRUE(test::eventually([&] { return ended.load(); }));
  ++posts;  // its one menu refresh
  EXPECT_EQ(ui_commands.size(), posts);
  EXPECT_EQ(yahoo.seen().size(), 2u);
  EXPECT_EQ(entry("KR", "A"), a_after_429);
  EXPECT_EQ(entry("KR", "B"), std::nullopt);
  for (const auto& r : log.records())
    EXPECT_EQ(r.message.find("REFRESH KR"), std::string::npos) << r.message;

  // 44 ticks, to the end of the rest: nothing goes to the stock site.
  for (int s = 2; s < 45; ++s) {
    clock.set_now(W0 + s);
    const RefreshScheduler::Tick t = tick();
    EXPECT_FALSE(t.submitted) << "at " << s << " s: " << t.submitted->code;
  }
  EXPECT_EQ(naver.seen().size(), 1u);
  EXPECT_EQ(entry("KR", "A"), a_after_429);
  EXPECT_EQ(entry("KR", "B"), std::nullopt);

  // At its end, B (never fetched) goes first, then A.
  clock.set_now(W0 + 45);
  EXPECT_EQ(tick().submitted->code, "B");
  clock.advance(1);
  EXPECT_EQ(tick().submitted->code, "A");
  EXPECT_EQ(naver.seen().size(), 3u);
  EXPECT_EQ(entry("KR", "B")->status, CacheEntry::Status::ok);
  EXPECT_EQ(entry("KR", "A")->status, CacheEntry::Status::ok);
}

TEST_F(SchedulerOverHosts, TheQuietSleepEndsWhenTheRestEnds) {
  use_sites(naver.url(), yahoo.url());
  watch({{"A", "A", "KR"}, {"B", "B", "KR"}});

  std::thread loop([&] { sched.run(); });
  clock.wait_for_sleep(1);  // tick 1 fetched A and got the 429
  ASSERT_TRUE(test::eventually([&] { return ui_commands.size() == 1; }));
  naver_status = 200;
  clock.advance(1);
  // B was never fetched, yet it waits for the rest: one sleep to its end instead of 44 ticks.
  clock.wait_for_sleep(2);
  EXPECT_DOUBLE_EQ(clock.sleeps().at(1), 44);
  clock.advance(44);
  clock.wait_for_sleep(3);
  ASSERT_TRUE(test::eventually([&] { return ui_commands.size() == 2; }));
  EXPECT_EQ(naver.seen().size(), 2u);
  EXPECT_EQ(naver.seen().back().param("code"), "B");
  running = false;
  clock.interrupt();
  loop.join();
}

// An offline site: after three failed fetches, one fetch a minute and one failure record a
// minute, whatever the number of items; the first answer brings every item back at once.
TEST_F(SchedulerOverHosts, ASlowedHostGetsOneFetchAndOneLogRecordAMinute) {
  Unanswering host;
  use_sites(host.server.url(), host.server.url());
  std::vector<WatchItem> items;
  for (const char* code : {"A", "B", "C", "D", "E", "F", "G", "H"})
    items.emplace_back(code, code, "KR");
  watch(items);
  LogCapture log;

  std::vector<double> attempts;  // wall times of the requests that reached the server
  int seen = 0;
  const auto run_for = [&](double from, double to) {
    for (double t = from; t < to; t += 1) {
      clock.set_now(t);
      tick();
      if (host.server.accepted() != seen) {
        seen = host.server.accepted();
        attempts.push_back(t);
      }
    }
  };
  run_for(W0, W0 + 600);  // ten minutes
  ASSERT_GE(attempts.size(), 3u);
  EXPECT_EQ(attempts[0], W0);
  EXPECT_EQ(attempts[1], W0 + 1);
  EXPECT_EQ(attempts[2], W0 + 2);
  for (size_t i = 3; i < attempts.size(); ++i)
    EXPECT_EQ(attempts[i] - attempts[i - 1], 60) << i;
  EXPECT_EQ(attempts.size(), 3u + 9u);  // at 62, 122, ... 542 s
  EXPECT_EQ(count_level(log, spdlog::level::err), attempts.size());
  EXPECT_EQ(count_level(log, spdlog::level::warn), 1u);
  // Twelve attempts went round the eight items: each holds the error of its last one.
  for (const WatchItem& item : items) {
    const std::optional<CacheEntry> e = entry("KR", item.code);
    ASSERT_TRUE(e) << item.code;
    EXPECT_EQ(e->status, CacheEntry::Status::error) << item.code;
  }

  // The site answers again: the next minute's fetch succeeds, and the other items follow one
  // per tick.
  host.answering = true;
  run_for(W0 + 600, W0 + 600 + 60 + items.size());
  for (const WatchItem& item : items) {
    const std::optional<CacheEntry> e = entry("KR", item.code);
    ASSERT_TRUE(e) << item.code;
    EXPECT_EQ(e->status, CacheEntry::Status::ok) << item.code;
  }
  bool told = false;
  for (const auto& r : log.records())
    told = told || (r.level == spdlog::level::info &&
                    r.message.find("answers again after") != std::string::npos);
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace quorvane
