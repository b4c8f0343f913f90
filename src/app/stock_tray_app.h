#pragma once

#include "base/config.h"
#include "base/paths.h"
#include "base/ui_commands.h"
#include "gui/dialogs.h"
#include "gui/price_window.h"
#include "gui/settings_window.h"
#include "markets/trading_hours.h"
#include "platform/autostart.h"
#include "platform/toast.h"
#include "presentation/day_line.h"
#include "presentation/day_line_store.h"
#include "providers/quote.h"
#include "providers/sources.h"
#include "scheduler/alerts.h"
#include "scheduler/quote_store.h"
#include "scheduler/refresh.h"
#include "scheduler/target_alerts.h"
#include "service/notices.h"
#include "service/service_client.h"
#include "util/clock.h"
#include "util/thread_pool.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class QIcon;

namespace quorvane {

// Everything the application object takes from outside: main.cpp hands the real ones, tests
// hand fakes or loopback-backed real ones.
using NameLookup = std::function<std::string(const std::string& market, const std::string& code,
                                             QuoteProvider* source)>;

struct AppDeps {
  AppPaths paths;
  std::string server_url;
  // The quote sources (make_sources); a market whose source is missing gets no quotes.
  Sources sources;
  std::unique_ptr<platform::ToastNotifier> toast;
  // The display name of a watch item (market, code), given the quote source of its market
  // (resolve_watch_name); empty when none is wired. A failure or an empty answer names the item
  // by its code.
  NameLookup lookup_name;
  // Searches the Korean ticker list by part of a name: (name, code) pairs in the list's order
  // (the settings window lists the first 50); throws when the list cannot be read. Empty when no
  // list is wired.
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string& keyword)>
      search_kr;
  // The program's entry for starting with the desktop session; null leaves the settings
  // window's box clear and inert.
  std::unique_ptr<platform::Autostart> autostart;
  // The settings window's modal questions and messages; QtDialogs when null.
  std::unique_ptr<Dialogs> dialogs;
  // The upgrade check, run on the worker pool for "CHECK_UPGRADE"; empty when none is wired.
  std::function<void()> check_upgrade;
  // Ends the process at once with the given status, without exit handlers.
  std::function<void(int)> end_process;
  // Trading hours; the real hours test when none is given.
  MarketOpenFn is_market_open;
  // Trading sessions; the shipped calendars' when none is given.
  SessionFn sessions;
  // Whether the desktop shows a tray icon now; QSystemTrayIcon's answer when empty.
  std::function<bool()> tray_available;
  // What the desktop prefers for "시스템 설정"; the platform's answer when empty.
  std::function<DesktopScheme()> desktop_scheme;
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
  static constexpr int MIN_REFRESH_KR_OPEN = RefreshScheduler::MIN_REFRESH_KR_OPEN;
  static constexpr int MIN_REFRESH_KR_CLOSE = RefreshScheduler::MIN_REFRESH_KR_CLOSE;
  static constexpr int MIN_REFRESH_US_OPEN = RefreshScheduler::MIN_REFRESH_US_OPEN;
  static constexpr int MIN_REFRESH_US_CLOSE = RefreshScheduler::MIN_REFRESH_US_CLOSE;
  static constexpr double TICK_SEC = RefreshScheduler::TICK_SEC;

  // Builds the application: loads and saves the configuration, makes the sources, the quote
  // store, queue and pool, starts name lookups and makes the tray icon. Needs a QApplication.
  // Throws StartupError when the configuration cannot be written or "tray.ico" cannot be loaded.
  explicit StockTrayApp(AppDeps deps);
  ~StockTrayApp();
  StockTrayApp(const StockTrayApp&) = delete;
  StockTrayApp& operator=(const StockTrayApp&) = delete;

  // Prepares the UI thread, shows the tray icon, arms the start-up timers and runs the event
  // loop. Returns only if the event loop ends without quit ending the process.
  int run();

  // Arms the start-up timers and the first drain without running the event loop (run uses it;
  // tests drive the loop themselves).
  void start();

  // Starts the notice polls: the first 60 s from now on the worker pool, then every 1800 s after
  // the previous fetch ended, until quit. start() calls it; later calls do nothing.
  void start_notice_polling();

  // Ends the program; safe from any thread (the update check calls it from a worker). Steps that
  // touch widgets are posted to the UI thread when it is called elsewhere, and the process then
  // ends once the tray icon is gone, or after QUIT_ICON_PATIENCE.
  void quit();
  static constexpr std::chrono::milliseconds QUIT_ICON_PATIENCE{2000};
  // Runs the queued commands. The drains keep a 100 ms grid counted from the first one, but a
  // drain is armed only while something is queued: a post to the empty queue or a quit signal
  // arms the drain at the next tick of the grid.
  void drain_ui_commands();
  // Whether a drain is armed (idle: none).
  bool drain_armed() const;
  void toggle_price_window();
  void open_price_window();
  void open_settings();
  void notify(const std::string& title, const std::string& msg);
  // Makes the price window's banner match server_notice: its message scrolling, or hidden.
  void update_notice_banner();
  // The banner's close glyph: no current notice any more, the banner hides.
  void dismiss_notice();
  QuoteProvider* source_for(const std::string& market) const;

