#include "app/stock_tray_app.h"

#include "app/logging.h"
#include "app/signals.h"
#include "providers/markets.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace quorvane {

namespace {

QString qpath(const std::filesystem::path& p) {
  return QString::fromStdString(path_text(p));
}

// Loads an .ico (or any image Qt reads) with every size it holds; throws when nothing loads.
QIcon load_icon_file(const std::filesystem::path& p) {
  const QString file = qpath(p);
  if (!QFileInfo::exists(file))
    throw std::runtime_error("no such file: " + path_text(p));
  QImageReader reader(file);
  QIcon icon;
  do {
    QImage img = reader.read();
    if (img.isNull())
      break;
    icon.addPixmap(QPixmap::fromImage(img));
  } while (reader.jumpToNextImage());
  if (icon.isNull()) {
    throw std::runtime_error("cannot read image " + path_text(p) + ": " +
                             reader.errorString().toStdString());
  }
  return icon;
}

}  // namespace

StockTrayApp::StockTrayApp(AppDeps deps)
    : paths(deps.paths),
      toast_(deps.toast ? std::move(deps.toast) : std::make_unique<platform::NoToastNotifier>()),
      lookup_name_(std::move(deps.lookup_name)),
      check_upgrade_(std::move(deps.check_upgrade)),
      end_process_(std::move(deps.end_process)),
      tray_available_(deps.tray_available
                          ? std::move(deps.tray_available)
                          : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      clock_(deps.clock ? std::move(deps.clock) : std::make_shared<RealClock>()),
      random_(deps.random ? std::move(deps.random) : std::make_shared<RealRandom>()) {
  // The notifier is probed once; its answer holds for the whole run.
  toast_available_ = toast_->probe();
  const auto config_failure = [this](const std::exception& e) {
    return StartupError("설정 파일을 저장할 수 없습니다: " + path_text(paths.config_path) + "\n" +
                        e.what());
  };
  // 1. Configuration.
  try {
    cfg = load_config(paths.config_path);
  } catch (const std::exception& e) {
    throw config_failure(e);
  }
  if (!cfg.watchlist)
    cfg.watchlist.emplace();
  // 2. Service client and the three sources, in this order.
  service = std::make_unique<ServiceClient>(deps.server_url);
  provider_kr = std::move(deps.provider_kr);
  provider_us = std::move(deps.provider_us);
  provider_index = std::move(deps.provider_index);
  // 4. Window and display fields.
  price_alpha_idle = cfg.price_alpha_idle;
  publish_config_();
  // 5. A "loading" entry for every item, and a name lookup for every nameless one.
  for (const WatchItem& item : *cfg.watchlist) {
    {
      std::lock_guard lk(cache_lock);
      cache[{item.market, item.code}] = CacheEntry::loading();
    }
    if (item.name.empty())
      start_name_lookup_(item.market, item.code);
  }
  // 6. Every start rewrites the file in the program's own form.
  try {
    save_config(cfg, paths.config_path);
  } catch (const std::exception& e) {
    throw config_failure(e);
  }
  // 7. The tray icon, not shown yet.
  QIcon tray_image;
  try {
    tray_image = load_icon_file(resource_path("tray.ico"));
  } catch (const std::exception& e) {
    throw StartupError(std::string("트레이 아이콘(tray.ico)을 읽을 수 없습니다.\n") + e.what());
  }
  icon = std::make_unique<QSystemTrayIcon>(tray_image);
  icon->setToolTip(APP_NAME);
  icon->setContextMenu(_build_menu());
  QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // A click on the icon itself runs the menu's default item.
                     if (reason == QSystemTrayIcon::Trigger)
                       tk_queue.post("TOGGLE_PRICE");
                   });
  // 8. The alert check and the refreshes. The scheduler thread is made when it starts; `worker`
  // stays empty until then.
  alerts_ = std::make_unique<PriceAlerts>(
      last_bucket, last_bucket_lock, [this] { return config_snapshot(); }, _INDEX_MARKETS,
      [this](const std::string& title, const std::string& msg) { notify(title, msg); });
  MarketOpenFn market_open = deps.is_market_open;
  if (!market_open) {
    market_open = [](const std::string& market, std::chrono::system_clock::time_point utc_now) {
      return is_market_open(market,
                            std::chrono::time_point_cast<std::chrono::microseconds>(utc_now));
    };
  }
  scheduler_ = std::make_unique<RefreshScheduler>(RefreshContext{
      cache,
      cache_lock,
      refresh_lock,
      tk_queue,
      executor,
      running,
      [this] { return config_snapshot(); },
      [this](const std::string& market) { return get_provider(market); },
      [this](const WatchItem& item, double price, double pct) { _maybe_notify(item, price, pct); },
      std::move(market_open),
      *clock_,
      *random_,
  });
}

