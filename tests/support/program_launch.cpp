/*
 * Turns LaunchOptions into a running program with its own surroundings. The constructor fills in
 * defaults, starts the fixture servers and writes the data files; command() derives the arguments
 * and environment from that, and start() hands them to the ProgramStarter. The servers have their
 * ports once construction is done, so command() can name their URLs before the program starts. A
 * closed endpoint is held as a null server pointer.
 */
#include "support/program_launch.h"

#include "support/sample_quotes.h"

#include <cstdlib>
#include <stdexcept>

namespace quorvane::test {

namespace fs = std::filesystem;

std::string DirectStart::program_path(const fs::path& host) const {
  return host.string();
}

std::unique_ptr<ChildProcess> DirectStart::start(const LaunchCommand& command) const {
  std::vector<std::string> argv{command.program.string()};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  return std::make_unique<ChildProcess>(std::move(argv), command.env, command.unset, command.cwd);
}

namespace {

std::unique_ptr<FixtureServer> server_for(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::closed:
      return nullptr;
    case Endpoint::http:
      return std::make_unique<FixtureServer>(FixtureServer::Scheme::http);
    case Endpoint::https:
      return std::make_unique<FixtureServer>(FixtureServer::Scheme::https);
  }
  return nullptr;
}

std::string url_of(const std::unique_ptr<FixtureServer>& server) {
  return server ? server->url() : CLOSED_PORT_URL;
}

}  // namespace

ProgramLaunch::ProgramLaunch(LaunchOptions options) : options_(std::move(options)) {
  if (!options_.starter)
    options_.starter = std::make_shared<DirectStart>();
  if (options_.program.empty())
    options_.program = bin_dir() / "quorvane";
  if (options_.appdata) {
    appdata_ = *options_.appdata;
  } else {
    own_appdata_.emplace();
    appdata_ = own_appdata_->path();
  }
  // Must come before server_for: with the endpoint left closed, quotes_ would be null when it is
  // dereferenced for the sample quotes below. A choice of HTTPS is kept.
  if (options_.sample_quotes && options_.quotes == Endpoint::closed)
    options_.quotes = Endpoint::http;
  quotes_ = server_for(options_.quotes);
  service_ = server_for(options_.service);
  if (options_.sample_quotes)
    serve_sample_quotes(*quotes_);
  // Only what the options name is written: a folder the program must make itself stays absent.
  if (options_.config || !options_.data_files.empty())
    fs::create_directories(data_dir());
  if (options_.config)
    write_file(data_dir() / "config.json", *options_.config);
  for (const auto& [path, bytes] : options_.data_files) {
    // A path may lie in a subfolder of the data folder, so its parent is made first.
    fs::create_directories((data_dir() / path).parent_path());
    write_file(data_dir() / path, bytes);
  }
}

ProgramLaunch::~ProgramLaunch() = default;

FixtureServer& ProgramLaunch::quotes() {
  if (!quotes_)
    throw std::logic_error("the launch has no quote server");
  return *quotes_;
}

FixtureServer& ProgramLaunch::service() {
  if (!service_)
    throw std::logic_error("the launch has no service server");
  return *service_;
}

std::map<std::string, std::string> clock_env(const std::string& utc) {
  // libfaketime reads the time in the local zone, so TZ=UTC is what makes the text mean UTC. The
  // "@" makes the clock run on from that time instead of standing still.
  std::map<std::string, std::string> env{{"LD_PRELOAD", FAKETIME_LIBRARY},
                                         {"FAKETIME", "@" + utc},
                                         {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                                         {"TZ", "UTC"}};
  // A sanitized program wants its runtime first among the libraries; libfaketime comes first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Options already set are kept, with a colon between: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0". When the variable is unset or empty, the new option
  // stands alone.
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                        (asan != nullptr && *asan ? ":" : "") + "verify_asan_link_order=0";
  return env;
}

// The order decides which value wins: the launch's own variables, then the clock's, then
// options_.env, and last the names in unset are dropped. Nothing is started here, so a test can
// look at the result.
LaunchCommand ProgramLaunch::command() const {
  const ProgramStarter& starter = *options_.starter;
  LaunchCommand c;
  c.program = options_.program;
  c.args = options_.args;
  c.env = {{"APPDATA", starter.program_path(appdata_)},
           {"QUORVANE_NAVER_URL", url_of(quotes_)},
           {"QUORVANE_YAHOO_URL", url_of(quotes_)},
           {"QUORVANE_SERVER_URL", url_of(service_)}};
  // One HTTPS endpoint is enough to need the CA. With none, this function does not call test_ca().
  if (options_.quotes == Endpoint::https || options_.service == Endpoint::https)
    c.env["QUORVANE_CA_FILE"] = starter.program_path(test_ca().ca_file);
  if (options_.clock_from) {
    c.env["LD_PRELOAD"] = FAKETIME_LIBRARY;
    c.env["FAKETIME"] = "@" + *options_.clock_from;
    c.env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    c.env["TZ"] = "UTC";
    // A sanitized program wants its runtime first among the libraries; libfaketime comes first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    c.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                            (asan != nullptr && *asan ? ":" : "") + "verify_asan_link_order=0";
  }
  for (const auto& [name, value] : options_.env)
    c.env[name] = value;
  for (const std::string& name : options_.unset)
    c.env.erase(name);
  // The erasing above drops only what the launch or the options added; passing the names on also
  // removes variables inherited from the test.
  c.unset = options_.unset;
  c.cwd = options_.cwd;
  return c;
}

ChildProcess& ProgramLaunch::start() {
  // process_ stays set after the program has ended, so a second run needs a new ProgramLaunch.
  if (process_)
    throw std::logic_error("the program was started already");
  process_ = options_.starter->start(command());
  return *process_;
}

ChildProcess& ProgramLaunch::process() {
  if (!process_)
    throw std::logic_error("the program has not been started");
  return *process_;
}

std::string ProgramLaunch::context() const {
  // Can be called before start(); the stderr part then reads "(not started)".
  return "\nstderr:\n" + (process_ ? process_->err() : std::string("(not started)")) +
         "\napp.log:\n" + read_file_or_empty(log_path());
}

}  // namespace quorvane::test
