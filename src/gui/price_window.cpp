#include "gui/price_window.h"

#include "base/logging.h"
#include "gui/platform/always_on_top.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace quorvane {

namespace {

void paint_white(QWidget* w) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, QColor("white"));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

void paint_background(QWidget* w, const Rgb& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, QColor(c.r, c.g, c.b));
  w->setPalette(pal);
}

int floor_half(int v) {
  return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

bool within(const QObject* obj, const QWidget* win) {
  for (const QObject* o = obj; o != nullptr; o = o->parent()) {
    if (o == win)
      return true;
  }
  return false;
}

}  // namespace

// ---- body ---------------------------------------------------------------------------------

PriceBody::PriceBody(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  paint_white(viewport());
  rows_ = new QWidget;
  paint_white(rows_);
  setWidget(rows_);  // also watches rows_ for its resizes
}

QSize PriceBody::sizeHint() const {
  // 10 cm by 7 cm on the screen (378 by 265 pixels at 96 dots per inch).
  return {static_cast<int>(std::lround(logicalDpiX() * 10 / 2.54)),
          static_cast<int>(std::lround(logicalDpiY() * 7 / 2.54))};
}

void PriceBody::fit_rows_() {
  const QSize want(viewport()->width(), rows_->sizeHint().height());
  if (rows_->size() != want)
    rows_->resize(want);
}

void PriceBody::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  fit_rows_();
}

bool PriceBody::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rows_ && event->type() == QEvent::LayoutRequest)
    fit_rows_();
  return QScrollArea::eventFilter(watched, event);
}

void PriceBody::scroll_units(int steps) {
  if (steps == 0)
    return;
  const int unit = std::max(1, viewport()->height() / 10);
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() + steps * unit);  // the bar keeps the view within the rows
}

// ---- window -------------------------------------------------------------------------------

PriceWindow::PriceWindow(PriceWindowContext ctx, QWidget* parent)
    : QWidget(parent, Qt::Window), ctx_(std::move(ctx)) {
  setWindowTitle(QStringLiteral("Quorvane"));
  // The rows' tooltips show on hover also while another window has the focus, as it usually has.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  paint_white(this);
  setWindowOpacity(ctx_.config->price_alpha_idle);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Any stored size is honoured, also one below what the contents ask for.
  column->setSizeConstraint(QLayout::SetNoConstraint);

  strip_ = new NoticeBanner(this);  // height 0 until a notice is shown
  header_ = new QWidget(this);
  paint_white(header_);
  body_ = new PriceBody(this);
  footer_ = new QWidget(this);
  paint_white(footer_);
  column->addWidget(strip_);
  column->addWidget(header_);
  column->addWidget(body_, 1);
  column->addWidget(footer_);

  rows_ = new PriceRows(
      PriceRowsContext{
          [this]() -> const std::vector<WatchItem>& { return *ctx_.config->watchlist; },
          ctx_.quotes, ctx_.wall_now, ctx_.is_market_open, ctx_.open_url, ctx_.host_hold,
          ctx_.session_of, ctx_.day_line, ctx_.day_lines_version},
      header_, body_->rows_container(), footer_, this);

  // Queued: the rows measure while the window lays itself out.
  connect(
      rows_, &PriceRows::content_width_changed, this, [this] { fit_minimum_width_(); },
      Qt::QueuedConnection);

  save_timer_ = new QTimer(this);
  save_timer_->setSingleShot(true);
  save_timer_->setInterval(SAVE_DEBOUNCE_MS);
  connect(save_timer_, &QTimer::timeout, this, [this] { save_geometry_now(); });

  // One wheel handler for the whole program: any window's wheel scrolls this body.
  qApp->installEventFilter(this);

  rows_->rebuild_rows();
  apply_look();
  rows_->refresh_rows();
}

void PriceWindow::apply_look() {
  const DesktopScheme desktop = ctx_.config->theme == Theme::system && ctx_.desktop_scheme
                                    ? ctx_.desktop_scheme()
                                    : DesktopScheme::unknown;
  const Palette& palette = palette_for(ctx_.config->theme, desktop);
  rows_->set_chart_shown(ctx_.config->mini_chart);
  if (palette == rows_->theme_palette() && ctx_.config->text_point_size == rows_->point_size())
    return;  // the window as it is: nothing repainted, also nothing at creation in the default
  for (QWidget* w :
       {static_cast<QWidget*>(this), header_, footer_, body_->viewport(), body_->rows_container()})
    paint_background(w, palette.background);
  strip_->set_palette(palette);
  rows_->set_look(palette, ctx_.config->text_point_size);
  fit_minimum_width_();
}

void PriceWindow::fit_minimum_width_() {
  // At the default size without the chart the window keeps the width it always had; larger text
  // or the chart's extra cell would squeeze the names below it.
  const bool wider = rows_->point_size() > DEFAULT_TEXT_POINT_SIZE || rows_->table()->chart_shown();
  const int want = wider ? rows_->content_width() : 0;
  if (minimumWidth() != want)
    setMinimumWidth(want);
}

PriceWindow::~PriceWindow() {
  qApp->removeEventFilter(this);
}

