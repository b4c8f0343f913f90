#include "gui/notice_banner.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace quorvane {

namespace {

QColor qcolour(const Rgb& c) {
  return QColor(c.r, c.g, c.b);
}
const QString GLYPH = QStringLiteral("✕");

QFont banner_font(bool bold) {
  QFont f(QStringLiteral("Malgun Gothic"));
  f.setPointSize(9);
  f.setBold(bold);
  return f;
}

// The baseline that centres a line of `fm` vertically on `centre_y`.
int baseline_for(const QFontMetrics& fm, int centre_y) {
  return centre_y - fm.height() / 2 + fm.ascent();
}

}  // namespace

NoticeBanner::NoticeBanner(QWidget* parent)
    : QWidget(parent), text_font_(banner_font(false)), glyph_font_(banner_font(true)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // the glyph follows the pointer without a button held
  setFixedHeight(0);
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(STEP_MS);
  timer_->setTimerType(Qt::PreciseTimer);  // an even pace; a coarse timer may fire 5% early
  connect(timer_, &QTimer::timeout, this, [this] { step(); });
  set_palette(palette_for(DEFAULT_THEME));
}

void NoticeBanner::set_palette(const Palette& palette) {
  background_ = qcolour(palette.banner_background);
  text_colour_ = qcolour(palette.banner_text);
  glyph_hover_colour_ = qcolour(palette.banner_glyph_hover);
  update();
}

bool NoticeBanner::animating() const {
  return timer_->isActive();
}

void NoticeBanner::show_notice(const QString& message) {
  setFixedHeight(SHOWN_HEIGHT);
  text_ = QStringLiteral("  ") + message + QStringLiteral("  ");
  scroll_x_ = width() > 0 ? width() : START_X_UNSIZED;
  update();
  // A running marquee simply goes on from the new start: one timer, never two.
  if (!timer_->isActive())
    step();
}

void NoticeBanner::hide_notice() {
  setFixedHeight(0);
  timer_->stop();
  glyph_hovered_ = false;
}

void NoticeBanner::step() {
  try {
    // Measured at every step: the text may have changed since the last one.
    const int text_width = QFontMetrics(text_font_).horizontalAdvance(text_);
    scroll_x_ -= STEP_PX;
    if (scroll_x_ < -text_width)
      scroll_x_ = width();  // the width of now: the marquee follows resizes of the window
    update();
  } catch (...) {
    // Qt reports a failed allocation with an exception; the marquee then just stops.
    timer_->stop();
    return;
  }
  timer_->start();
}

QRect NoticeBanner::glyph_rect() const {
  const QFontMetrics fm(glyph_font_);
  const int w = fm.horizontalAdvance(GLYPH);
  return {width() - GLYPH_MARGIN - w, CENTRE_Y - fm.height() / 2, w, fm.height()};
}

QColor NoticeBanner::glyph_colour() const {
  return glyph_hovered_ ? glyph_hover_colour_ : text_colour_;
}

void NoticeBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  if (!shown())
    return;
  p.setFont(text_font_);
  p.setPen(text_colour_);
  p.drawText(QPoint(scroll_x_, baseline_for(QFontMetrics(text_font_), CENTRE_Y)), text_);
  // The glyph last, so that it stays readable above the passing text.
  const QRect g = glyph_rect();
  p.setFont(glyph_font_);
  p.setPen(glyph_colour());
  p.drawText(QPoint(g.left(), baseline_for(QFontMetrics(glyph_font_), CENTRE_Y)), GLYPH);
}

void NoticeBanner::set_glyph_hovered_(bool hovered) {
  if (glyph_hovered_ == hovered)
    return;
  glyph_hovered_ = hovered;
  update(glyph_rect());
}

void NoticeBanner::mouseMoveEvent(QMouseEvent* e) {
  set_glyph_hovered_(shown() && glyph_rect().contains(e->position().toPoint()));
  QWidget::mouseMoveEvent(e);
}

void NoticeBanner::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && shown() && glyph_rect().contains(e->position().toPoint())) {
    e->accept();
    emit dismiss_requested();
    return;
  }
  // Not ours: the window takes it, a right click there opens the settings.
  QWidget::mousePressEvent(e);
}

void NoticeBanner::leaveEvent(QEvent* e) {
  set_glyph_hovered_(false);
  QWidget::leaveEvent(e);
}

}  // namespace quorvane
