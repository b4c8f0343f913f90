#pragma once

#include "presentation/palette.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class QTimer;

namespace quorvane {

// The pale yellow strip at the top of the price window that shows the current server notice as
// a marquee: the text enters at the right edge, moves left 2 px every 40 ms and starts again at
// the right once it has left the strip. A close glyph at the right end asks for the notice to
// be dismissed. Height 0 while there is no notice. UI thread only.
//
// The strip takes no mouse press but a left click on the glyph, so every other press (the
// right button above all) goes on to the window as anywhere else in it.
class NoticeBanner : public QWidget {
  Q_OBJECT
 public:
  static constexpr int SHOWN_HEIGHT = 22;
  static constexpr int CENTRE_Y = 11;          // vertical centre of the text and the glyph
  static constexpr int STEP_MS = 40;           // one marquee step
  static constexpr int STEP_PX = 2;            // distance of one step
  static constexpr int START_X_UNSIZED = 200;  // start of the text while the strip has no width
  static constexpr int GLYPH_MARGIN = 6;       // from the glyph's right end to the strip's edge

  explicit NoticeBanner(QWidget* parent = nullptr);

  // Shows `message` from the right edge. A marquee already running carries on with the new
  // text; otherwise the first step runs at once.
  void show_notice(const QString& message);
  // Height 0 and no pending step.
  void hide_notice();
  // One marquee step; arms the next.
  void step();

  bool shown() const { return height() > 0; }
  int scroll_x() const { return scroll_x_; }
  bool animating() const;
  const QString& text() const { return text_; }
  // Where the glyph is drawn, in the strip's coordinates.
  QRect glyph_rect() const;
  QColor glyph_colour() const;
  // The theme's banner colours; the amber of the light theme until set.
  void set_palette(const Palette& palette);
  QColor background_colour() const { return background_; }
  QColor text_colour() const { return text_colour_; }

 signals:
  void dismiss_requested();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void set_glyph_hovered_(bool hovered);

  QFont text_font_;
  QFont glyph_font_;
  QString text_;
  int scroll_x_ = 0;
  bool glyph_hovered_ = false;
  QTimer* timer_ = nullptr;
  QColor background_;
  QColor text_colour_;
  QColor glyph_hover_colour_;
};

}  // namespace quorvane
