#include "app/stock_tray_app.h"

#include "app/day_line_feed.h"

#include "base/logging.h"
#include "base/resources.h"
#include "base/signals.h"
#include "gui/platform/desktop_scheme.h"
#include "markets/sessions.h"
#include "markets/trading_hours.h"
#include "platform/memory.h"
#include "platform/time_zones.h"
#include "providers/holdings.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <spdlog/spdlog.h>

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>

namespace quorvane {

namespace {

// The store's day: Seoul's date, the later of the two markets' (its old files go by it).
TradingDay seoul_day(double wall_now) {
  return trading_day_at(*platform::time_zones().seoul, wall_now);
}

// The watch list's items, as the lines are keyed. A removed item's line goes, so that the bounded
// lines always have room for the list's.
std::vector<DayLineKey> watched_keys(const AppConfig& config) {
  std::vector<DayLineKey> keys;
  if (config.watchlist) {
    keys.reserve(config.watchlist->size());
    for (const WatchItem& item : *config.watchlist)
      keys.emplace_back(item.market, item.code);
  }
  return keys;
}

QString qpath(const std::filesystem::path& p) {
  return QString::fromStdString(path_text(p));
}

// Loads the .ico resource `rel_path` with every size it holds: the copy built into the program
// when there is one (base/resources.h), else the file at resource_path. Throws when nothing
// loads.
QIcon load_icon_resource(const char* rel_path) {
  QBuffer built_in_bytes;
  QImageReader reader;
  std::string shown = rel_path;
  if (const auto built_in = embedded_resource(rel_path)) {
    built_in_bytes.setData(built_in->data(), static_cast<qsizetype>(built_in->size()));
    built_in_bytes.open(QIODevice::ReadOnly);
    reader.setDevice(&built_in_bytes);
  } else {
    const std::filesystem::path p = resource_path(rel_path);
    shown = path_text(p);
    if (!QFileInfo::exists(qpath(p)))
      throw std::runtime_error("no such file: " + shown);
    reader.setFileName(qpath(p));
  }
  QIcon icon;
  do {
    QImage img = reader.read();
    if (img.isNull())
      break;
    icon.addPixmap(QPixmap::fromImage(img));
  } while (reader.jumpToNextImage());
  if (icon.isNull())
    throw std::runtime_error("cannot read image " + shown + ": " +
                             reader.errorString().toStdString());
  return icon;
}

}  // namespace

StockTrayApp::StockTrayApp(AppDeps deps)
    : paths_(deps.paths),
      toast_(deps.toast ? std::move(deps.toast) : std::make_unique<platform::NoToastNotifier>()),
      lookup_name_(std::move(deps.lookup_name)),
      search_kr_(std::move(deps.search_kr)),
      autostart_(std::move(deps.autostart)),
      dialogs_(deps.dialogs ? std::move(deps.dialogs) : std::make_unique<QtDialogs>()),
      check_upgrade_(std::move(deps.check_upgrade)),
      end_process_(std::move(deps.end_process)),
      tray_available_(deps.tray_available
                          ? std::move(deps.tray_available)
                          : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      desktop_scheme_(deps.desktop_scheme ? std::move(deps.desktop_scheme)
                                          : [] { return platform::desktop_scheme(); }),
      clock_(deps.clock ? std::move(deps.clock) : std::make_shared<RealClock>()),
      random_(deps.random ? std::move(deps.random) : std::make_shared<RealRandom>()),
      day_store_(paths_.base_dir / "history") {
  // The notifier is probed once; its answer holds for the whole run.
  toast_available_ = toast_->probe();
  load_config_or_fail_();
  service_ = std::make_unique<ServiceClient>(deps.server_url);
  sources_ = std::move(deps.sources);
  publish_config_();
  seed_quote_store_();
  // Every start rewrites the file in the program's own form.
  try {
    save_config(config_, paths_.config_path);
  } catch (const std::exception& e) {
    throw StartupError("설정 파일을 저장할 수 없습니다: " + path_text(paths_.config_path) + "\n" +
                       e.what());
  }
  make_tray_icon_();
  make_scheduler_(std::move(deps.is_market_open), std::move(deps.sessions));
  notice_poller_ = std::make_unique<NoticePoller>(
      *service_, *clock_, pool_, running_,
      [this](Json notice) { ui_commands_.post(UiCommand::show_server_notice(std::move(notice))); });
}

StockTrayApp::~StockTrayApp() {
  ui_commands_.set_on_first(nullptr);  // no more wake-ups for a root window about to go
  // The windows read the configuration and the quote store: they go first.
  delete settings_window_.data();
  delete price_window_.data();
  running_ = false;
  clock_->interrupt();
  // Pool jobs use the scheduler, the alert check and the notifier: they end before those go.
  pool_.join();
  if (scheduler_thread_.joinable())
    scheduler_thread_.join();
  // What the last minute added, unless it was never read back (it would replace the files).
  if (day_lines_loaded_) {
    try {
      day_store_.save(day_lines_, seoul_day(clock_->wall_now()));
    } catch (...) {
      // The zones are loaded at start-up already; a failure here costs the last minute alone.
    }
  }
  if (notice_poller_)
    notice_poller_->join();
  if (tray_icon_)
    tray_icon_->hide();
}

void StockTrayApp::load_config_or_fail_() {
  try {
    config_ = load_config(paths_.config_path);
  } catch (const std::exception& e) {
    throw StartupError("설정 파일을 저장할 수 없습니다: " + path_text(paths_.config_path) + "\n" +
                       e.what());
  }
  if (!config_.watchlist)
    config_.watchlist.emplace();
}

void StockTrayApp::seed_quote_store_() {
  // A "loading" entry for every item, and a name lookup for every nameless one.
  for (const WatchItem& item : *config_.watchlist) {
    quotes_.mark_loading({item.market, item.code});
    if (item.name.empty())
      resolve_name_async(item.market, item.code);
  }
}

void StockTrayApp::make_tray_icon_() {
  // Not shown until start().
  QIcon tray_image;
  try {
    tray_image = load_icon_resource("tray.ico");
  } catch (const std::exception& e) {
    throw StartupError(std::string("트레이 아이콘(tray.ico)을 읽을 수 없습니다.\n") + e.what());
  }
  tray_icon_ = std::make_unique<QSystemTrayIcon>(tray_image);
  tray_icon_->setToolTip(APP_NAME);
  build_tray_menu_();
  tray_icon_->setContextMenu(tray_menu_.get());
  QObject::connect(tray_icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // A click on the icon itself runs the menu's default item.
                     if (reason == QSystemTrayIcon::Trigger)
                       ui_commands_.post(UiCommandKind::toggle_price);
                   });
}

void StockTrayApp::make_scheduler_(MarketOpenFn market_open, SessionFn sessions) {
  // The scheduler thread is made when it starts; it stays empty until then.
  alerts_ = std::make_unique<PriceAlerts>(
      [this] { return config_snapshot(); },
      [this](const std::string& title, const std::string& msg) { notify(title, msg); });
  target_alerts_ = std::make_unique<TargetAlerts>(
      [this](const std::string& title, const std::string& msg) { notify(title, msg); });
  if (!market_open) {
    market_open = [](const std::string& market, std::chrono::system_clock::time_point utc_now) {
      return is_market_open(market,
                            std::chrono::time_point_cast<std::chrono::microseconds>(utc_now));
    };
  }
  if (!sessions) {
    sessions = [](const std::string& market, std::chrono::system_clock::time_point utc_now) {
      return session_at(market, utc_now);
    };
  }
  market_open_ = market_open;  // the price rows ask the same hours and sessions
  sessions_ = sessions;
  scheduler_ = std::make_unique<RefreshScheduler>(RefreshContext{
      quotes_,
      ui_commands_,
      pool_,
      running_,
      [this] { return config_snapshot(); },
      [this](const std::string& market) { return source_for(market); },
      [this](const WatchItem& item, double price, double pct) {
        // The two checks are independent: a failing toast of one leaves the other to run.
        std::exception_ptr failed;
        try {
          target_alerts_->check(item, price);
        } catch (...) {
          failed = std::current_exception();
        }
        alerts_->check(item, price, pct);
        if (failed)
          std::rethrow_exception(failed);
      },
      std::move(market_open),
      *clock_,
      *random_,
      std::move(sessions),
      [this](const WatchItem& item, const Quote& quote, double wall_now) {
        take_day_point_(item, quote, wall_now);
      },
  });
}

void StockTrayApp::load_day_lines_() {
  if (day_lines_load_started_ || !config_.mini_chart)
    return;
  day_lines_load_started_ = true;
  pool_.submit([this] {
    try {
      day_store_.load(day_lines_, seoul_day(clock_->wall_now()));
      day_lines_.keep_only(watched_keys(*config_snapshot()));
    } catch (...) {
      log_exception("APP: the day's lines could not be read back: " + exception_message());
    }
    day_lines_loaded_ = true;
    ui_commands_.post(UiCommand::refresh_menu());  // the rows show what was read back
  });
}

void StockTrayApp::take_day_point_(const WatchItem& item, const Quote& quote, double wall_now) {
  try {
    const ConfigSnapshot config = config_snapshot();
    if (!config || !config->mini_chart || item.code == USD_KRW_SYMBOL)
      return;
    const DayLineKey key{item.market, item.code};
    add_to_day_lines(day_lines_, key, quote, sessions_(item.market, to_time_point(wall_now)),
                     wall_now);
    // Until the files are read back a save would replace them with the few points since.
    if (day_lines_loaded_)
      day_store_.save_in(pool_, day_lines_, seoul_day(wall_now), wall_now);
  } catch (...) {
    // The line misses this point; the quote itself is in the store already.
  }
}

void StockTrayApp::refresh_all_() {
  scheduler_->refresh_all([] { platform::release_free_memory(); });
}

void StockTrayApp::publish_config_() {
  config_cell_.publish(config_);
  load_day_lines_();  // "미니 차트" may have been switched on
  if (config_.mini_chart && day_lines_.size() > 0)
    day_lines_.keep_only(watched_keys(config_));
  if (scheduler_)
    scheduler_->wake();  // a new item is fetched now, not when the next one falls due
  if (PriceWindow* win = price_window_.data())
    win->rows()->watchlist_changed();
}

void StockTrayApp::save_config_() {
  publish_config_();
  save_config(config_, paths_.config_path);
}

void StockTrayApp::resolve_name_async(const std::string& market, const std::string& code) {
  if (!lookup_name_)
    return;
  pool_.submit([this, market, code] {
    std::string name;
    try {
      name = lookup_name_(market, code, source_for(market));
    } catch (...) {
      // Silent by design: the item is then named by its code, as when the lookup finds nothing.
    }
    if (name.empty())
      name = code;
    ui_commands_.post(UiCommand::update_watch_name(market, code, name));
  });
}

QuoteProvider* StockTrayApp::source_for(const std::string& market) const {
  return sources_.for_market(market);
}

int StockTrayApp::run() {
  start();
  return QApplication::exec();
}

void StockTrayApp::load_window_icon_() {
  try {
    window_icon_ = std::make_unique<QIcon>(load_icon_resource("icon.ico"));
    root_window_->setWindowIcon(*window_icon_);
    QApplication::setWindowIcon(*window_icon_);
  } catch (...) {
    log_exception("icon load failed: " + exception_message());
  }
}

void StockTrayApp::start() {
  install_quit_signals();
  root_window_ = std::make_unique<QWidget>();
  root_window_->setWindowTitle(APP_NAME);
  root_window_->hide();
  load_window_icon_();
  if (!tray_available_()) {
    spdlog::info("APP: no system tray on this desktop; the price window stays reachable");
  }
  tray_icon_->show();
  // Start-up timers, all counted from now.
  QWidget* root = root_window_.get();
  drain_timer_ = new QTimer(root);
  drain_timer_->setSingleShot(true);
  drain_timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(drain_timer_, &QTimer::timeout, root, [this] { drain_ui_commands(); });
  drain_timer_->start(100);
  // Another thread's first post wakes the UI thread, which arms the drain.
  ui_commands_.set_on_first([this, root] {
    QMetaObject::invokeMethod(
        root, [this] { arm_drain_(); }, Qt::QueuedConnection);
  });
  if (quit_signal_fd() >= 0) {
    auto* notifier = new QSocketNotifier(quit_signal_fd(), QSocketNotifier::Read, root);
    QObject::connect(notifier, &QSocketNotifier::activated, root, [this] {
      clear_quit_signal_fd();
      arm_drain_();
    });
  } else {
    auto* poll = new QTimer(root);
    QObject::connect(poll, &QTimer::timeout, root, [this] {
      if (quit_signal_waiting())
        arm_drain_();
    });
    poll->start(500);
  }
  // The fonts load while the window's timer runs, not after it.
  QTimer::singleShot(0, root, [] { load_row_fonts(); });
  QTimer::singleShot(300, root, [this] {
    try {
      open_price_window();
    } catch (...) {
      log_exception("APP: price window failed: " + exception_message());
    }
  });
  QTimer::singleShot(500, root, [this] { pool_.submit([this] { refresh_all_(); }); });
  QTimer::singleShot(800, root, [this] {
    if (running_ && !scheduler_thread_.joinable())
      scheduler_thread_ = std::thread([this] { scheduler_->run(); });
  });
  start_notice_polling();
}

void StockTrayApp::start_notice_polling() {
  notice_poller_->start();
}

void StockTrayApp::quit() {
  spdlog::info("APP: quitting");
  running_ = false;
  clock_->interrupt();  // the scheduler's sleep ends now
  quitting_ = true;
  pool_.shutdown_now();
  // Set once the UI thread has taken the tray icon away, when that is posted to it.
  std::shared_ptr<std::promise<void>> icon_removed;
  if (QSystemTrayIcon* icon = tray_icon_.get()) {
    if (QThread::currentThread() == icon->thread()) {
      icon->hide();
      spdlog::info("APP: tray icon removed");
    } else {
      icon_removed = std::make_shared<std::promise<void>>();
      QMetaObject::invokeMethod(
          icon,
          [icon, icon_removed] {
            icon->hide();
            icon_removed->set_value();
          },
          Qt::QueuedConnection);
    }
  }
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  if (QWidget* root = root_window_.get()) {
    QMetaObject::invokeMethod(
        root, [root] { root->hide(); }, Qt::QueuedConnection);
  }
  // A process that ends with its icon still shown leaves the icon in the Windows tray until the
  // pointer passes over it. Bounded: a UI thread that is stuck must not keep the process alive.
  if (icon_removed) {
    std::future<void> removed = icon_removed->get_future();
    icon_removed.reset();  // the posted step alone holds it now: dropped unrun, it says so
    bool gone = false;
    if (removed.wait_for(QUIT_ICON_PATIENCE) == std::future_status::ready) {
      try {
        removed.get();
        gone = true;
      } catch (const std::future_error&) {
        // the step was dropped without running: the icon stays
      }
    }
    if (gone)
      spdlog::info("APP: tray icon removed");
    else
      spdlog::warn("APP: tray icon still shown after {} ms; ending all the same",
                   QUIT_ICON_PATIENCE.count());
  }
  if (end_process_)
    end_process_(0);
}

bool StockTrayApp::drain_armed() const {
  return drain_timer_ != nullptr && drain_timer_->isActive();
}

void StockTrayApp::arm_drain_() {
  // Before the first drain, the start-up timer is armed already.
  if (drain_timer_ == nullptr || !last_drain_ || quitting_ || drain_timer_->isActive())
    return;
  using namespace std::chrono;
  constexpr milliseconds period(100);
  const auto since = duration_cast<milliseconds>(steady_clock::now() - *last_drain_);
  const auto ticks = std::max<milliseconds::rep>(1, (since + period - milliseconds(1)) / period);
  drain_timer_->start(std::max(milliseconds(0), ticks * period - since));
}

void StockTrayApp::drain_ui_commands() {
  last_drain_ = std::chrono::steady_clock::now();
  if (take_quit_signal())
    ui_commands_.post(UiCommandKind::quit);
  try {
    while (auto command = ui_commands_.try_pop()) {
      dispatch_(*command);
      if (quitting_)
        return;  // the process ends inside "QUIT"; nothing behind it runs
    }
  } catch (...) {
    log_exception("TK: _process_tk error: " + exception_message());
  }
  // What arrived while the drain ran, or what it left behind after a failure, waits for the
  // next tick; posts from now on arm it themselves.
  if (ui_commands_.size() > 0)
    arm_drain_();
}

void StockTrayApp::dispatch_(const UiCommand& command) {
  switch (command.kind) {
    case UiCommandKind::open_settings:
      open_settings();
      return;
    case UiCommandKind::open_price_window:
      open_price_window();
      return;
    case UiCommandKind::toggle_price:
      toggle_price_window();
      return;
    case UiCommandKind::refresh_menu:
      refresh_menu_();
      if (PriceWindow* win = price_window_.data())
        win->rows()->quotes_changed();  // a quote arrived: the rows need not wait for their beat
      return;
    case UiCommandKind::check_upgrade:
      if (check_upgrade_)
        pool_.submit(check_upgrade_);
      return;
    case UiCommandKind::quit:
      quit();
      return;
    case UiCommandKind::update_watch_name:
      update_watch_name_(std::get<WatchNameUpdate>(command.fields));
      return;
    case UiCommandKind::show_server_notice:
      show_server_notice_(std::get<Json>(command.fields));
      return;
  }
}

void StockTrayApp::open_settings() {
  if (SettingsWindow* win = settings_window_.data()) {
    win->bring_forward();
    return;
  }
  SettingsContext ctx;
  ctx.config = &config_;
  ctx.publish_config = [this] { publish_config_(); };
  ctx.save_config = [this] { save_config_(); };
  ctx.quotes = &quotes_;
  ctx.ui_commands = &ui_commands_;
  ctx.refresh_all = [this] { pool_.submit([this] { refresh_all_(); }); };
  ctx.resolve_name = [this](const std::string& market, const std::string& code) {
    resolve_name_async(market, code);
  };
  ctx.search_kr = search_kr_;
  ctx.dialogs = dialogs_.get();
  ctx.autostart = autostart_.get();
  ctx.set_idle_opacity = [this](double alpha) {
    if (PriceWindow* price = price_window_.data())
      price->setWindowOpacity(alpha);
  };
  ctx.look_changed = [this] {
    if (PriceWindow* price = price_window_.data())
      price->apply_look();
  };
  ctx.holdings_changed = [this] {
    if (PriceWindow* price = price_window_.data())
      price->rows()->holdings_changed();
  };
  auto* win = new SettingsWindow(std::move(ctx), root_window_.get());
  if (window_icon_)
    win->setWindowIcon(*window_icon_);
  settings_window_ = win;
  win->place();
  win->show_first();
}

void StockTrayApp::update_watch_name_(const WatchNameUpdate& update) {
  bool updated = false;
  for (WatchItem& item : *config_.watchlist) {
    if (item.market == update.market && item.code == update.code) {
      if (item.name.empty() || item.name == item.code) {
        item.name = update.name;
        updated = true;
      }
      break;
    }
  }
  if (!updated)
    return;
  save_config_();
  ui_commands_.post(UiCommandKind::refresh_menu);
}

void StockTrayApp::show_server_notice_(const Json& notice) {
  server_notice_ = notice;
  notify("공지사항", notice_message(notice));
  update_notice_banner();  // not reached when the toast fails: the banner stays as it was
}

void StockTrayApp::notify(const std::string& title, const std::string& msg) {
  if (!toast_available_)
    return;
  toast_->show(title, msg);
}

namespace {

const char* toggle_label(bool price_hidden) {
  return price_hidden ? "보이기" : "감추기";
}

}  // namespace

void StockTrayApp::build_tray_menu_() {
  tray_menu_ = std::make_unique<QMenu>();
  QMenu* menu = tray_menu_.get();
  toggle_action_ = menu->addAction(QString::fromUtf8(toggle_label(price_hidden_)));
  QObject::connect(toggle_action_, &QAction::triggered,
                   [this] { ui_commands_.post(UiCommandKind::toggle_price); });
  menu->setDefaultAction(toggle_action_);
  menu->addSeparator();
  QObject::connect(menu->addAction(QString::fromUtf8("업그레이드 확인")), &QAction::triggered,
                   [this] { ui_commands_.post(UiCommandKind::check_upgrade); });
  QObject::connect(menu->addAction(QString::fromUtf8("설정")), &QAction::triggered,
                   [this] { ui_commands_.post(UiCommandKind::open_settings); });
  QObject::connect(menu->addAction(QString::fromUtf8("종료")), &QAction::triggered,
                   [this] { ui_commands_.post(UiCommandKind::quit); });
}

void StockTrayApp::refresh_menu_() {
  // One menu serves the whole run; only the first entry's label follows the window. Replacing
  // the menu would close it under the user's pointer, and on a StatusNotifier tray, where the
  // menu is exported over D-Bus, Qt cannot even tell that it is open.
  const QString label = QString::fromUtf8(toggle_label(price_hidden_));
  if (toggle_action_->text() != label)
    toggle_action_->setText(label);
}

void StockTrayApp::open_price_window() {
  if (PriceWindow* win = price_window_.data()) {
    if (price_hidden_) {
      price_hidden_ = false;
      win->show();
    }
    win->bring_forward();
    ui_commands_.post(UiCommandKind::refresh_menu);
    return;
  }
  PriceWindowContext ctx;
  ctx.config = &config_;
  ctx.save_config = [this] { save_config_(); };
  ctx.quotes = &quotes_;
  ctx.ui_commands = &ui_commands_;
  ctx.alpha_active = price_alpha_active_;
  ctx.tray_available = tray_available_;
  ctx.wall_now = [clock = clock_] { return clock->wall_now(); };
  ctx.is_market_open = market_open_;
  ctx.desktop_scheme = desktop_scheme_;
  ctx.session_of = sessions_;
  ctx.day_line = [this](const std::string& market,
                        const std::string& code) -> std::optional<ChartLine> {
    const std::shared_ptr<const DayLine> line = day_lines_.line({market, code});
    return line ? chart_line_of(*line, market) : std::nullopt;
  };
  ctx.day_lines_version = [this] { return day_lines_.version(); };
  ctx.host_hold = [this](const std::string& market) -> std::optional<HostHold> {
    const QuoteProvider* source = source_for(market);
    return source != nullptr ? source->host_hold() : std::nullopt;
  };
  auto* win = new PriceWindow(std::move(ctx), root_window_.get());
  price_window_ = win;
  QObject::connect(win->notice_strip(), &NoticeBanner::dismiss_requested, win,
                   [this] { dismiss_notice(); });
  win->restore_geometry();
  win->show_first();
  update_notice_banner();  // a notice that came before the window
  ui_commands_.post(UiCommandKind::refresh_menu);
}

void StockTrayApp::toggle_price_window() {
  QWidget* win = price_window_.data();
  if (win == nullptr) {
    price_hidden_ = false;
    ui_commands_.post(UiCommandKind::open_price_window);
    return;
  }
  if (price_hidden_) {
    price_hidden_ = false;
    win->show();
    win->raise();
    win->activateWindow();
  } else {
    price_hidden_ = true;
    win->hide();
  }
  ui_commands_.post(UiCommandKind::refresh_menu);
}

void StockTrayApp::update_notice_banner() {
  PriceWindow* win = price_window_.data();
  if (win == nullptr)
    return;
  NoticeBanner* banner = win->notice_strip();
  if (!server_notice_ || !config_conv::truth(*server_notice_)) {
    banner->hide_notice();
    return;
  }
  banner->show_notice(QString::fromStdString(notice_message(*server_notice_)));
}

void StockTrayApp::dismiss_notice() {
  server_notice_.reset();
  update_notice_banner();
}

}  // namespace quorvane
