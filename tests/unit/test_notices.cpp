/*
 * Checks how notices are cleaned for display, fetched from a service and polled for over time. The
 * message tests call the text function directly, while the fetch tests queue JSON answers on a
 * loopback server and look at what each poll returns, which id the client keeps and what it logs.
 * The chain tests put the same server and client behind a poller that runs on a real thread pool
 * but takes its time from a simulated clock. Those tests wait until the poller sleeps, move the
 * clock by hand and then wait for the effect, so the order of these steps matters. Lists filled
 * from other threads are read under a mutex.
 */
#include "service/notices.h"
#include "service/service_client.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvane {
namespace {

using test::eventually;
using test::FixtureServer;
using test::LogCapture;
using Json = nlohmann::ordered_json;

// A service server whose "/notice" gives the queued answers in turn.
class NoticeServer {
 public:
  NoticeServer() {
    // The front answer is copied out before it is popped, so the response does not refer to a
    // removed element. The hook is copied too and runs with the mutex released: it may block for a
    // long time, and answer() must still be able to queue more meanwhile. An empty queue gives a
    // 500, so a poll the test did not plan for shows up as a failed one.
    server.on("/notice", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lk(mu_);
      if (answers_.empty()) {
        res.status = 500;
        res.set_content("the test queued no answer", "text/plain");
        return;
      }
      auto [status, body] = answers_.front();
      answers_.pop_front();
      if (on_request_) {
        auto hook = on_request_;
        lk.unlock();
        hook();
      }
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  void answer(const std::string& body, int status = 200) {
    std::lock_guard lk(mu_);
    answers_.emplace_back(status, body);
  }
  // Runs inside every request, before the answer is sent.
  void on_request(std::function<void()> hook) {
    std::lock_guard lk(mu_);
    on_request_ = std::move(hook);
  }
  size_t requests() const { return server.seen().size(); }

  FixtureServer server;

 private:
  std::mutex mu_;
  std::deque<std::pair<int, std::string>> answers_;
  std::function<void()> on_request_;
};

// The argument is spliced in as raw JSON, not as a quoted string: with_data("0") gives a number,
// and a text needs its own quotes, as in with_data(R"("x")").
std::string with_data(const std::string& data) {
  return R"({"data": )" + data + "}";
}
// The argument is either empty or a complete member with its trailing comma. R"("id": 7,)" gives
// {"id": 7,"message": ...}; without the comma the body would not parse.
std::string notice(const std::string& id_member) {
  return with_data("{" + id_member + R"("message": "점검 안내", "link": "x"})");
}

// Records every log line at DEBUG and above.
struct DebugCapture : LogCapture {
  // The debug level has to be set here because failed polls are expected to log at debug, which a
  // higher logger level would drop before it could be captured.
  DebugCapture() { spdlog::default_logger()->set_level(spdlog::level::debug); }
  std::vector<test::LogRecord> at_or_above(spdlog::level::level_enum level) const {
    std::vector<test::LogRecord> out;
    for (auto& r : records()) {
      if (r.level >= level)
        out.push_back(r);
    }
    return out;
  }
};

// The two lists run in parallel: shown[i] tells whether the poll that receives bodies[i] returns a
// notice, so both need the same length.
struct FetchCase {
  const char* name;
  std::vector<std::string> bodies;  // one poll each, all with status 200
  std::vector<bool> shown;
};

TEST(NoticeMessage, ControlAndDirectionCharactersAreTakenOutAndTheTextIsCut) {
  struct Case {
    const char* what;
    Json notice;
    std::string shown;
  };
  // Each of these characters takes three bytes in UTF-8, so the string is 1500 bytes long.
  // Expecting it whole shows that the limit of 500 counts characters, not bytes.
  const std::string korean_500 = [] {
    std::string s;
    for (int i = 0; i < 500; ++i)
      s += "가";
    return s;
  }();
  const std::vector<Case> cases = {
      {"plain", Json{{"message", "서버 점검 안내"}}, "서버 점검 안내"},
      {"missing", Json{{"id", 1}}, ""},
      {"not text", Json{{"message", {1, 2}}}, "[1,2]"},
      {"line breaks and tabs become spaces", Json{{"message", "a\nb\r\nc\td"}}, "a b  c d"},
      {"other C0 and DEL",
       Json{{"message", std::string("a\x01"
                                    "b\x1b"
                                    "[31mc\x7f"
                                    "d")}},
       "ab[31mcd"},
      {"C1", Json{{"message", "a\u0085b\u009bc"}}, "abc"},
      {"bidirectional overrides and isolates",
       Json{{"message", "\u202egnp.exe\u202c \u2066x\u2069 \u202ay\u202b"}}, "gnp.exe x y"},
      {"500 characters stay whole", Json{{"message", korean_500}}, korean_500},
      {"longer ones are cut", Json{{"message", korean_500 + "나다"}}, korean_500 + "\u2026"},
      {"controls do not count", Json{{"message", "\x01" + korean_500}}, korean_500},
  };
  // Removal and replacement differ: CR and LF each become a space, so "b\r\nc" shows two spaces,
  // while other controls vanish without a trace. Cleaning comes before counting, which is why a
  // leading \x01 in front of 500 characters does not cause a cut.
  for (const Case& c : cases)
    EXPECT_EQ(notice_message(c.notice), c.shown) << c.what;

  // A megabyte of text shows as 500 characters and the ellipsis.
  const std::string huge(1 << 20, 'x');
  EXPECT_EQ(notice_message(Json{{"message", huge}}), std::string(500, 'x') + "\u2026");
}

TEST(FetchNotice, ShowsEachNoticeWhoseIdDiffersFromTheLastOneHandedOn) {
  const std::string no_data_member = R"({"other": 1})";
  const FetchCase cases[] = {
      {"the same id is shown once", {notice(R"("id": 7,)"), notice(R"("id": 7,)")}, {true, false}},
      {"7 and \"7\" are different ids",
       {notice(R"("id": 7,)"), notice(R"("id": "7",)"), notice(R"("id": 7,)")},
       {true, true, true}},
      {"no id at the first poll equals the initial absent id",
       {notice(""), notice(R"("id": null,)")},
       {false, false}},
      {"only the last id is remembered",
       {notice(R"("id": 7,)"), notice(R"("id": 8,)"), notice(R"("id": 7,)")},
       {true, true, true}},
      {"after an id, a notice without one is shown once",
       {notice(R"("id": 7,)"), notice(""), notice(""), notice(R"("id": null,)")},
       {true, true, false, false}},
      {"an empty \"data\" is no notice and keeps the last id",
       {notice(R"("id": 7,)"), with_data("null"), no_data_member, with_data("{}"),
        with_data("false"), with_data("0"), with_data("0.0"), with_data(R"("")"), with_data("[]"),
        notice(R"("id": 7,)"), notice(R"("id": 8,)")},
       {true, false, false, false, false, false, false, false, false, false, true}},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client for each case make the remembered id start out absent; a shared
    // client would carry the id of one case into the next.
    NoticeServer server;
    ServiceClient client(server.server.url());
    for (size_t i = 0; i < c.bodies.size(); ++i) {
      SCOPED_TRACE("poll " + std::to_string(i + 1));
      // One answer is queued for each poll, so a fetch that sent a second request would meet the
      // empty queue and its 500. In the last case the eight empty forms leave 7 remembered: the
      // next 7 is hidden and the 8 after it is shown.
      server.answer(c.bodies[i]);
      const std::optional<Json> got = client.fetch_notice();
      // A mismatch ends the test here, since the result of each later poll depends on the id left
      // by this one.
      ASSERT_EQ(got.has_value(), c.shown[i]);
      if (got) {
        // Handed on whole, members it does not read included.
        EXPECT_EQ(*got, Json::parse(c.bodies[i])["data"]);
      }
    }
  }
}

TEST(FetchNotice, AnotherStatusThan200IsNoNoticeAndNoLogLine) {
  NoticeServer server;
  ServiceClient client(server.server.url());
  DebugCapture log;
  // 204 is a success status as well, so the list shows that 200 alone counts and not the whole 2xx
  // range.
  for (int status : {204, 404, 500}) {
    SCOPED_TRACE(status);
    // A 204 answer has no body (one sent anyway would spoil the kept connection).
    server.answer(status == 204 ? "" : notice(R"("id": 7,)"), status);
    EXPECT_FALSE(client.fetch_notice().has_value());
  }
  for (const auto& r : log.records())
    ADD_FAILURE() << "log line: " << r.message;
  // The 404 and 500 answers carried id 7 in a well-formed body. It must not have been remembered,
  // or the same notice would be suppressed when it arrives with status 200 below.
  EXPECT_FALSE(client.last_notice_id().has_value());
  server.answer(notice(R"("id": 7,)"));
  EXPECT_TRUE(client.fetch_notice().has_value());
}

TEST(FetchNotice, FailuresGiveNothingAndOneDebugLineAndKeepTheLastId) {
  // The values under "data" complement the empty ones of the test above: 0, false, "" and [] mean
  // no notice and are skipped, while 5, true, "x" and [1] are of a wrong type and count as
  // failures.
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"not JSON", "<html>점검 중</html>"},
      {"a JSON array", "[1, 2]"},
      {"a JSON text", R"("notice")"},
      {"data a non-empty array", with_data("[1]")},
      {"data true", with_data("true")},
      {"data a number", with_data("5")},
      {"data a text", with_data(R"("x")")},
      // As deep as the size limit allows: an id copied and compared as it was would overflow
      // the stack.
      {"an id nested 400000 deep",
       with_data(R"({"id": )" + std::string(400000, '[') + std::string(400000, ']') + "}")},
  };
  NoticeServer server;
  ServiceClient client(server.server.url());
  // A successful poll first, so that there is an id, 7, for the failures to leave alone.
  server.answer(notice(R"("id": 7,)"));
  ASSERT_TRUE(client.fetch_notice().has_value());
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    // A fresh capture for each body lets the count below mean one line per failed poll instead of
    // a running total.
    DebugCapture log;
    server.answer(body);
    EXPECT_FALSE(client.fetch_notice().has_value());
    const auto lines = log.records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::debug);
    // rfind with start position 0 can match at the very beginning only, which makes it a prefix
    // test.
    EXPECT_EQ(lines[0].message.rfind("Notice: fetch failed: ", 0), 0u) << lines[0].message;
    EXPECT_EQ(client.last_notice_id(), Json(7));
  }
  // The id survived the failures: the same notice is still not shown again.
  server.answer(notice(R"("id": 7,)"));
  EXPECT_FALSE(client.fetch_notice().has_value());
}