QRect PriceWindow::screen_area_for(QPoint pos) {
  QScreen* best = QGuiApplication::screenAt(pos);
  if (best == nullptr) {
    long long best_d = std::numeric_limits<long long>::max();
    for (QScreen* s : QGuiApplication::screens()) {
      const QRect g = s->geometry();
      const long long dx = std::max({0, g.left() - pos.x(), pos.x() - g.right()});
      const long long dy = std::max({0, g.top() - pos.y(), pos.y() - g.bottom()});
      if (dx * dx + dy * dy < best_d) {
        best_d = dx * dx + dy * dy;
        best = s;
      }
    }
  }
  if (best == nullptr)
    best = QGuiApplication::primaryScreen();
  return best != nullptr ? best->availableGeometry() : QRect();
}

namespace {

// Pulls the top-left corner onto the area where the window fits; where it does not, the window
// starts at the area's left or top edge.
QPoint clamp_into(QPoint p, QSize inner, const QRect& area) {
  const int x = std::max(area.left(), std::min(p.x(), area.left() + area.width() - inner.width()));
  const int y = std::max(area.top(), std::min(p.y(), area.top() + area.height() - inner.height()));
  return {x, y};
}

}  // namespace

void PriceWindow::restore_geometry() {
  if (const std::optional<WindowSize> size = ctx_.config->price_window.size())
    resize(std::max(1, size->width), std::max(1, size->height));
  else
    resize(sizeHint());
  if (layout() != nullptr)
    layout()->activate();
  const QSize inner = size();
  QPoint target;
  if (const std::optional<WindowPosition> pos = ctx_.config->price_window.position()) {
    const QPoint stored(pos->x, pos->y);
    target = clamp_into(stored, inner, screen_area_for(stored));
  } else {
    // Centred on the primary screen, not clamped: a window larger than the screen starts
    // above or left of it.
    QScreen* s = QGuiApplication::primaryScreen();
    const QRect area = s != nullptr ? s->availableGeometry() : QRect();
    target = {area.left() + floor_half(area.width() - inner.width()),
              area.top() + floor_half(area.height() - inner.height())};
  }
  move(target);
}

void PriceWindow::show_first() {
  show();
  // Again, now that the native window exists: a level set before is kept in steps of 1/255.
  setWindowOpacity(ctx_.config->price_alpha_idle);
  raise();
  on_top_for_(CREATE_TOPMOST_MS);
}

void PriceWindow::bring_forward() {
  raise();
  on_top_for_(RESHOW_TOPMOST_MS);
  activateWindow();
}

void PriceWindow::set_on_top_(bool on) {
  on_top_ = on;
  // False where the desktop cannot keep a window on top (offscreen): the window just stacks as
  // usual then.
  platform::set_always_on_top(this, on);
}

void PriceWindow::on_top_for_(int ms) {
  set_on_top_(true);
  QTimer::singleShot(ms, this, [this] { set_on_top_(false); });
}

void PriceWindow::save_geometry_debounced() {
  save_timer_->start();  // restarts a pending timer
}

bool PriceWindow::save_pending() const {
  return save_timer_->isActive();
}

void PriceWindow::save_geometry_now() {
  try {
    const QSize inner = size();
    const QPoint p = clamp_into(pos(), inner, screen_area_for(pos()));
    ctx_.config->price_window.store({p.x(), p.y()}, {inner.width(), inner.height()});
    ctx_.save_config();
  } catch (...) {
    log_exception("price window: saving the position failed: " + exception_message());
  }
}

void PriceWindow::pointer_entered() {
  set_on_top_(true);
  setWindowOpacity(ctx_.alpha_active);
  raise();
}

void PriceWindow::pointer_left(QPoint global) {
  const QRect inner(mapToGlobal(QPoint(0, 0)), size());
  if (inner.contains(global))
    return;  // only moved between parts of the window
  set_on_top_(false);
  setWindowOpacity(ctx_.config->price_alpha_idle);
}

void PriceWindow::enterEvent(QEnterEvent* e) {
  pointer_entered();
  QWidget::enterEvent(e);
}

void PriceWindow::leaveEvent(QEvent* e) {
  pointer_left(QCursor::pos());
  QWidget::leaveEvent(e);
}

void PriceWindow::mousePressEvent(QMouseEvent* e) {
  // Presses that no part of the window took arrive here: a right click anywhere opens the
  // settings.
  if (e->button() == Qt::RightButton) {
    ctx_.ui_commands->post(UiCommandKind::open_settings);
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void PriceWindow::closeEvent(QCloseEvent* e) {
  // The window lives as long as the program; the close box only takes it off the screen.
  e->ignore();
  if (!ctx_.tray_available || ctx_.tray_available())
    hide();
  else
    showMinimized();  // no tray icon could bring a hidden window back
}

void PriceWindow::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  save_geometry_debounced();
}

void PriceWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  save_geometry_debounced();
}

bool PriceWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel)
    return QWidget::eventFilter(watched, event);
  // Every wheel event reaches the program once at a native window, whichever window it is,
  // before that window hands it to its widgets (and they to their parents): scroll there.
  if (watched->isWindowType()) {
    const auto* we = static_cast<const QWheelEvent*>(event);
    body_->scroll_units(-we->angleDelta().y() / 120);
    return false;
  }
  // Inside this window the body must not scroll a second time on its own.
  return watched->isWidgetType() && within(watched, this);
}

}  // namespace quorvane
