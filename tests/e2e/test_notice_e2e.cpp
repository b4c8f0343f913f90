// The real program against a loopback service server: the first notice poll a minute after
// start-up, its toast on a private session bus. Takes a minute of real time.
#include "support/fake_notifications.h"
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/program_launch.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;
using test::eventually;

// The served notice passes through the whole program: the poll handler records when it was asked,
// and the fake notification service records what came out as a toast.
TEST(NoticeEndToEnd, TheFirstPollAMinuteAfterStartUpShowsTheNoticeAsAToast) {
  // Guards polls, which the handler fills while the test thread reads it. Both are declared before
  // launch and so outlive it, since the handler holds them by reference.
  std::mutex mu;
  std::vector<Clock::time_point> polls;
  test::ServiceHost notifications;
  test::ProgramLaunch launch({.service = test::Endpoint::http, .config = R"({"watchlist": []})"});
  launch.service().on("/notice", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lk(mu);
      polls.push_back(Clock::now());
    }
    res.set_content(R"({"data": {"id": "e2e-1", "message": "서버 점검 안내"}})",
                    "application/json");
  });
  // Hands out a copy, so callers can index and measure it without holding the lock.
  auto poll_times = [&] {
    std::lock_guard lk(mu);
    return polls;
  };

  // Taken before the launch, so the program's own start-up time can only lengthen the measured
  // gap: a poll 60 s after a 0.4 s start reads as 60.4 s, above the 59 s floor.
  const auto started = Clock::now();
  ChildProcess& p = launch.start();

  ASSERT_TRUE(eventually([&] { return !poll_times().empty(); }, 90s)) << p.err();
  EXPECT_GE(poll_times()[0] - started, 59s) << "the first poll waits a minute";
  // The request is recorded before its answer is sent, so the toast needs a wait of its own.
  ASSERT_TRUE(eventually([&] { return !notifications.service().calls().empty(); }, 10s))
      << "no toast";
  const auto calls = notifications.service().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary.toStdString(), "공지사항");
  EXPECT_EQ(calls[0].body.toStdString(), "서버 점검 안내");
  EXPECT_EQ(poll_times().size(), 1u) << "the next poll is half an hour away";

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(10s), 0);
  const std::string log = test::read_file_or_empty(launch.log_path());
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::test::run_tests_on_private_bus(argc, argv);
}