TEST(FetchNotice, NoConnectionOrNoAddressIsADebugLineOnly) {
  // The first address relies on nothing listening on that loopback port; the second has no host to
  // connect to at all.
  for (const std::string url : {"http://127.0.0.1:9", ""}) {
    SCOPED_TRACE("server_url \"" + url + "\"");
    // The capture starts before the client is built, so a line logged by the constructor would
    // count too and break the expectation of exactly one.
    DebugCapture log;
    ServiceClient client(url);
    EXPECT_FALSE(client.fetch_notice().has_value());
    const auto lines = log.records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::debug);
    EXPECT_EQ(lines[0].message.rfind("Notice: fetch failed: ", 0), 0u) << lines[0].message;
    EXPECT_GT(lines[0].message.size(), std::string("Notice: fetch failed: ").size())
        << "the line carries the error's description";
    EXPECT_TRUE(log.at_or_above(spdlog::level::info).empty());
  }
}

TEST(FetchNotice, PollsAskForTheNoticeOnOneKeptConnection) {
  NoticeServer server;
  ServiceClient client(server.server.url());
  server.answer(notice(R"("id": 1,)"));
  server.answer(notice(R"("id": 2,)"));
  ASSERT_TRUE(client.fetch_notice().has_value());
  ASSERT_TRUE(client.fetch_notice().has_value());
  const auto seen = server.server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.path, "/notice");
    EXPECT_TRUE(r.params.empty());
  }
  // A second connection would come from another client port, so equal ports show that the first
  // one was reused.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

