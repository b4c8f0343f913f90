#pragma once

#include "app/config.h"
#include "app/paths.h"
#include "app/ui_commands.h"
#include "platform/toast.h"
#include "providers/markets.h"
#include "providers/quote.h"
#include "scheduler/alerts.h"
#include "scheduler/quote_cache.h"
#include "scheduler/refresh.h"
#include "service/service_client.h"
#include "util/clock.h"
#include "util/thread_pool.h"
#include "windows/price_window.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

class QMenu;
class QSystemTrayIcon;
class QWidget;
class QIcon;

namespace quorvane {

// Everything the application object takes from outside: main.cpp hands the real ones, tests
// hand fakes or loopback-backed real ones.
struct AppDeps {
  AppPaths paths;
  std::string server_url;
  std::unique_ptr<QuoteProvider> provider_kr;
  std::unique_ptr<QuoteProvider> provider_us;
  std::unique_ptr<QuoteProvider> provider_index;
  std::unique_ptr<platform::ToastNotifier> toast;
  // Name lookup for a nameless watch item (market, code) -> name; empty when none is wired.
  std::function<std::string(const std::string&, const std::string&)> lookup_name;
  // The upgrade check, run on the worker pool for "CHECK_UPGRADE"; empty when none is wired.
  std::function<void()> check_upgrade;
  // Ends the process at once with the given status, without exit handlers.
  std::function<void(int)> end_process;
  // Trading hours; the real hours test when none is given.
  MarketOpenFn is_market_open;
  // Whether the desktop shows a tray icon now; QSystemTrayIcon's answer when empty.
  std::function<bool()> tray_available;
  // Time and randomness of the scheduler; the real ones when empty.
  std::shared_ptr<Clock> clock;
  std::shared_ptr<RandomSource> random;
};

// A failure that stops start-up; its text is the Korean message the user sees.
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class StockTrayApp {
 public:
  static inline const std::set<std::string> _INDEX_MARKETS{INDEX_MARKETS.begin(),
                                                           INDEX_MARKETS.end()};
  static constexpr int MIN_REFRESH_KR_OPEN = RefreshScheduler::MIN_REFRESH_KR_OPEN;
  static constexpr int MIN_REFRESH_KR_CLOSE = RefreshScheduler::MIN_REFRESH_KR_CLOSE;
  static constexpr int MIN_REFRESH_US_OPEN = RefreshScheduler::MIN_REFRESH_US_OPEN;
  static constexpr int MIN_REFRESH_US_CLOSE = RefreshScheduler::MIN_REFRESH_US_CLOSE;
  static constexpr double TICK_SEC = RefreshScheduler::TICK_SEC;

  // Builds the application: loads and saves the configuration, makes the sources, cache, queue
  // and pool, starts name lookups and makes the tray icon. Needs a QApplication. Throws
  // StartupError when the configuration cannot be written or "tray.ico" cannot be loaded.
  explicit StockTrayApp(AppDeps deps);
  ~StockTrayApp();
  StockTrayApp(const StockTrayApp&) = delete;
  StockTrayApp& operator=(const StockTrayApp&) = delete;

  // Prepares the UI thread, shows the tray icon, arms the start-up timers and runs the event
  // loop. Returns only if the event loop ends without _quit ending the process.
  int run();

  // Arms the start-up timers and the first drain without running the event loop (run uses it;
  // tests drive the loop themselves).
  void start();

  void _quit();
  void _process_tk();
  QMenu* _build_menu();
  void _toggle_price_window();
  void _open_price_window();
  void notify(const std::string& title, const std::string& msg);
  QuoteProvider* get_provider(const std::string& market) const;
  void _worker_loop();
  void _refresh_all();
  void _refresh_one(const WatchItem& item);
  void _maybe_notify(const WatchItem& item, double price, double pct);

  // The UI thread publishes a copy after every change of cfg; other threads read only this.
  ConfigSnapshot config_snapshot() const { return config_cell_.load(); }

  // Fields, in the order construction sets them.
  AppPaths paths;
  AppConfig cfg;
  std::unique_ptr<ServiceClient> service;
  std::unique_ptr<QuoteProvider> provider_kr;
  std::unique_ptr<QuoteProvider> provider_us;
  std::unique_ptr<QuoteProvider> provider_index;
  QuoteCache cache;
  mutable std::mutex cache_lock;
  std::mutex refresh_lock;
  UiCommandQueue tk_queue;
  std::atomic<bool> running{true};
  ThreadPool executor{6};
  QPointer<QWidget> _settings_win;
  QPointer<PriceWindow> _price_win;
  bool price_hidden = false;
  double price_alpha_active = 1.0;
  double price_alpha_idle = 0.65;
  std::map<CacheKey, int> last_bucket;
  std::mutex last_bucket_lock;
  std::optional<Json> server_notice;
  std::unique_ptr<QSystemTrayIcon> icon;
  std::thread worker;

  // run adds these.
  std::unique_ptr<QWidget> tk_root;
  std::unique_ptr<QIcon> window_icon;

 private:
  void dispatch_(const UiCommand& cmd);
  void refresh_menu_();
  void update_watch_name_(const UiCommand& cmd);
  void show_server_notice_(const UiCommand& cmd);
  void publish_config_();
  void start_name_lookup_(const std::string& market, const std::string& code);
  void load_window_icon_();

  std::unique_ptr<platform::ToastNotifier> toast_;
  bool toast_available_ = false;
  std::function<std::string(const std::string&, const std::string&)> lookup_name_;
  std::function<void()> check_upgrade_;
  std::function<void(int)> end_process_;
  std::function<bool()> tray_available_;
  ConfigCell config_cell_;
  bool quitting_ = false;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<RandomSource> random_;
  std::unique_ptr<PriceAlerts> alerts_;
  std::unique_ptr<RefreshScheduler> scheduler_;
};

}  // namespace quorvane