StockTrayApp::~StockTrayApp() {
  // The price window reads cfg and the cache: it goes first.
  delete _price_win.data();
  running = false;
  clock_->interrupt();
  // Pool jobs use the scheduler, the alert check and the notifier: they end before those go.
  executor.join();
  if (worker.joinable())
    worker.join();
  if (icon) {
    delete icon->contextMenu();
    icon->hide();
  }
}

void StockTrayApp::publish_config_() {
  config_cell_.publish(cfg);
}

void StockTrayApp::start_name_lookup_(const std::string& market, const std::string& code) {
  if (!lookup_name_)
    return;
  executor.submit([this, market, code] {
    std::string name;
    try {
      name = lookup_name_(market, code);
    } catch (...) {
      name.clear();
    }
    if (name.empty())
      name = code;
    tk_queue.post(UiCommand::update_watch_name(market, code, name));
  });
}

QuoteProvider* StockTrayApp::get_provider(const std::string& market) const {
  switch (quote_source_for(market)) {
    case QuoteSourceKind::us:
      return provider_us.get();
    case QuoteSourceKind::index:
      return provider_index.get();
    case QuoteSourceKind::kr:
      break;
  }
  return provider_kr.get();
}

int StockTrayApp::run() {
  start();
  return QApplication::exec();
}

void StockTrayApp::load_window_icon_() {
  try {
    window_icon = std::make_unique<QIcon>(load_icon_file(resource_path("icon.ico")));
    tk_root->setWindowIcon(*window_icon);
    QApplication::setWindowIcon(*window_icon);
  } catch (...) {
    log_exception("icon load failed: " + exception_message());
  }
}

void StockTrayApp::start() {
  install_quit_signals();
  // 1. The hidden main window that owns the program's other windows.
  tk_root = std::make_unique<QWidget>();
  tk_root->setWindowTitle(APP_NAME);
  tk_root->hide();
  // 2. The window icon.
  load_window_icon_();
  // 3. The tray icon.
  if (!tray_available_()) {
    spdlog::info("APP: no system tray on this desktop; the price window stays reachable");
  }
  icon->show();
  // 4. Start-up timers, all counted from now.
  QTimer::singleShot(100, tk_root.get(), [this] { _process_tk(); });
  QTimer::singleShot(300, tk_root.get(), [this] {
    try {
      _open_price_window();
    } catch (...) {
      log_exception("APP: price window failed: " + exception_message());
    }
  });
  QTimer::singleShot(500, tk_root.get(), [this] { executor.submit([this] { _refresh_all(); }); });
  QTimer::singleShot(800, tk_root.get(), [this] {
    if (running && !worker.joinable())
      worker = std::thread([this] { _worker_loop(); });
  });
}

void StockTrayApp::_worker_loop() {
  scheduler_->_worker_loop();
}

void StockTrayApp::_refresh_all() {
  scheduler_->_refresh_all();
}

void StockTrayApp::_refresh_one(const WatchItem& item) {
  scheduler_->_refresh_one(item);
}

void StockTrayApp::_maybe_notify(const WatchItem& item, double price, double pct) {
  alerts_->_maybe_notify(item, price, pct);
}

void StockTrayApp::_quit() {
  spdlog::info("APP: quitting");
  running = false;
  clock_->interrupt();  // the scheduler's sleep ends now
  quitting_ = true;
  try {
    executor.shutdown_now();
  } catch (...) {
  }
  try {
    if (icon)
      icon->hide();
  } catch (...) {
  }
  try {
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    QWidget* root = tk_root.get();
    if (root != nullptr) {
      QMetaObject::invokeMethod(
          root, [root] { root->hide(); }, Qt::QueuedConnection);
    }
  } catch (...) {
  }
  try {
    if (end_process_)
      end_process_(0);
  } catch (...) {
  }
}

void StockTrayApp::_process_tk() {
  if (take_quit_signal())
    tk_queue.post("QUIT");
  try {
    while (auto cmd = tk_queue.try_pop()) {
      dispatch_(*cmd);
      if (quitting_)
        return;  // the process ends inside "QUIT"; nothing behind it runs
    }
  } catch (...) {
    log_exception("TK: _process_tk error: " + exception_message());
  }
  if (tk_root)
    QTimer::singleShot(100, tk_root.get(), [this] { _process_tk(); });
}

void StockTrayApp::dispatch_(const UiCommand& cmd) {
  const std::string& w = cmd.word;
  if (w == "OPEN_SETTINGS") {
    // The settings window attaches its handler here when it is built.
  } else if (w == "OPEN_PRICE_WINDOW") {
    _open_price_window();
  } else if (w == "TOGGLE_PRICE") {
    _toggle_price_window();
  } else if (w == "REFRESH_MENU") {
    try {
      refresh_menu_();
    } catch (...) {
      // A failed rebuild keeps the old menu; nothing to report.
    }
  } else if (w == "CHECK_UPGRADE") {
    if (check_upgrade_)
      executor.submit(check_upgrade_);
  } else if (w == "QUIT") {
    _quit();
  } else if (w == "UPDATE_WATCH_NAME") {
    update_watch_name_(cmd);
  } else if (w == "SHOW_SERVER_NOTICE") {
    show_server_notice_(cmd);
  }
  // Any other word is dropped.
}

