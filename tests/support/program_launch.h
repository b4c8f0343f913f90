#pragma once

// The real program started as the end-to-end tests start it: a data folder of its own (APPDATA),
// the quote hosts and the service server pointed at loopback fixture servers or at a closed port,
// and the child process. The servers and the data folder are the same on every platform; how the
// program is started is a strategy (ProgramStarter), so that a Windows build run under Wine meets
// the same set-up.
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

// A loopback address nothing listens on: a host pointed there fails at once, never reaching out.
inline constexpr const char* CLOSED_PORT_URL = "http://127.0.0.1:9";

// What the program is started with, in the test's own terms (host paths).
struct LaunchCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to the test's own environment
  std::vector<std::string> unset;          // removed from it
  std::optional<std::filesystem::path> cwd;
};

// How the program is started, and how it names the test's files.
//
// DirectStart (below) executes a Linux build. A strategy for the Windows build under Wine is the
// other intended implementation; it has to:
//   - run `wine <program> <args...>` with WINEPREFIX set to its prefix;
//   - rename every QT_* variable of `env` to WINEQT_* (Wine hands the program no QT_* variable
//     and turns WINEQT_* into QT_*), and add WINEQT_FORCE_STDERR_LOGGING=1 so that Qt's log
//     reaches stderr rather than the debugger channel;
//   - answer program_path() with a path the Windows program can open: "Z:\..." for a host path
//     (Wine's Z: drive is the host's root), so that APPDATA and QUORVANE_CA_FILE are Windows
//     paths. A test that wants the data folder in the prefix's own profile passes that folder's
//     host path as LaunchOptions::appdata.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // `host` as the program is to be told it in its environment.
  virtual std::string program_path(const std::filesystem::path& host) const = 0;
  virtual std::unique_ptr<ChildProcess> start(const LaunchCommand& command) const = 0;
};

// Executes the program itself, with the command's environment as it stands.
class DirectStart : public ProgramStarter {
 public:
  std::string program_path(const std::filesystem::path& host) const override;
  std::unique_ptr<ChildProcess> start(const LaunchCommand& command) const override;
};

// Where a host of the program points.
enum class Endpoint {
  closed,  // CLOSED_PORT_URL
  http,    // a loopback FixtureServer
  https,   // the same with TLS; the program then trusts the test CA (QUORVANE_CA_FILE)
};

struct LaunchOptions {
  // Both quote hosts (QUORVANE_NAVER_URL, QUORVANE_YAHOO_URL) share one server.
  Endpoint quotes = Endpoint::closed;
  // The quote server serves serve_sample_quotes (over HTTP unless `quotes` says HTTPS).
  bool sample_quotes = false;
  Endpoint service = Endpoint::closed;  // QUORVANE_SERVER_URL
  // Written into the data folder before the start: config.json, then further files by their
  // path inside the data folder.
  std::optional<std::string> config{};
  std::map<std::filesystem::path, std::string> data_files{};
  // The program; empty: the built tray program (bin_dir()/quorvane).
  std::filesystem::path program{};
  std::vector<std::string> args{};
  // Added last, over the launch's own variables (an APPDATA of a test's choosing among them),
  // then `unset` removed.
  std::map<std::string, std::string> env{};
  std::vector<std::string> unset{};
  std::optional<std::filesystem::path> cwd{};
  // The folder APPDATA names (host path), which the launch does not own; none: a fresh
  // temporary folder, removed with the launch.
  std::optional<std::filesystem::path> appdata{};
  // None: DirectStart.
  std::shared_ptr<const ProgramStarter> starter{};
  // The program's clock starts at this UTC time and runs at real speed from there (libfaketime,
  // the monotonic clock left alone), for tests of what happens while a market trades: e.g.
  // TRADING_CLOCK. None: the real time, at which every market may well be closed.
  std::optional<std::string> clock_from{};
};

// Tuesday 2026-12-15 10:00 in Seoul (01:00 UTC): the Korean stocks and indices in their regular
// session, New York's night. The test CA is valid then too.
inline constexpr const char* TRADING_CLOCK = "2026-12-15 01:00:00";

// The variables that start a program's clock at `utc` ("YYYY-MM-DD HH:MM:SS"), running at real
// speed from there (libfaketime; the monotonic clock left alone).
std::map<std::string, std::string> clock_env(const std::string& utc);

// Owns the servers, the data folder and the program's process. The servers listen from
// construction on, so a test adds its handlers (quotes().on(...)) before start(); the process is
// killed, if it still runs, before the servers and the folder go.
class ProgramLaunch {
 public:
  explicit ProgramLaunch(LaunchOptions options = {});
  ~ProgramLaunch();
  ProgramLaunch(const ProgramLaunch&) = delete;
  ProgramLaunch& operator=(const ProgramLaunch&) = delete;

  // The servers the options asked for; std::logic_error when there is none.
  FixtureServer& quotes();
  FixtureServer& service();

  // APPDATA as a host path, and the program's data folder and log inside it.
  const std::filesystem::path& appdata() const { return appdata_; }
  std::filesystem::path data_dir() const { return appdata_ / "Quorvane"; }
  std::filesystem::path log_path() const { return data_dir() / "app.log"; }

  // What the program is started with: the launch's variables, then the options' own.
  LaunchCommand command() const;

  // Starts the program (once; std::logic_error on a second call).
  ChildProcess& start();
  ChildProcess& process();

  // For a failure message: the program's stderr and its log.
  std::string context() const;

 private:
  LaunchOptions options_;
  std::optional<TempDir> own_appdata_;
  std::filesystem::path appdata_;
  std::unique_ptr<FixtureServer> quotes_;
  std::unique_ptr<FixtureServer> service_;
  std::unique_ptr<ChildProcess> process_;  // last: ends first
};

}  // namespace quorvane::test
