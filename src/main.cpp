// Quorvane: builds the application object and runs it. Start-up failures are told to the user
// and end the program with a non-zero status.
#include "app/stock_tray_app.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/signals.h"
#include "gui/dialogs.h"
#include "gui/platform/desktop_toast.h"
#include "gui/platform/display.h"
#include "gui/update_ui.h"
#include "net/http_session.h"
#include "platform/autostart.h"
#include "platform/code_signature.h"
#include "platform/env.h"
#include "platform/launcher.h"
#include "platform/memory.h"
#include "platform/time_zones.h"
#include "providers/sources.h"
#include "service/service_client.h"
#include "service/update_check.h"
#include "tickers/ticker_directory.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using namespace quorvane;

void report_startup_failure(const std::string& reason) {
  const std::string text = "Quorvane을 시작할 수 없습니다.\n\n" + reason;
  std::cerr << text << std::endl;
  if (spdlog::default_logger_raw() != nullptr)
    spdlog::critical("APP: start-up failed: {}", reason);
  if (qApp != nullptr && platform::display_visible()) {
    QMessageBox::critical(nullptr, QString::fromUtf8(APP_NAME), QString::fromStdString(text));
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::limit_memory_arenas();
  // From the first moment, SIGTERM (logout) and SIGINT end the program through "QUIT".
  install_quit_signals();
  // A full disk or the file-size limit fails a write; the program logs what it can and goes on.
  ignore_file_size_signal();
  if (!platform::display_available()) {
    std::cerr << "Quorvane을 시작할 수 없습니다: 화면(디스플레이)을 찾을 수 없습니다." << std::endl;
    return 1;
  }
  QApplication qt_app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(APP_NAME);
  QFont::insertSubstitution("Malgun Gothic", "Noto Sans CJK KR");

  AppPaths paths;
  try {
    paths = settle_paths_from_env();
  } catch (const std::exception& e) {
    report_startup_failure(std::string("데이터 폴더를 정할 수 없습니다: ") + e.what());
    return 1;
  }
  try {
    std::filesystem::create_directories(paths.base_dir);
  } catch (const std::exception& e) {
    report_startup_failure("데이터 폴더를 만들 수 없습니다: " + path_text(paths.base_dir) + "\n" +
                           e.what());
    return 1;
  }
  AppDeps deps;
  deps.server_url = settle_server_url(platform::env_text("QUORVANE_SERVER_URL"));
  // Both zones now: without them no refresh could ever tell whether a market is open.
  try {
    platform::time_zones();
  } catch (const std::exception& e) {
    report_startup_failure(std::string("시간대 정보를 불러올 수 없습니다.\n") + e.what());
    return 1;
  }
  try {
    setup_logging(paths.log_path);
  } catch (const std::exception& e) {
    report_startup_failure("로그 파일을 열 수 없습니다: " + path_text(paths.log_path) + "\n" +
                           e.what());
    return 1;
  }
  deps.paths = paths;
  deps.sources = make_sources();
  // The ticker list is read on first use, by a search or a name lookup.
  deps.lookup_name = [](const std::string& market, const std::string& code, QuoteProvider* source) {
    return resolve_watch_name(market, code, kr_tickers(), source);
  };
  deps.search_kr = [](const std::string& keyword) { return kr_tickers().search(keyword, 50); };
  try {
    deps.autostart = platform::make_autostart(platform::executable_path());
  } catch (const std::exception& e) {
    // The settings window's box then stays clear and inert.
    spdlog::warn("APP: autostart unavailable: {}", e.what());
  }
  // The upgrade check's boxes; they belong to the hidden root window. Declared before the
  // application object, which holds the check, so that they outlive it.
  QtDialogs update_dialogs;
  std::unique_ptr<StockTrayApp> app;
  // Probed once while the application object is built; without a notifier toasts are skipped.
  deps.toast = platform::make_desktop_notifier(
      [&app]() -> QSystemTrayIcon* { return app ? app->tray_icon() : nullptr; });
  deps.end_process = [](int status) { std::_Exit(status); };

  UpdateCheckerDeps update;
  update.server_url = deps.server_url;
  update.ui = std::make_shared<QtUpdateUi>(
      update_dialogs, [&app]() -> QWidget* { return app ? app->root_window() : nullptr; },
      [&app] { return app && app->running(); });
  update.exe_path = platform::executable_path();
  update.product = platform::TRAY_PRODUCT;
  update.verify = [](const platform::HeldFile& file, const std::filesystem::path& reference) {
    return platform::verify_release(file, reference);
  };
  update.start_swap = [](const std::filesystem::path& new_path,
                         const std::filesystem::path& exe_path) {
    platform::start_swap(new_path, exe_path);
  };
  update.quit = [&app] { app->quit(); };
  update.extra_ca_file = net_settings().ca_file;
  auto checker = std::make_shared<UpdateChecker>(std::move(update));
  deps.check_upgrade = [checker] { checker->check_for_update(); };

  try {
    app = std::make_unique<StockTrayApp>(std::move(deps));
  } catch (const StartupError& e) {
    report_startup_failure(e.what());
    return 1;
  } catch (const std::exception& e) {
    report_startup_failure(std::string("예기치 않은 오류: ") + e.what());
    return 1;
  }
  return app->run();
}