void StockTrayApp::update_watch_name_(const UiCommand& cmd) {
  if (cmd.fields.size() != 3) {
    throw std::invalid_argument("UPDATE_WATCH_NAME takes 3 fields, got " +
                                std::to_string(cmd.fields.size()));
  }
  const std::string& market = cmd.fields[0];
  const std::string& code = cmd.fields[1];
  const std::string& name = cmd.fields[2];
  bool updated = false;
  for (WatchItem& item : *cfg.watchlist) {
    if (item.market == market && item.code == code) {
      if (item.name.empty() || item.name == item.code) {
        item.name = name;
        updated = true;
      }
      break;
    }
  }
  if (!updated)
    return;
  publish_config_();
  save_config(cfg, paths.config_path);
  tk_queue.post("REFRESH_MENU");
}

void StockTrayApp::show_server_notice_(const UiCommand& cmd) {
  server_notice = cmd.notice;
  std::string msg;
  if (cmd.notice.is_object()) {
    auto it = cmd.notice.find("message");
    if (it != cmd.notice.end())
      msg = it->is_string() ? it->get<std::string>() : it->dump();
  }
  notify("공지사항", msg);
  // The banner of the price window shows the current notice once that window exists.
}

void StockTrayApp::notify(const std::string& title, const std::string& msg) {
  if (!toast_available_)
    return;
  toast_->show(title, msg);
}

QMenu* StockTrayApp::_build_menu() {
  auto* menu = new QMenu();
  QAction* toggle = menu->addAction(QString::fromUtf8(price_hidden ? "보이기" : "감추기"));
  QObject::connect(toggle, &QAction::triggered, [this] { tk_queue.post("TOGGLE_PRICE"); });
  menu->setDefaultAction(toggle);
  menu->addSeparator();
  QObject::connect(menu->addAction(QString::fromUtf8("업그레이드 확인")), &QAction::triggered,
                   [this] { tk_queue.post("CHECK_UPGRADE"); });
  QObject::connect(menu->addAction(QString::fromUtf8("설정")), &QAction::triggered,
                   [this] { tk_queue.post("OPEN_SETTINGS"); });
  QObject::connect(menu->addAction(QString::fromUtf8("종료")), &QAction::triggered,
                   [this] { tk_queue.post("QUIT"); });
  return menu;
}

void StockTrayApp::refresh_menu_() {
  QMenu* old = icon->contextMenu();
  if (old != nullptr && old->isVisible()) {
    // Replacing the menu under the user's pointer would close it (rebuilds come about once a
    // second); the menu is rebuilt as soon as it closes instead.
    if (!old->property("rebuild_on_hide").toBool()) {
      old->setProperty("rebuild_on_hide", true);
      QObject::connect(old, &QMenu::aboutToHide, [this] { tk_queue.post("REFRESH_MENU"); });
    }
    return;
  }
  icon->setContextMenu(_build_menu());
  if (old != nullptr)
    old->deleteLater();
}

void StockTrayApp::_open_price_window() {
  if (PriceWindow* win = _price_win.data()) {
    if (price_hidden) {
      price_hidden = false;
      win->show();
    }
    win->bring_forward();
    tk_queue.post("REFRESH_MENU");
    return;
  }
  PriceWindowContext ctx;
  ctx.cfg = &cfg;
  ctx.save_config = [this] {
    publish_config_();
    save_config(cfg, paths.config_path);
  };
  ctx.cache = &cache;
  ctx.cache_lock = &cache_lock;
  ctx.tk_queue = &tk_queue;
  ctx.alpha_idle = [this] { return price_alpha_idle; };
  ctx.alpha_active = price_alpha_active;
  ctx.tray_available = tray_available_;
  auto* win = new PriceWindow(std::move(ctx), tk_root.get());
  _price_win = win;
  win->restore_geometry();
  win->show_first();
  tk_queue.post("REFRESH_MENU");
}

void StockTrayApp::_toggle_price_window() {
  QWidget* win = _price_win.data();
  if (win == nullptr) {
    price_hidden = false;
    tk_queue.post("OPEN_PRICE_WINDOW");
    return;
  }
  if (price_hidden) {
    price_hidden = false;
    win->show();
    try {
      win->raise();
      win->activateWindow();
    } catch (...) {
    }
  } else {
    price_hidden = true;
    win->hide();
  }
  tk_queue.post("REFRESH_MENU");
}

}  // namespace quorvane
