#pragma once

#include "presentation/columns.h"
#include "presentation/palette.h"

#include <QColor>
#include <QFont>
#include <QPolygonF>
#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class QGridLayout;
class QPainter;

namespace quorvane {

// The widths of the columns in `available` pixels: each column first gets what its contents
// need, and only the width beyond the sum of the needs is shared by the weights, whole pixels
// that add up to `available`. Less than the needs leaves every column at its need. Without
// `weights`, the first needs.size() of COLUMN_STRETCH.
std::vector<int> column_widths(const std::vector<int>& needs, int available,
                               std::vector<int> weights = {});

// One row's price line of the day for the mini chart cell. `at` of the points and the session's
// start and end are on one scale (minutes of the day or epoch seconds); points in time order.
struct ChartLine {
  struct Point {
    double at = 0;
    double price = 0;
  };
  std::vector<Point> points;
  double prev_close = 0;
  double session_start = 0;
  double session_end = 0;
};

// The rows' regular and bold fonts, at `points` ("글자 크기").
QFont row_font(bool bold, int points = DEFAULT_TEXT_POINT_SIZE);

// The mini chart cell: its width with its side space, which it never grows beyond.
inline constexpr int CHART_CELL_WIDTH = 52;

class PriceTableHeader;

// The price rows and their header as one painted table: no widget per cell. Cells are addressed
// by row and RowColumn; on screen, and to the accessibility bus (a table whose cells carry their
// texts, the header cells as column headers), the columns run left to right as shown, the mini
// chart cell after the percent while it is switched on. UI thread only.
class PriceTable : public QWidget {
  Q_OBJECT
 public:
  // `header_parent` holds the header row, which lives outside the scrolled rows.
  PriceTable(const std::array<QString, MAX_COLUMNS>& titles, QWidget* header_parent,
             QWidget* parent);
  ~PriceTable() override;

  QWidget* header() const;

  // Every row starts with its name in its name cell, "-" in the value cells and "" in the
  // "평가손익" cell, all in the default text colour.
  void set_rows(const std::vector<QString>& names);
  std::size_t row_count() const { return rows_.size(); }
  void set_text(std::size_t row, RowColumn column, const QString& text);
  void set_colour(std::size_t row, RowColumn column, const QColor& colour);
  void set_tooltip(std::size_t row, const QString& tip);
  // A small gray word after a row's name (its market's session: "애프터", "휴장"); empty: none.
  // Screen readers read it with the name.
  void set_suffix(std::size_t row, const QString& suffix);
  QString suffix(std::size_t row) const;
  void set_pnl_shown(bool shown);
  bool pnl_shown() const { return pnl_shown_; }

  // The mini chart cell. While it is off no day line is kept and the table has no extra column.
  void set_chart_shown(bool shown);
  bool chart_shown() const { return chart_shown_; }
  // Ignored while the chart is off. The cell keeps the line's shape at its own resolution (the
  // first, lowest, highest and last point of each pixel column), not every point.
  void set_day_line(std::size_t row, const std::optional<ChartLine>& line);
  // The line's colours above and below the previous close, and the level's.
  void set_chart_colours(const QColor& rise, const QColor& fall, const QColor& level);
  // The titles' and the separator's colours and the text size of the header and the rows:
  // every cell measured anew. The light theme's colours at 9 pt until set.
  void set_look(const QColor& title, const QColor& separator, int point_size);

  QString text(std::size_t row, RowColumn column) const;
  QColor colour(std::size_t row, RowColumn column) const;
  QString tooltip(std::size_t row) const;
  QColor default_colour() const;
  const QFont& font_of_rows() const { return font_; }
  const QFont& title_font() const { return bold_font_; }
  const QColor& title_colour() const { return title_colour_; }

