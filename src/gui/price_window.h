#pragma once

#include "base/config.h"
#include "base/ui_commands.h"
#include "gui/notice_banner.h"
#include "gui/price_rows.h"

#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class QTimer;

namespace quorvane {

// What the price window takes from the program. All of it is used on the UI thread only.
struct PriceWindowContext {
  // The live configuration: watch list, stored geometry, idle opacity (read anew at every pointer
  // exit), theme and text size.
  AppConfig* config = nullptr;
  // Writes the configuration after the window changed its geometry; throws when it cannot.
  std::function<void()> save_config;
  const QuoteStore* quotes = nullptr;
  UiCommandQueue* ui_commands = nullptr;
  double alpha_active = 1.0;
  // Whether a tray icon can bring the window back; without one the close box minimises.
  std::function<bool()> tray_available;
  // Handed to the rows: wall time and trading hours (stale names), the page opener, the holds
  // on the sources' hosts.
  std::function<double()> wall_now;
  MarketOpenFn is_market_open;
  OpenUrlFn open_url;
  HostHoldFn host_hold;
  // The markets' sessions, for the word beside a name and the tooltip's line about it.
  SessionFn session_of;
  // What the desktop prefers, asked whenever "시스템 설정" is applied; unknown when empty.
  std::function<DesktopScheme()> desktop_scheme;
  // Handed to the rows: the items' lines of the day for "미니 차트".
  DayLineFn day_line;
  std::function<std::uint64_t()> day_lines_version;
};

// The scrollable body: its rows container is exactly as wide as the visible area and as high
// as its rows need; there is no visible scroll bar.
class PriceBody : public QScrollArea {
  Q_OBJECT
 public:
  explicit PriceBody(QWidget* parent);
  QWidget* rows_container() const { return rows_; }
  QSize sizeHint() const override;
  // Scrolls by whole units of a tenth of the visible height; negative steps go toward the top.
  void scroll_units(int steps);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit_rows_();
  QWidget* rows_;
};

class PriceWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int SAVE_DEBOUNCE_MS = 300;
  static constexpr int RESHOW_TOPMOST_MS = 50;
  static constexpr int CREATE_TOPMOST_MS = 200;

  // Builds the window with its containers and rows and runs the first repaint; not shown yet.
  PriceWindow(PriceWindowContext ctx, QWidget* parent);
  ~PriceWindow() override;

  // Creation's last steps: restore the geometry, show, raise, on top for 200 ms.
  void restore_geometry();
  void show_first();
  // Re-show: raise, on top for 50 ms, keyboard focus.
  void bring_forward();
  // Paints the window in the configuration's theme and text size: at creation, and at once
  // after either changed.
  void apply_look();
  const Palette& theme_palette() const { return rows_->theme_palette(); }

  void save_geometry_debounced();
  void save_geometry_now();

  // Hover, as the pointer handlers see it; `global` is the pointer's screen position.
  void pointer_entered();
  void pointer_left(QPoint global);

  bool is_on_top() const { return on_top_; }
  bool save_pending() const;
  PriceRows* rows() const { return rows_; }
  PriceBody* body() const { return body_; }
  NoticeBanner* notice_strip() const { return strip_; }
  QWidget* header_row() const { return header_; }
  // The strip under the body with the holdings' totals; hidden while nothing is held.
  QWidget* footer() const { return footer_; }

  // The clamping rules of restore and save: the area of the screen that holds `pos` (the
  // nearest screen when none does).
  static QRect screen_area_for(QPoint pos);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void set_on_top_(bool on);
  // Text larger than the default keeps the window at least as wide as its columns' texts; at
  // the default size it may be squeezed below them, as it always could.
  void fit_minimum_width_();
  void on_top_for_(int ms);

  PriceWindowContext ctx_;
  NoticeBanner* strip_ = nullptr;
  QWidget* header_ = nullptr;
  PriceBody* body_ = nullptr;
  QWidget* footer_ = nullptr;
  PriceRows* rows_ = nullptr;
  QTimer* save_timer_ = nullptr;
  bool on_top_ = false;
};

}  // namespace quorvane
