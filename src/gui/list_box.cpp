/*
 * A list widget whose rows and preferred height both derive from line_height(), so that the
 * requested number of lines fits exactly inside the frame.
 */
#include "gui/list_box.h"

#include <QBrush>
#include <QScrollBar>

#include <algorithm>

namespace quorvane {

ListBox::ListBox(int lines, QWidget* parent) : QListWidget(parent), lines_(lines) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  setTextElideMode(Qt::ElideNone);
}

int ListBox::line_height() const {
  return fontMetrics().height() + 2;
}

void ListBox::add_line(const QString& text, const QColor& colour) {
  auto* item = new QListWidgetItem(text, this);
  // The height is fixed when the line is added, so a later font change does not resize existing
  // rows.
  item->setSizeHint(QSize(0, line_height()));
  if (colour.isValid())
    item->setForeground(QBrush(colour));
}

int ListBox::nearest_row(int y) const {
  const int n = count();
  if (n == 0)
    return -1;
  // Rows scrolled off above end at negative positions, so clamping to 0 finds the top visible row.
  // Unscrolled with rows 20 pixels high, y = 45 passes bottoms 19 and 39 and gives row 2.
  const int clamped = std::clamp(y, 0, std::max(0, viewport()->height() - 1));
  for (int row = 0; row < n; ++row) {
    const QRect r = visualItemRect(item(row));
    if (clamped <= r.bottom())
      return row;
  }
  return n - 1;
}

QSize ListBox::sizeHint() const {
  const int frame = 2 * frameWidth();
  return {QListWidget::sizeHint().width(), lines_ * line_height() + frame};
}

// Keeps layouts from squeezing the list below its requested lines.
QSize ListBox::minimumSizeHint() const {
  return {QListWidget::minimumSizeHint().width(), sizeHint().height()};
}

}  // namespace quorvane