TEST(FetchNotice, HttpsWithTheTrustedTestCa) {
  FixtureServer server(FixtureServer::Scheme::https);
  server.serve("/notice", notice(R"("id": 1,)"), 200, "application/json");
  NetSettings net;
  // The client is pointed at the authority file of the test server, so the handshake can succeed
  // with a certificate that the system store does not know.
  net.ca_file = test::test_ca().ca_file.string();
  ServiceClient client(server.url(), net);
  EXPECT_TRUE(client.fetch_notice().has_value());
}

constexpr double T0 = 1781000000.0;

// The poll chain against a loopback server, in simulated time on a real worker pool.
class NoticeChain : public ::testing::Test {
 protected:
  // The hook notes the simulated time of each request and then holds it until the gate opens. The
  // first lock sits in its own block because fetched_at() needs mu while a request is still being
  // held.
  void SetUp() override {
    server.on_request([this] {
      {
        std::lock_guard lk(mu);
        fetch_times.push_back(clock.wall_now());
      }
      std::unique_lock lk(gate_mu);
      gate_cv.wait(lk, [this] { return gate_open; });
    });
  }
  // The gate opens first, since a worker held by it would make pool.join() wait forever. The flag
  // is cleared before the interrupt, so a woken sleeper finds it false. Some tests have already
  // joined the poller or the pool, so both joins must accept a second call.
  void TearDown() override {
    open_gate();
    running = false;
    clock.interrupt();
    pool.join();
    poller.join();
  }
  // While closed, fetches get no answer.
  void close_gate() {
    std::lock_guard lk(gate_mu);
    gate_open = false;
  }
  void open_gate() {
    {
      // The flag changes under the mutex that the waiters test it with, so no wake-up can be lost.
      // More than one thread may be waiting, hence notify_all.
      std::lock_guard lk(gate_mu);
      gate_open = true;
    }
    gate_cv.notify_all();
  }
  std::vector<double> fetched_at() {
    std::lock_guard lk(mu);
    return fetch_times;
  }
  // Reads "id" from const objects, so each posted notice must have that member; a const lookup of
  // a missing key is undefined.
  std::vector<Json> posted_ids() {
    std::lock_guard lk(mu);
    std::vector<Json> ids;
    for (const Json& n : posted)
      ids.push_back(n["id"]);
    return ids;
  }
  // Quits as the application does; true when the poller thread then ends without any simulated
  // time passing.
  bool quit_ends_the_poller(bool interrupt = true) {
    running = false;
    if (interrupt)
      clock.interrupt();
    std::atomic<bool> ended{false};
    // The join runs on its own thread so that this one can give up after a limited wait. The
    // result is fixed before the clock is moved: the jump of 1e9 seconds frees a poller that is
    // still sleeping, but the test still fails.
    std::thread joiner([&] {
      poller.join();
      ended = true;
    });
    const bool prompt = eventually([&] { return ended.load(); });
    if (!prompt)
      clock.advance(1e9);  // let a stuck poller go, so the test can end
    joiner.join();
    return prompt;
  }

