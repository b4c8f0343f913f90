#pragma once

#include <QColor>
#include <QListWidget>
#include <QString>

namespace quorvane {

// A single-selection list of text lines of one fixed height, asking for room for a given number
// of lines, with a vertical scroll bar always shown along its full height.
class ListBox : public QListWidget {
  Q_OBJECT
 public:
  ListBox(int lines, QWidget* parent);

  // The height of one entry, in pixels.
  int line_height() const;
  void add_line(const QString& text, const QColor& colour = QColor());
  // The entry nearest to `y` (viewport coordinates) among the shown ones, as a list box's
  // "nearest" does: the top one above them, the last one below them; -1 when the list is empty.
  int nearest_row(int y) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int lines_;
};

}  // namespace quorvane
