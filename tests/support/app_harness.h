#pragma once

// The application object on the offscreen platform, over real parts: a temporary data folder
// with the program's paths and log in it; a toast notifier and an end of the process that only
// record; quote sources that are fakes or real ones against a loopback server where a test wants
// them.
#include "app/stock_tray_app.h"
#include "support/fake_sources.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::test {

// Records the toasts it is asked to show; its probe and its showing can be made to fail.
class RecordingToast final : public platform::ToastNotifier {
 public:
  bool available = true;  // the probe's answer
  bool fail = false;      // show throws

  bool probe() override { return available; }
  void show(const std::string& title, const std::string& msg) override;
  // (title, message) of every toast shown so far.
  std::vector<std::pair<std::string, std::string>> shown() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// Stands in for ending the process: records the status and the thread that asked for it.
class ExitRecorder {
 public:
  std::function<void(int)> end_process();
  std::optional<int> status() const;
  std::thread::id thread() const;

 private:
  mutable std::mutex mu_;
  std::optional<int> status_;
  std::thread::id thread_;
};

// The three quote sources as fakes the test controls; owned by the application once built.
struct FakeSources {
  FakeSource* kr;
  FakeSource* us;
  FakeSource* index;
};
FakeSources install_fake_sources(AppDeps& deps);
// The program's own quote sources, reading every page from `url` (a loopback server).
void install_loopback_sources(AppDeps& deps, const std::string& url);

// A fixture for tests of the application object. Each test gets a fresh data folder with the
// log written into it; the application is destroyed, and the process-wide logger left quiet
// (not gone: windows of later tests log through it), whatever the order the tests run in.
class AppHarness : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // What every application of these tests is built from: the folder's paths, the service
  // server at `server_url`, a recording toast (`toast`), the exit recorder (`exits`) and a tray
  // that is there. The quote sources are the program's own, from the environment.
  AppDeps deps();
  // Builds the application from deps() as `customise` changes them.
  StockTrayApp& make_app(const std::function<void(AppDeps&)>& customise = {});

  void write_config(const std::string& text) const;
  std::string log() const;

  TempDir dir;
  AppPaths paths;
  std::string server_url = "http://127.0.0.1:9";
  RecordingToast* toast = nullptr;  // the application's, when it has the recording one
  ExitRecorder exits;
  std::unique_ptr<StockTrayApp> app;
};

}  // namespace quorvane::test