  NoticeServer server;
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool gate_open = true;
  // Time stands still unless a test calls advance(), so each expected time is an exact sum of
  // offsets from T0.
  SimClock clock{T0, /*auto_advance=*/false};
  ThreadPool pool{2};
  std::atomic<bool> running{true};
  ServiceClient client{server.server.url()};
  std::mutex mu;
  std::vector<double> fetch_times;
  std::vector<Json> posted;
  // Declared last, so that it is built after the client, clock, pool and flag it is given and
  // destroyed before them. The callback takes mu because tests read the list from their own
  // thread.
  NoticePoller poller{client, clock, pool, running, [this](Json n) {
                        std::lock_guard lk(mu);
                        posted.push_back(std::move(n));
                      }};
};

TEST_F(NoticeChain, FirstPollAfterSixtySecondsThenEachOneIntervalAfterTheFetchEnded) {
  // The first fetch takes 1800 s of simulated time: it answers only after the clock moved on.
  close_gate();
  // The queue order is the script of the four polls: a notice, a status failure, a parse failure,
  // another notice.
  server.answer(notice(R"("id": 1,)"));
  server.answer("", 500);
  server.answer("not json");
  server.answer(notice(R"("id": 2,)"));

  poller.start();
  // Waiting for the sleep to begin matters: if the clock moved first, the wait would start from
  // the later time and end 60 s too late.
  clock.wait_for_sleep(1);
  EXPECT_EQ(clock.sleeps(), std::vector<double>{60});
  EXPECT_EQ(server.requests(), 0u);
  clock.advance(60);
  ASSERT_TRUE(eventually([&] { return fetched_at().size() == 1; }));
  EXPECT_EQ(fetched_at()[0], T0 + 60);

  clock.advance(1800);  // the fetch is still running
  open_gate();
  ASSERT_TRUE(eventually([&] { return posted_ids().size() == 1; }));
  // Failed polls do not end the chain; each poll counts from the end of the previous fetch.
  double fetch_ended = T0 + 60 + 1800;
  // The first fetch ends at T0 + 1860, so polls 2, 3 and 4 are due at T0 + 3660, 5460 and 7260.
  // Counting from the start of the first fetch would have put poll 2 at T0 + 1860. The request
  // count before each advance shows that no poll came early.
  for (size_t poll = 2; poll <= 4; ++poll) {
    SCOPED_TRACE("poll " + std::to_string(poll));
    clock.wait_for_sleep(poll);
    EXPECT_EQ(clock.sleeps().back(), 1800);
    EXPECT_EQ(server.requests(), poll - 1);
    clock.advance(1800);
    ASSERT_TRUE(eventually([&] { return fetched_at().size() == poll; }));
    EXPECT_EQ(fetched_at()[poll - 1], fetch_ended + 1800);
    fetch_ended += 1800;
  }
  ASSERT_TRUE(eventually([&] { return posted_ids().size() == 2; }));
  EXPECT_EQ(posted_ids(), (std::vector<Json>{1, 2}));
  clock.wait_for_sleep(5);
  EXPECT_TRUE(quit_ends_the_poller());
  EXPECT_EQ(server.requests(), 4u);
}