  // The columns as shown, left to right; the chart's is CHART_SLOT.
  static constexpr std::size_t CHART_SLOT = MAX_COLUMNS;
  const std::vector<std::size_t>& shown_order() const { return slots_; }
  std::size_t shown_columns() const { return slots_.size(); }
  QString title(std::size_t slot_index) const;
  QString slot_text(std::size_t row, std::size_t slot_index) const;
  // The cell of a row (in this widget) and of the header (in the header widget), by the
  // shown column's index.
  QRect cell_rect(std::size_t row, std::size_t slot_index) const;
  QRect title_rect(std::size_t slot_index) const;
  // What each shown column's contents need, the title included, and its width in the rows.
  std::vector<int> column_needs() const;
  std::vector<int> row_column_widths() const;
  // The header's widths by RowColumn, taken from the rows whenever there are rows; kept while
  // there are none.
  const std::array<int, MAX_COLUMNS>& header_widths() const;
  // The row under a point of this widget, if any.
  std::optional<std::size_t> row_at(QPoint p) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void row_activated(int row);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  friend class PriceTableHeader;
  struct Cell {
    QString text;
    QColor colour;
    int flags = 0;   // alignment and direction, as a label of that text draws it
    QSize need;      // the text's size with the cell's side space (and the suffix's)
    QString suffix;  // name cells only
  };
  struct Row {
    std::array<Cell, MAX_COLUMNS> cells;
    QString tip;
    int top = 0;
    int height = 0;
  };
  void measure_(Cell& cell, bool right, bool bold) const;
  void rebuild_slots_();
  void structure_changed_();
  void contents_changed_();
  // Lays out the columns of the rows and of the header for the current widths.
  void ensure_layout_() const;
  void paint_header_(QPainter& p, const QRect& area) const;
  // A day line as the chart cell keeps it: at most two points for each of its pixel columns,
  // x as the part of the session gone (0 to 1), y the price.
  struct CellLine {
    std::vector<QPointF> points;
    double prev_close = 0;
    double low = 0;
    double high = 0;
    double last = 0;
  };
  static std::optional<CellLine> cell_line_(const ChartLine& line);
  void paint_line_(QPainter& p, const QRect& cell, const CellLine& line) const;
  void notify_text_(std::size_t row, std::size_t slot_index) const;

  PriceTableHeader* header_;
  QFont font_;
  QFont bold_font_;
  QFont suffix_font_;
  std::array<Cell, MAX_COLUMNS> titles_;
  std::vector<Row> rows_;
  std::vector<std::optional<CellLine>> lines_;  // only while the chart is on
  mutable QPolygonF scratch_;                   // the line in the cell's pixels, while painting
  std::vector<std::size_t> slots_;
  bool pnl_shown_ = false;
  bool chart_shown_ = false;
  QColor rise_colour_{"#c00000"};
  QColor fall_colour_{"#0040c0"};
  QColor level_colour_{"#cccccc"};
  QColor title_colour_{"#888888"};
  QColor separator_colour_{"#dddddd"};
  int rows_height_ = 0;
  int title_height_ = 0;

  // The laid-out geometry, recomputed when the widths or the contents change.
  mutable bool layout_dirty_ = true;
  mutable int laid_out_width_ = -1;
  mutable int laid_out_header_width_ = -1;
  mutable std::vector<int> column_x_, column_w_;
  mutable std::vector<int> header_x_, header_w_;
  mutable std::array<int, MAX_COLUMNS> header_widths_{};
  mutable int chart_header_width_ = 0;
  // Qt's own grid arithmetic, so that the columns stand exactly where a grid of cells put them.
  mutable std::unique_ptr<QGridLayout> rows_grid_;
  mutable std::unique_ptr<QGridLayout> header_grid_;
};

// The header row of a PriceTable: painted by the table, from its titles and widths.
class PriceTableHeader : public QWidget {
  Q_OBJECT
 public:
  PriceTableHeader(const PriceTable* table, QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  const PriceTable* table_;
};

}  // namespace quorvane
