/*
 * Builds the application from recording or substitute parts and gives tests access to what those
 * parts saw. Ownership of the parts moves into AppDeps and on into the application, while raw
 * pointers kept aside let a test reach them for as long as their owner lives. SetUp must run
 * before deps(), which copies the settled paths. The recorders lock a mutex around their records,
 * so they can be called from one thread and read from another.
 */
#include "support/app_harness.h"

#include "base/logging.h"
#include "providers/sources.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <stdexcept>

namespace quorvane::test {

void RecordingToast::show(const std::string& title, const std::string& msg) {
  // Throws before recording, so a failed toast does not appear in shown().
  if (fail)
    throw std::runtime_error("notifier gone");
  std::lock_guard lk(mu_);
  shown_.emplace_back(title, msg);
}

std::vector<std::pair<std::string, std::string>> RecordingToast::shown() const {
  std::lock_guard lk(mu_);
  return shown_;
}

std::function<void(int)> ExitRecorder::end_process() {
  // Captures this, so the recorder must outlive the returned function. A second call overwrites
  // the first one's status and thread.
  return [this](int status) {
    std::lock_guard lk(mu_);
    thread_ = std::this_thread::get_id();
    status_ = status;
  };
}

std::optional<int> ExitRecorder::status() const {
  std::lock_guard lk(mu_);
  return status_;
}

std::thread::id ExitRecorder::thread() const {
  std::lock_guard lk(mu_);
  return thread_;
}

FakeSources install_fake_sources(AppDeps& deps) {
  auto kr = std::make_unique<FakeSource>("QuoteProviderKR");
  auto us = std::make_unique<FakeSource>("QuoteProviderUS");
  auto index = std::make_unique<FakeSource>("QuoteProviderIndex");
  // Taken before the moves below, which leave the three unique_ptrs null.
  const FakeSources out{kr.get(), us.get(), index.get()};
  deps.sources.kr = std::move(kr);
  deps.sources.us = std::move(us);
  deps.sources.index = std::move(index);
  return out;
}

void install_loopback_sources(AppDeps& deps, const std::string& url) {
  NetSettings net;
  net.naver_url = url;
  net.yahoo_url = url;
  deps.sources = make_sources(net);
}

void AppHarness::SetUp() {
  paths = settle_paths(dir.path(), "/nonexistent");
  std::filesystem::create_directories(paths.base_dir);
  setup_logging(paths.log_path);
}

void AppHarness::TearDown() {
  // The application goes first, while its logger still exists. drop_all also clears spdlog's
  // default logger, so one without sinks takes its place.
  app.reset();
  spdlog::drop_all();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
}

AppDeps AppHarness::deps() {
  AppDeps d;
  d.paths = paths;
  d.server_url = server_url;
  auto t = std::make_unique<RecordingToast>();
  toast = t.get();
  d.toast = std::move(t);
  d.end_process = exits.end_process();
  d.tray_available = [] { return true; };
  return d;
}

StockTrayApp& AppHarness::make_app(const std::function<void(AppDeps&)>& customise) {
  AppDeps d = deps();
  if (customise)
    customise(d);
  // customise may have replaced the toast, in which case the cast gives null rather than a stale
  // pointer. This has to happen before d is moved from.
  toast = dynamic_cast<RecordingToast*>(d.toast.get());
  app = std::make_unique<StockTrayApp>(std::move(d));
  return *app;
}

void AppHarness::write_config(const std::string& text) const {
  write_file(paths.config_path, text);
}

std::string AppHarness::log() const {
  return read_file_or_empty(paths.log_path);
}

}  // namespace quorvane::test