TEST_F(NoticeChain, ThePollThatWorksAfterFailedOnesIsLoggedOnce) {
  DebugCapture log;
  server.answer("not json");
  server.answer("not json");
  server.answer(notice(R"("id": 1,)"));
  server.answer(notice(R"("id": 1,)"));
  poller.start();
  clock.wait_for_sleep(1);
  clock.advance(60);
  // Each pass first waits for the previous poll to end in a new sleep, then triggers the next, so
  // the polls run at T0 + 60, 1860, 3660 and 5460.
  for (size_t poll = 2; poll <= 4; ++poll) {
    clock.wait_for_sleep(poll);
    clock.advance(1800);
  }
  clock.wait_for_sleep(5);  // the fourth poll has ended
  ASSERT_EQ(fetched_at().size(), 4u);

  size_t failures = 0;
  std::vector<std::string> infos;
  // Debug lines that are not failures are ignored, but a line at any other level lands in infos
  // and must match. Two failures from T0 + 60 until T0 + 3660 span 3600 s, hence "1 h 0 min"; the
  // fourth poll also works and must add nothing.
  for (const auto& r : log.records()) {
    if (r.level == spdlog::level::debug)
      failures += r.message.rfind("Notice: fetch failed: ", 0) == 0;
    else
      infos.push_back(r.message);
  }
  EXPECT_EQ(failures, 2u);  // each failed poll keeps its own record
  // The first poll failed at T0 + 60, the third one worked at T0 + 3660.
  EXPECT_EQ(infos,
            std::vector<std::string>{"Notice: fetched again after 2 failed polls over 1 h 0 min"});
  EXPECT_EQ(posted_ids(), std::vector<Json>{1});
}

TEST_F(NoticeChain, QuitDuringTheFirstWaitMeansNoPollAtAll) {
  poller.start();
  clock.wait_for_sleep(1);
  EXPECT_TRUE(quit_ends_the_poller());
  EXPECT_EQ(clock.wall_now(), T0);
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(NoticeChain, QuitDuringAnIntervalEndsTheChainAtOnce) {
  server.answer(notice(R"("id": 1,)"));
  poller.start();
  clock.wait_for_sleep(1);
  clock.advance(60);
  // The second sleep begins once the first poll is over, so the quit below falls into the interval
  // and not into a running fetch.
  clock.wait_for_sleep(2);
  EXPECT_TRUE(quit_ends_the_poller());
  EXPECT_EQ(clock.wall_now(), T0 + 60);
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_EQ(posted_ids(), std::vector<Json>{1});
}

TEST_F(NoticeChain, APollThatFindsRunningClearedFetchesNothingAndEndsTheChain) {
  server.answer(notice(R"("id": 1,)"));
  poller.start();
  clock.wait_for_sleep(1);
  clock.advance(60);
  clock.wait_for_sleep(2);
  running = false;  // no interrupt: the timer fires, the poll sees the flag
  clock.advance(1800);
  EXPECT_TRUE(quit_ends_the_poller(/*interrupt=*/false));
  EXPECT_EQ(server.requests(), 1u);
}

TEST_F(NoticeChain, AFirstPollStillWaitingInThePoolIsDroppedAtQuit) {
  // Both pool threads are busy, so the first poll waits in the queue.
  close_gate();
  for (int i = 0; i < 2; ++i) {
    pool.submit([this] {
      std::unique_lock lk(gate_mu);
      gate_cv.wait(lk, [this] { return gate_open; });
    });
  }
  poller.start();
  clock.wait_for_sleep(1);
  clock.advance(60);
  // The poll has to be in the queue before the shutdown; otherwise there would be no waiting job
  // to drop.
  ASSERT_TRUE(eventually([&] { return pool.queued() == 1; }));
  // Quit as the application does: the pool drops its waiting jobs.
  pool.shutdown_now();
  EXPECT_TRUE(quit_ends_the_poller());
  // The two blocking jobs must be let go before the pool can be joined. Joining before the count
  // means that a poll which had survived the shutdown would have made its request by then.
  open_gate();
  pool.join();
  EXPECT_EQ(server.requests(), 0u);
}

}  // namespace
}  // namespace quorvane
