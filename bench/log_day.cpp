// How much log one day offline writes: 30 watch items whose sources find nothing listening
// (the real sources against a refused loopback port), the scheduler driven through a simulated
// day, every record written by the real log file sink. Prints the bytes of "app.log" and what
// they are made of.
//
//   quorvane_bench_log_day [--hours H] [--json] [--log-dir DIR] [--hours-only]
//
// --log-dir writes the log into DIR (which must not hold an "app.log" already) and keeps it.
// The items are paced by the real trading hours and sessions (the calendars beside the binary),
// as the program paces them; --hours-only paces them by the hours alone, day and night.
#include "base/config.h"
#include "base/logging.h"
#include "net/host_rest.h"
#include "providers/sources.h"
#include "scheduler/refresh.h"
#include "support/temp_dir.h"
#include "watch_day.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvane;

// Nothing listens on the discard port of the loopback address: every fetch is refused at once.
constexpr const char* REFUSED_URL = "http://127.0.0.1:9";
constexpr double MONDAY = 1781481600.0;  // 2026-06-15 00:00 UTC

using bench::thirty_items;

struct LogFigures {
  std::uintmax_t bytes = 0;
  long records = 0, errors = 0, traces = 0, infos = 0;
};

// The log file and any dated files a real midnight during the run made.
LogFigures read_log(const std::filesystem::path& dir) {
  LogFigures f;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("app.log", 0) != 0)
      continue;
    f.bytes += e.file_size();
    std::ifstream in(e.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // "2026-06-15 10:00:00,123 [LEVEL] ..."
      if (line.size() > 25 && line[4] == '-' && line[10] == ' ' && line[23] == ' ' &&
          line[24] == '[') {
        ++f.records;
        f.errors += line.compare(25, 6, "ERROR]") == 0;
        f.infos += line.compare(25, 5, "INFO]") == 0;
      } else if (line.rfind("Traceback", 0) == 0) {
        ++f.traces;
      }
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  double hours_to_run = 24;
  bool json = false;
  bool hours_only = false;
  std::optional<std::filesystem::path> log_dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hours") == 0 && i + 1 < argc) {
      hours_to_run = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--log-dir") == 0 && i + 1 < argc) {
      log_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--hours-only") == 0) {
      hours_only = true;
    } else {
      std::fprintf(stderr, "usage: %s [--hours H] [--json] [--log-dir DIR] [--hours-only]\n",
                   argv[0]);
      return 2;
    }
  }

  test::TempDir temp;
  const std::filesystem::path dir = log_dir.value_or(temp.path());
  setup_logging(dir / "app.log");

  SimClock clock(MONDAY);
  RealRandom random;
  // The sources share one rest record on the simulated clock, as they share the process's.
  HostRest rest(clock, random);
  NetSettings net;
  net.naver_url = REFUSED_URL;
  net.yahoo_url = REFUSED_URL;
  net.host_rest = &rest;
  const Sources sources = make_sources(net);

  QuoteStore quotes;
  UiCommandQueue ui_commands;
  ThreadPool pool(6);
  std::atomic<bool> running{true};
  ConfigCell config;
  AppConfig c;
  c.watchlist = thirty_items();
  config.publish(c);
  RefreshScheduler sched(
      RefreshContext{quotes, ui_commands, pool, running, [&config] { return config.load(); },
                     [&](const std::string& m) { return sources.for_market(m); },
                     [](const WatchItem&, double, double) {}, bench::real_hours, clock, random,
                     hours_only ? SessionFn() : SessionFn(bench::real_session)});

  const auto started = std::chrono::steady_clock::now();
  // The start-up full refresh, then one simulated day of the scheduler loop: a tick, and after
  // a tick that submitted nothing a sleep until the next item falls due. Each tick's single
  // refresh ends before the next tick, as a refused fetch does.
  std::promise<void> ended;
  sched.refresh_all([&] { ended.set_value(); });
  ended.get_future().wait();
  long fetches = static_cast<long>(thirty_items().size());
  size_t posted = ui_commands.size();
  while (clock.wall_now() < MONDAY + hours_to_run * 3600) {
    const auto tick = sched.tick();
    if (tick.submitted) {
      ++fetches;
      ++posted;
      while (ui_commands.size() < posted)
        std::this_thread::yield();
      clock.sleep_for(tick.sleep);
    } else if (const std::optional<double> quiet = sched.quiet_until()) {
      clock.sleep_until(std::max(*quiet, clock.wall_now() + 0.1), [] { return false; });
    } else {
      clock.sleep_for(tick.sleep);
    }
  }
  pool.join();
  spdlog::default_logger()->flush();
  const double real_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const LogFigures f = read_log(dir);
  const double per_day = static_cast<double>(f.bytes) * 24 / hours_to_run;
  if (json) {
    std::printf(
        "{\"hours\": %g, \"fetches\": %ld, \"log_bytes\": %ju, \"log_bytes_per_day\": %.0f, "
        "\"records\": %ld, \"error_records\": %ld, \"records_with_trace\": %ld, "
        "\"info_records\": %ld, \"real_seconds\": %.1f, \"sessions\": %s}\n",
        hours_to_run, fetches, f.bytes, per_day, f.records, f.errors, f.traces, f.infos,
        real_seconds, hours_only ? "false" : "true");
  } else {
    std::printf("%g simulated hours offline, 30 items: %ld fetches\n", hours_to_run, fetches);
    std::printf(
        "app.log: %ju bytes (%.2f MB a day), %ld records: %ld ERROR, %ld of them with a "
        "trace, %ld INFO\n",
        f.bytes, per_day / 1e6, f.records, f.errors, f.traces, f.infos);
    std::printf("(%.1f s of real time)\n", real_seconds);
  }
  return 0;
}