  // The UI thread publishes a copy after every change of the configuration; other threads read
  // only this.
  ConfigSnapshot config_snapshot() const { return config_cell_.load(); }

  // The live configuration (UI thread).
  const AppConfig& config() const { return config_; }
  UiCommandQueue& ui_commands() { return ui_commands_; }
  const QuoteStore& quotes() const { return quotes_; }
  ThreadPool& pool() { return pool_; }
  bool running() const { return running_.load(); }
  bool price_hidden() const { return price_hidden_; }
  PriceWindow* price_window() const { return price_window_.data(); }
  SettingsWindow* settings_window() const { return settings_window_.data(); }
  QSystemTrayIcon* tray_icon() const { return tray_icon_.get(); }
  // The hidden window that owns the others; null before start().
  QWidget* root_window() const { return root_window_.get(); }
  QMenu* tray_menu() const { return tray_menu_.get(); }
  const std::optional<Json>& server_notice() const { return server_notice_; }
  // The items' lines of the day ("미니 차트") and their files in the data folder's "history".
  const DayLines& day_lines() const { return day_lines_; }
  const DayLineStore& day_line_store() const { return day_store_; }
  // Whether the lines of the last days have been read back (only once "미니 차트" is on).
  bool day_lines_loaded() const { return day_lines_loaded_.load(); }

 private:
  // The steps of construction, in order.
  void load_config_or_fail_();
  void seed_quote_store_();
  void make_tray_icon_();
  void make_scheduler_(MarketOpenFn market_open, SessionFn sessions);
  // A full refresh on the calling pool thread; the memory its parses freed goes back at its end.
  void refresh_all_();

  void dispatch_(const UiCommand& command);
  void build_tray_menu_();
  void refresh_menu_();
  void update_watch_name_(const WatchNameUpdate& update);
  void show_server_notice_(const Json& notice);
  void publish_config_();
  void save_config_();
  // Looks up the item's name on the worker pool; the result comes back as UPDATE_WATCH_NAME.
  void resolve_name_async(const std::string& market, const std::string& code);
  void load_window_icon_();
  // With "미니 차트" on: reads the lines of the last days back on the pool, once per run.
  void load_day_lines_();
  // A quote written into the store (a pool thread): its point on the item's line, and a save of
  // the lines at most once a minute.
  void take_day_point_(const WatchItem& item, const Quote& quote, double wall_now);

  // Members die in reverse order. The pool is declared after everything its jobs use, so a throw
  // in the constructor (or the destructor) joins the pool before anything a job touches goes.
  AppPaths paths_;
  std::unique_ptr<platform::ToastNotifier> toast_;
  bool toast_available_ = false;
  NameLookup lookup_name_;
  NameSearch search_kr_;
  std::unique_ptr<platform::Autostart> autostart_;
  std::unique_ptr<Dialogs> dialogs_;
  std::function<void()> check_upgrade_;
  std::function<void(int)> end_process_;
  std::function<bool()> tray_available_;
  std::function<DesktopScheme()> desktop_scheme_;
  std::shared_ptr<Clock> clock_;
  MarketOpenFn market_open_;
  SessionFn sessions_;
  std::shared_ptr<RandomSource> random_;

  AppConfig config_;
  ConfigCell config_cell_;
  std::unique_ptr<ServiceClient> service_;
  Sources sources_;
  QuoteStore quotes_;
  UiCommandQueue ui_commands_;
  std::atomic<bool> running_{true};
  std::atomic<bool> quitting_{false};  // set by quit(), which a worker thread may call

  bool price_hidden_ = false;
  double price_alpha_active_ = 1.0;
  std::optional<Json> server_notice_;

  std::unique_ptr<QWidget> root_window_;  // the hidden window that owns the others
  QTimer* drain_timer_ = nullptr;         // single shot, owned by root_window_
  std::optional<std::chrono::steady_clock::time_point> last_drain_;  // grid origin; none yet
  void arm_drain_();
  std::unique_ptr<QIcon> window_icon_;
  std::unique_ptr<QMenu> tray_menu_;
  QAction* toggle_action_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> tray_icon_;
  QPointer<SettingsWindow> settings_window_;
  QPointer<PriceWindow> price_window_;

  std::unique_ptr<PriceAlerts> alerts_;
  std::unique_ptr<TargetAlerts> target_alerts_;
  std::unique_ptr<RefreshScheduler> scheduler_;
  // Fed by the pool's fetches, read by the rows; saved by the pool's jobs.
  DayLines day_lines_;
  DayLineStore day_store_;
  bool day_lines_load_started_ = false;  // UI thread
  std::atomic<bool> day_lines_loaded_{false};
  ThreadPool pool_{6};                           // joins in its destructor
  std::thread scheduler_thread_;                 // made by start(); joined in the destructor
  std::unique_ptr<NoticePoller> notice_poller_;  // its thread is joined in the destructor
};

}  // namespace quorvane
