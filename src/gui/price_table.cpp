/*
 * Draws a price table as one widget, with its titles in a separate header widget that reads the
 * same column state. Setters store text, measure it into each cell's needed size and, when a size
 * changed, restack the rows and mark the layout stale. Painting, hit testing and the header's size
 * hint read geometry through a lazy layout step, which fits the rows' columns first and then the
 * header's. A list of shown slots maps screen positions to data columns, so it must be rebuilt
 * before the rows are restacked. Screen readers get cell objects made on request, numbered by
 * shown position and thrown away whenever rows or slots change.
 */
#include "gui/price_table.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHelpEvent>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

namespace quorvane {

namespace {

// Side space of every cell; the titles also have some above and below.
constexpr int CELL_SIDE = 6;
constexpr int TITLE_ABOVE = 4;
constexpr int TITLE_BELOW = 1;
constexpr int CHART_ABOVE_BELOW = 2;
// The word after a name: smaller, in the titles' colour, a little apart.
constexpr double SUFFIX_SCALE = 0.85;
constexpr int SUFFIX_GAP = 4;

// A grid column as a label with an ignored width is one: no width of its own, never empty.
class ColumnItem : public QLayoutItem {
 public:
  QSize sizeHint() const override { return {0, 0}; }
  QSize minimumSize() const override { return {0, 0}; }
  // With no upper limit here, only the minimum widths and stretches set on the grid decide a
  // column's width.
  QSize maximumSize() const override { return {QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX}; }
  Qt::Orientations expandingDirections() const override { return {}; }
  void setGeometry(const QRect& r) override { rect_ = r; }
  QRect geometry() const override { return rect_; }
  bool isEmpty() const override { return false; }

 private:
  QRect rect_;
};

// The columns' left edges and widths in `width` pixels for these minimum widths and weights,
// as a grid of cells lays them out (shares of the weights, the widest squeezed first).
void lay_out(std::unique_ptr<QGridLayout>& grid, const std::vector<int>& minimum,
             const std::vector<int>& stretch, int width, std::vector<int>& x, std::vector<int>& w) {
  const int n = static_cast<int>(minimum.size());
  // The grid is kept between calls and rebuilt only when the number of columns changes. It owns
  // the items added to it, so replacing the grid frees the old ones.
  if (!grid || grid->count() != n) {
    grid = std::make_unique<QGridLayout>();
    grid->setContentsMargins(0, 0, 0, 0);
    // Without this the style's default spacing would leave gaps between the columns.
    grid->setSpacing(0);
    for (int c = 0; c < n; ++c)
      grid->addItem(new ColumnItem, 0, c);
  }
  // Both vectors are read at every column index, so `stretch` must be at least as long as
  // `minimum`.
  for (int c = 0; c < n; ++c) {
    grid->setColumnMinimumWidth(c, minimum[static_cast<std::size_t>(c)]);
    grid->setColumnStretch(c, stretch[static_cast<std::size_t>(c)]);
  }
  // Cell rectangles are known only once a geometry is set. The height of 1 is arbitrary, since
  // only x and width are read back.
  grid->setGeometry(QRect(0, 0, std::max(0, width), 1));
  x.assign(minimum.size(), 0);
  w.assign(minimum.size(), 0);
  for (int c = 0; c < n; ++c) {
    const QRect r = grid->cellRect(0, c);
    x[static_cast<std::size_t>(c)] = r.x();
    w[static_cast<std::size_t>(c)] = r.width();
  }
}

}  // namespace

// Shares the space left over after `needs` by weight. With needs 50, 40, 30, weights 1, 2, 0 and
// 200 available, 80 is left: the running totals are 26, 80 and 80, so the columns gain 26, 54 and
// 0 and end at 76, 94 and 30, exactly 200. If the needs already exceed `available` they come back
// unchanged, and squeezing is left to the grid in lay_out.
std::vector<int> column_widths(const std::vector<int>& needs, int available,
                               std::vector<int> weights) {
  if (weights.empty()) {
    // The default weights are taken by position, which fits only columns in data order without a
    // chart between them. ensure_layout_ passes its own weights for that reason.
    const std::size_t n = std::min(needs.size(), COLUMN_STRETCH.size());
    weights.assign(COLUMN_STRETCH.begin(), COLUMN_STRETCH.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Missing weights count as zero and surplus ones are dropped, so the loop below can index both
  // vectors alike.
  weights.resize(needs.size(), 0);
  std::vector<int> widths = needs;
  const long long extra = std::max(
      0LL, static_cast<long long>(available) - std::accumulate(needs.begin(), needs.end(), 0LL));
  const long long weight_total = std::accumulate(weights.begin(), weights.end(), 0LL);
  // This also keeps the division below from dividing by zero when no column has a weight.
  if (extra == 0 || weight_total <= 0)
    return widths;
  // Each column gets the difference of two cut running totals, so the shares add up to
  // `extra` exactly and none is a pixel or more off its exact part.
  long long running_weight = 0;
  long long given = 0;
  for (size_t c = 0; c < widths.size(); ++c) {
    running_weight += weights[c];
    // Multiplying before dividing keeps the fraction until the cut, and the 64-bit type leaves
    // room for the product.
    const long long upto = extra * running_weight / weight_total;
    widths[c] += static_cast<int>(upto - given);
    given = upto;
  }
  return widths;
}

QFont row_font(bool bold, int points) {
  QFont f(QStringLiteral("Malgun Gothic"));
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

// ---- accessibility ----------------------------------------------------------------------

namespace {

class TableAccessible;

// One cell of the table, or of its header (row -1), for the accessibility bus.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
 public:
  CellAccessible(PriceTable* table, int row, int column)
      : table_(table), row_(row), column_(column) {}

  // The header's row -1 passes the row test. A cell turns invalid when the table is gone or has
  // shrunk below its position; negative columns are not tested because TableAccessible::cell
  // refuses them before making a cell.
  bool isValid() const override {
    return table_ && row_ < static_cast<int>(table_->row_count()) &&
           column_ < static_cast<int>(table_->shown_columns());
  }
  // A cell has no QObject behind it, so change events for it have to be built from the interface
  // itself.
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return table_ ? QAccessible::queryAccessibleInterface(table_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  // The name is the title or the cell's text, and the row's tooltip serves as the description of
  // each of its cells. column_ is a position among the shown columns, not a data column, and the
  // chart's cells have an empty name.
  QString text(QAccessible::Text t) const override {
    if (!isValid())
      return {};
    const auto column = static_cast<std::size_t>(column_);
    if (t == QAccessible::Name)
      return row_ < 0 ? table_->title(column)
                      : table_->slot_text(static_cast<std::size_t>(row_), column);
    if (t == QAccessible::Description && row_ >= 0)
      return table_->tooltip(static_cast<std::size_t>(row_));
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  // Accessibility works in screen coordinates. The titles live in a different widget from the
  // rows, so each kind of cell is mapped through its own widget.
  QRect rect() const override {
    if (!isValid())
      return {};
    const auto column = static_cast<std::size_t>(column_);
    if (row_ < 0) {
      const QRect r = table_->title_rect(column);
      return {table_->header()->mapToGlobal(r.topLeft()), r.size()};
    }
    const QRect r = table_->cell_rect(static_cast<std::size_t>(row_), column);
    return {table_->mapToGlobal(r.topLeft()), r.size()};
  }
  QAccessible::Role role() const override {
    return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!table_ || !table_->isVisible())
      s.invisible = true;
    return s;
  }
  // tableCellInterface() goes through this cast; without it neither clients nor indexOfChild could
  // get at the cell's row and column.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface)
      return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  bool isSelected() const override { return false; }
  QList<QAccessibleInterface*> columnHeaderCells() const override;
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return column_; }
  int rowIndex() const override { return row_; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

 private:
  // Becomes null when the table is destroyed, which is why it is tested before use.
  QPointer<PriceTable> table_;
  int row_;
  int column_;
};

// The table: its children are the header cells, then the rows' cells row after row. The
// cells' interfaces are made when asked for and dropped when the rows change.
class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit TableAccessible(PriceTable* table) : QAccessibleWidget(table, QAccessible::Table) {}
  // Registered cells belong to Qt's accessibility cache, not to this object, so they have to be
  // deleted through their ids.
  ~TableAccessible() override { drop_cells(); }

  PriceTable* table_widget() const { return static_cast<PriceTable*>(widget()); }
  int columns() const { return static_cast<int>(table_widget()->shown_columns()); }
  int rows() const { return static_cast<int>(table_widget()->row_count()); }

  // The cell at (row, column), row -1 for the header; made on first use.
  QAccessibleInterface* cell(int row, int column) const {
    // This range check is what lets callers pass on a client's numbers unchecked.
    if (row < -1 || row >= rows() || column < 0 || column >= columns())
      return nullptr;
    const std::pair<int, int> key{row, column};
    if (auto it = cells_.find(key); it != cells_.end())
      return QAccessible::accessibleInterface(it->second);
    auto* made = new CellAccessible(table_widget(), row, column);
    // Registering hands the cell to Qt's cache and gives back the id under which it is found and
    // deleted later.
    cells_.emplace(key, QAccessible::registerAccessibleInterface(made));
    return made;
  }
  // The cell's interface if a client has asked for it, else nullptr.
  QAccessibleInterface* cell_if_made(int row, int column) const {
    // Change notices use this lookup so that a price update does not create interfaces nobody has
    // asked for.
    auto it = cells_.find({row, column});
    return it == cells_.end() ? nullptr : QAccessible::accessibleInterface(it->second);
  }
  // Cell pointers given out earlier are dead after this call.
  void drop_cells() {
    for (const auto& [key, id] : cells_)
      QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
  }

  // One extra row stands for the header: 5 columns and 3 rows give 20 children.
  int childCount() const override { return columns() * (rows() + 1); }
  QAccessibleInterface* child(int index) const override {
    const int n = columns();
    if (index < 0 || n == 0 || index >= childCount())
      return nullptr;
    // The first `n` indexes are the header. With 5 columns, index 3 is header column 3, and index
    // 7 gives 7 / 5 - 1 = row 0 and 7 % 5 = column 2.
    return cell(index / n - 1, index % n);
  }
  // The inverse of child(): with 5 columns, row 0 and column 2 give (0 + 1) * 5 + 2 = 7. Cells of
  // another table yield -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr || child->role() == QAccessible::Table)
      return -1;
    auto* c = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (c == nullptr || c->table() != this)
      return -1;
    return (c->rowIndex() + 1) * columns() + c->columnIndex();
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    PriceTable* t = table_widget();
    const QPoint global(x, y);
    // The loop value only picks the widget to try, -1 for the header and 0 for the rows; the row
    // actually hit goes into `r`.
    for (int row : {-1, 0}) {
      const QWidget* on = row < 0 ? t->header() : t;
      const QPoint p = on->mapFromGlobal(global);
      if (!on->rect().contains(p))
        continue;
      int r = -1;
      if (row >= 0) {
        const std::optional<std::size_t> hit = t->row_at(p);
        if (!hit)
          return nullptr;
        r = static_cast<int>(*hit);
      }
      for (int c = 0; c < columns(); ++c) {
        const auto column = static_cast<std::size_t>(c);
        // All rows share the same column edges, so row 0 stands in for whichever row was hit and
        // only x is compared.
        const QRect cr = r < 0 ? t->title_rect(column) : t->cell_rect(0, column);
        // QRect::right() is the last pixel inside, hence <=. A column of width zero has right()
        // below left() and is never hit.
        if (p.x() >= cr.left() && p.x() <= cr.right())
          return cell(r, c);
      }
    }
    return nullptr;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface)
      return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  // Header cells are not part of the table's own rows here; clients reach them through child() or
  // a cell's columnHeaderCells().
  QAccessibleInterface* cellAt(int row, int column) const override {
    return row < 0 ? nullptr : cell(row, column);
  }
  int selectedCellCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override { return {}; }
  QString columnDescription(int column) const override {
    if (column < 0 || column >= columns())
      return {};
    return table_widget()->title(static_cast<std::size_t>(column));
  }
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return 0; }
  int columnCount() const override { return columns(); }
  int rowCount() const override { return rows(); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override { return {}; }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int) const override { return false; }
  bool selectRow(int) override { return false; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  // Qt calls this when the event sent by structure_changed_ goes out. Every cell is dropped,
  // because the same row and column numbers may now mean something else.
  void modelChange(QAccessibleTableModelChangeEvent*) override { drop_cells(); }

 private:
  // Keyed by row and shown column, and mutable because the const lookups fill it. It holds ids
  // rather than pointers, so an entry is resolved through Qt's cache at each use.
  mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

// Asks the table's interface for the cell at row -1 in the same column, making it if needed. A
// header cell has no header of its own.
QList<QAccessibleInterface*> CellAccessible::columnHeaderCells() const {
  if (row_ < 0 || !table_)
    return {};
  auto* t = static_cast<TableAccessible*>(QAccessible::queryAccessibleInterface(table_.data()));
  QAccessibleInterface* header = t != nullptr ? t->cell(-1, column_) : nullptr;
  if (header == nullptr)
    return {};
  return {header};
}

// Qt offers an object's class names to the installed factories from the most derived upwards.
// Returning nullptr for other names lets the search go on.
QAccessibleInterface* table_accessible_factory(const QString& class_name, QObject* object) {
  if (object != nullptr && object->isWidgetType() &&
      class_name == QLatin1String(PriceTable::staticMetaObject.className()))
    return new TableAccessible(static_cast<PriceTable*>(object));
  return nullptr;
}

TableAccessible* accessible_of(const PriceTable* table) {
  QAccessibleInterface* iface =
      QAccessible::queryAccessibleInterface(const_cast<PriceTable*>(table));
  // The cast below relies on this role test, since the query may yield no interface or one of
  // another kind.
  if (iface == nullptr || iface->role() != QAccessible::Table)
    return nullptr;
  return static_cast<TableAccessible*>(iface);
}

}  // namespace

// ---- the table ---------------------------------------------------------------------------

PriceTable::PriceTable(const std::array<QString, MAX_COLUMNS>& titles, QWidget* header_parent,
                       QWidget* parent)
    : QWidget(parent) {
  // A function-local static runs once per process, so the factory is installed a single time
  // however many tables are built.
  static const bool factory_installed = [] {
    QAccessible::installFactory(table_accessible_factory);
    return true;
  }();
  (void)factory_installed;
  // Resolved as a label resolves the font it is given, so text measures and draws the same.
  font_ = row_font(false).resolve(font());
  bold_font_ = row_font(true).resolve(font());
  suffix_font_ = font_;
  suffix_font_.setPointSizeF(font_.pointSizeF() * SUFFIX_SCALE);
  // The columns take their widths from the table alone, not from a width of their own.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The titles of hidden columns are measured too, so showing one later needs only rebuild_slots_,
  // which reads these heights and therefore has to come after this loop.
  for (std::size_t c = 0; c < MAX_COLUMNS; ++c) {
    titles_[c].text = titles[c];
    measure_(titles_[c], c != NAME_COLUMN, true);
  }
  header_ = new PriceTableHeader(this, header_parent);
  rebuild_slots_();
}

// QGridLayout is a complete type here, as the unique_ptr members holding the two grids need in
// order to delete them.
PriceTable::~PriceTable() = default;

QWidget* PriceTable::header() const {
  return header_;
}

// Sets the cell's drawing flags and needed size. It has to run again after any change of text,
// suffix or font, because layout and painting trust the stored results.
void PriceTable::measure_(Cell& cell, bool right, bool bold) const {
  // Exactly as a plain-text label aligned this way measures and draws its text.
  const Qt::LayoutDirection direction =
      cell.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  // visualAlignment mirrors the side for right-to-left text, so a name in such a script sits at
  // the right edge although it is asked to be on the left.
  const int align = static_cast<int>(QStyle::visualAlignment(
                        direction, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter)) |
                    Qt::TextExpandTabs;
  // The direction found from the text is forced in the flags, so painting uses the same one as
  // measuring.
  cell.flags =
      align | (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
  const QFontMetrics fm(bold ? bold_font_ : font_);
  const int sides = 2 * CELL_SIDE;
  // Centring would only move the box, and just its width and height are used.
  const int measure_flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
  const QRect br = fm.boundingRect(0, 0, 2000 - sides, 2000, measure_flags, cell.text);
  // Text 48 wide and 17 high needs 60 by 17 in a row, and 60 by 22 as a title.
  cell.need = QSize(br.width() + sides, br.height() + (bold ? TITLE_ABOVE + TITLE_BELOW : 0));
  // The suffix widens the cell but does not raise it: a 20 px suffix turns the 60 above into 84.
  if (!cell.suffix.isEmpty())
    cell.need.rwidth() += SUFFIX_GAP + QFontMetrics(suffix_font_).horizontalAdvance(cell.suffix);
}

void PriceTable::set_suffix(std::size_t row, const QString& suffix) {
  if (row >= rows_.size())
    return;
  Cell& cell = rows_[row].cells[NAME_COLUMN];
  if (cell.suffix == suffix)
    return;
  cell.suffix = suffix;
  // cell.need still holds the old size here, as only measure_ changes it.
  const QSize before = cell.need;
  measure_(cell, false, false);
  // Rows are restacked only when the needed size really changed; otherwise a repaint is enough.
  if (cell.need != before)
    contents_changed_();
  else
    update();
  if (QAccessible::isActive()) {
    // Accessible cells are numbered by shown position, so the data column has to be translated
    // first.
    const auto it = std::find(slots_.begin(), slots_.end(), static_cast<std::size_t>(NAME_COLUMN));
    if (it != slots_.end())
      notify_text_(row, static_cast<std::size_t>(it - slots_.begin()));
  }
}

QString PriceTable::suffix(std::size_t row) const {
  return row < rows_.size() ? rows_[row].cells[NAME_COLUMN].suffix : QString();
}

// Builds the screen order: the base columns with the chart straight after PCT_COLUMN, then the
// profit column last. Once rows can exist, callers must follow it with structure_changed_, because
// the row heights, the layout and the accessible cells all depend on this order.
void PriceTable::rebuild_slots_() {
  slots_.clear();
  for (std::size_t c = 0; c < BASE_COLUMNS; ++c) {
    slots_.push_back(c);
    if (c == PCT_COLUMN && chart_shown_)
      slots_.push_back(CHART_SLOT);
  }
  if (pnl_shown_)
    slots_.push_back(PNL_COLUMN);
  title_height_ = 0;
  for (std::size_t s : slots_) {
    // CHART_SLOT is a marker and not an index into titles_, so it must be skipped. Hidden titles
    // do not count towards the height either.
    if (s != CHART_SLOT)
      title_height_ = std::max(title_height_, titles_[s].need.height());
  }
}

// Replaces all rows, so earlier texts, colours, suffixes, tooltips and day lines are lost. Rows
// are addressed by index only, so repeated names do no harm.
void PriceTable::set_rows(const std::vector<QString>& names) {
  rows_.assign(names.size(), Row{});
  const QColor normal = default_colour();
  for (std::size_t r = 0; r < names.size(); ++r) {
    for (std::size_t c = 0; c < MAX_COLUMNS; ++c) {
      Cell& cell = rows_[r].cells[c];
      cell.text = c == NAME_COLUMN ? names[r] : (c == PNL_COLUMN ? QString() : QStringLiteral("-"));
      cell.colour = normal;
      measure_(cell, c != NAME_COLUMN, false);
    }
  }
  // While the chart is shown lines_ has one entry per row; while it is hidden it stays empty.
  if (chart_shown_)
    lines_.assign(rows_.size(), std::nullopt);
  structure_changed_();
}

// Unknown rows and unchanged text are ignored, so repeating a price costs no repaint. A name's
// suffix survives a change of the name.
void PriceTable::set_text(std::size_t row, RowColumn column, const QString& text) {
  if (row >= rows_.size())
    return;
  Cell& cell = rows_[row].cells[column];
  if (cell.text == text)
    return;
  cell.text = text;
  const QSize before = cell.need;
  measure_(cell, column != NAME_COLUMN, false);
  if (cell.need != before)
    contents_changed_();
  else
    update();
  if (QAccessible::isActive()) {
    const auto it = std::find(slots_.begin(), slots_.end(), static_cast<std::size_t>(column));
    if (it != slots_.end())
      notify_text_(row, static_cast<std::size_t>(it - slots_.begin()));
  }
}

void PriceTable::set_colour(std::size_t row, RowColumn column, const QColor& colour) {
  if (row >= rows_.size() || rows_[row].cells[column].colour == colour)
    return;
  rows_[row].cells[column].colour = colour;
  // A colour never affects a size, so no restacking is needed.
  update();
}

void PriceTable::set_tooltip(std::size_t row, const QString& tip) {
  if (row >= rows_.size() || rows_[row].tip == tip)
    return;
  // Nothing is repainted, since event() reads the tip only when the pointer rests on the row.
  rows_[row].tip = tip;
  if (!QAccessible::isActive())
    return;
  // The row's cells describe themselves with it.
  if (TableAccessible* table = accessible_of(this)) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (QAccessibleInterface* cell =
              table->cell_if_made(static_cast<int>(row), static_cast<int>(i))) {
        QAccessibleEvent changed(cell, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
      }
    }
  }
}

void PriceTable::set_pnl_shown(bool shown) {
  if (shown == pnl_shown_)
    return;
  pnl_shown_ = shown;
  if (!shown) {
    // Otherwise the old width would still be the header's minimum when the column comes back,
    // until a layout with rows replaced it.
    header_widths_[PNL_COLUMN] = 0;
    // A row keeps no profit text from before: the column starts blank when it comes back.
    for (Row& r : rows_) {
      r.cells[PNL_COLUMN].text.clear();
      r.cells[PNL_COLUMN].colour = default_colour();
      // Measuring the blank text drops the old text's size, which would otherwise still widen the
      // column on its return.
      measure_(r.cells[PNL_COLUMN], true, false);
    }
  }
  rebuild_slots_();
  structure_changed_();
}

void PriceTable::set_chart_shown(bool shown) {
  if (shown == chart_shown_)
    return;
  chart_shown_ = shown;
  if (shown) {
    // Showing the chart starts with no lines; each row stays blank until set_day_line is called
    // for it again.
    lines_.assign(rows_.size(), std::nullopt);
  } else {
    lines_.clear();
    lines_.shrink_to_fit();
    chart_header_width_ = 0;
  }
  rebuild_slots_();
  structure_changed_();
}

void PriceTable::set_day_line(std::size_t row, const std::optional<ChartLine>& line) {
  if (!chart_shown_ || row >= lines_.size())
    return;
  // The points are thinned once here rather than at each paint. An absent or unusable line clears
  // the row's chart. The chart's width is fixed and adds nothing to the row's height, so a repaint
  // is enough.
  lines_[row] = line ? cell_line_(*line) : std::nullopt;
  update();
}

// Turns a day's quotes into points with x from 0 to 1 across the session and y as the price.
// Quotes must come in time order, because the first and last of a bucket, and the day's last
// price, are taken by position. Without a finite previous close or a single finite quote there is
// no line.
std::optional<PriceTable::CellLine> PriceTable::cell_line_(const ChartLine& line) {
  if (!std::isfinite(line.prev_close))
    return std::nullopt;
  const double span = line.session_end - line.session_start;
  const bool timed = std::isfinite(span) && std::isfinite(line.session_start) && span > 0;
  // One bucket per pixel column of the cell; in each, its first, lowest, highest and last
  // point, in time order: the drawn line is the same as with every point, at a bounded size.
  constexpr int BUCKETS = CHART_CELL_WIDTH - 2 * CELL_SIDE;
  // Indexes into line.points; -1 marks an empty bucket.
  struct Bucket {
    int first = -1, low = -1, high = -1, last = -1;
  };
  std::array<Bucket, BUCKETS> buckets{};
  std::vector<double> xs(line.points.size(), 0.0);
  CellLine out;
  // Starting the range at the previous close keeps its level line inside the cell even when every
  // price lies on one side of it.
  out.prev_close = out.low = out.high = line.prev_close;
  bool any = false;
  for (std::size_t i = 0; i < line.points.size(); ++i) {
    const ChartLine::Point& pt = line.points[i];
    if (!std::isfinite(pt.price) || !std::isfinite(pt.at))
      continue;
    // Quotes outside the session stick to its edges: for a session from 1000 to 2000, a quote at
    // 1500 gives 0.5 and one at 2100 gives 1.0. Without usable session times all quotes go to the
    // right edge.
    const double x = timed ? std::clamp((pt.at - line.session_start) / span, 0.0, 1.0) : 1.0;
    xs[i] = x;
    // x = 1.0 would land one past the end, so it is held in the last bucket: with 50 buckets, 50
    // becomes 49.
    Bucket& b =
        buckets[static_cast<std::size_t>(std::min(BUCKETS - 1, static_cast<int>(x * BUCKETS)))];
    const int at = static_cast<int>(i);
    // This has to come first, since low and high are used as indexes just below.
    if (b.first < 0)
      b.first = b.low = b.high = at;
    if (pt.price < line.points[static_cast<std::size_t>(b.low)].price)
      b.low = at;
    if (pt.price > line.points[static_cast<std::size_t>(b.high)].price)
      b.high = at;
    b.last = at;
    out.low = std::min(out.low, pt.price);
    out.high = std::max(out.high, pt.price);
    out.last = pt.price;
    any = true;
  }
  if (!any)
    return std::nullopt;
  for (const Bucket& b : buckets) {
    if (b.first < 0)
      continue;
    std::array<int, 4> picked{b.first, b.low, b.high, b.last};
    // Sorting the indexes restores time order and puts repeats side by side: first 10, low 14,
    // high 10 and last 17 become 10, 10, 14, 17, and the points 10, 14 and 17 are kept.
    std::sort(picked.begin(), picked.end());
    for (std::size_t k = 0; k < picked.size(); ++k) {
      if (k > 0 && picked[k] == picked[k - 1])
        continue;
      const auto i = static_cast<std::size_t>(picked[k]);
      out.points.emplace_back(xs[i], line.points[i].price);
    }
  }
  out.points.shrink_to_fit();
  return out;
}

// Every size depends on the fonts, so the fonts are set first, then all titles and cells are
// measured, hidden ones included, and only then are the slots and the layout renewed.
void PriceTable::set_look(const QColor& title, const QColor& separator, int point_size) {
  title_colour_ = title;
  separator_colour_ = separator;
  font_ = row_font(false, point_size).resolve(font());
  bold_font_ = row_font(true, point_size).resolve(font());
  suffix_font_ = font_;
  suffix_font_.setPointSizeF(font_.pointSizeF() * SUFFIX_SCALE);
  for (std::size_t c = 0; c < MAX_COLUMNS; ++c)
    measure_(titles_[c], c != NAME_COLUMN, true);
  for (Row& r : rows_) {
    for (std::size_t c = 0; c < MAX_COLUMNS; ++c)
      measure_(r.cells[c], c != NAME_COLUMN, false);
  }
  rebuild_slots_();
  structure_changed_();
}

void PriceTable::set_chart_colours(const QColor& rise, const QColor& fall, const QColor& level) {
  rise_colour_ = rise;
  fall_colour_ = fall;
  level_colour_ = level;
  // The colours are stored even while the chart is hidden, ready for when it is shown.
  if (chart_shown_)
    update();
}

QString PriceTable::text(std::size_t row, RowColumn column) const {
  return row < rows_.size() ? rows_[row].cells[column].text : QString();
}

QColor PriceTable::colour(std::size_t row, RowColumn column) const {
  return row < rows_.size() ? rows_[row].cells[column].colour : QColor();
}

QString PriceTable::tooltip(std::size_t row) const {
  return row < rows_.size() ? rows_[row].tip : QString();
}

QColor PriceTable::default_colour() const {
  return palette().color(QPalette::WindowText);
}

// Takes a position among the shown columns, not a data column; the chart has no title.
QString PriceTable::title(std::size_t slot_index) const {
  if (slot_index >= slots_.size() || slots_[slot_index] == CHART_SLOT)
    return {};
  return titles_[slots_[slot_index]].text;
}

// The text a screen reader gets: name and suffix joined by a space, though painting sets them
// apart by pixels.
QString PriceTable::slot_text(std::size_t row, std::size_t slot_index) const {
  if (row >= rows_.size() || slot_index >= slots_.size() || slots_[slot_index] == CHART_SLOT)
    return {};
  const Cell& cell = rows_[row].cells[slots_[slot_index]];
  return cell.suffix.isEmpty() ? cell.text : cell.text + QLatin1Char(' ') + cell.suffix;
}

QRect PriceTable::cell_rect(std::size_t row, std::size_t slot_index) const {
  // The row tops are always current, but the column edges may be stale until this call.
  ensure_layout_();
  if (row >= rows_.size() || slot_index >= column_x_.size())
    return {};
  return {column_x_[slot_index], rows_[row].top, column_w_[slot_index], rows_[row].height};
}

QRect PriceTable::title_rect(std::size_t slot_index) const {
  ensure_layout_();
  if (slot_index >= header_x_.size())
    return {};
  // The header's last pixel row belongs to the separator line, so a header 24 high has titles 23
  // high.
  return {header_x_[slot_index], 0, header_w_[slot_index], std::max(0, header_->height() - 1)};
}

// Returns one width per shown slot, in screen order: the widest of the title and all its cells, or
// the fixed width for the chart.
std::vector<int> PriceTable::column_needs() const {
  std::vector<int> needs;
  needs.reserve(slots_.size());
  for (std::size_t s : slots_) {
    if (s == CHART_SLOT) {
      needs.push_back(CHART_CELL_WIDTH);
      continue;
    }
    int need = titles_[s].need.width();
    for (const Row& r : rows_)
      need = std::max(need, r.cells[s].need.width());
    needs.push_back(need);
  }
  return needs;
}

std::vector<int> PriceTable::row_column_widths() const {
  ensure_layout_();
  return column_w_;
}

const std::array<int, MAX_COLUMNS>& PriceTable::header_widths() const {
  ensure_layout_();
  return header_widths_;
}

// Needs no layout pass, as contents_changed_ keeps the tops and heights current and in rising
// order, which the binary search depends on. With rows 20 high, y = 19 is row 0 and y = 20 is row
// 1. Points below the last row give nothing.
std::optional<std::size_t> PriceTable::row_at(QPoint p) const {
  if (p.x() < 0 || p.x() >= width() || p.y() < 0)
    return std::nullopt;
  // Rows are few and stacked top to bottom: the first whose bottom lies below the point.
  auto it = std::upper_bound(rows_.begin(), rows_.end(), p.y(),
                             [](int y, const Row& r) { return y < r.top + r.height; });
  if (it == rows_.end() || p.y() < it->top)
    return std::nullopt;
  return static_cast<std::size_t>(it - rows_.begin());
}

// The width of 0 keeps long texts from widening the window through this widget; the height is
// exactly that of the stacked rows.
QSize PriceTable::sizeHint() const {
  return {0, rows_height_};
}

QSize PriceTable::minimumSizeHint() const {
  return {0, rows_height_};
}

// Called after rows_ or slots_ changed. The restacking comes first so that the layout is already
// marked stale when the header is asked for its new size, and the accessibility reset goes out
// last, when the new rows and columns can be read.
void PriceTable::structure_changed_() {
  contents_changed_();
  header_->updateGeometry();
  header_->update();
  if (QAccessible::isActive()) {
    QAccessibleTableModelChangeEvent reset(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&reset);
  }
}

// Stacks the rows from the tallest shown cell of each: heights 18, 20 and 18 give tops 0, 18 and
// 38 and a total of 56. Hidden columns and the chart do not count.
void PriceTable::contents_changed_() {
  int top = 0;
  for (Row& r : rows_) {
    r.top = top;
    r.height = 0;
    for (std::size_t s : slots_) {
      if (s != CHART_SLOT)
        r.height = std::max(r.height, r.cells[s].need.height());
    }
    top += r.height;
  }
  layout_dirty_ = true;
  // The parent layout is disturbed only when the total height changes, not for each new price.
  if (top != rows_height_) {
    rows_height_ = top;
    updateGeometry();
  }
  update();
}

// Brings the column edges up to date for both widgets, and returns at once if neither the contents
// nor either width changed. Code that reads the column edges or header widths has to call it
// first.
void PriceTable::ensure_layout_() const {
  const int header_width = header_->width();
  if (!layout_dirty_ && laid_out_width_ == width() && laid_out_header_width_ == header_width)
    return;
  std::vector<int> weights;
  // Weight 0 gives the chart none of the spare space.
  for (std::size_t s : slots_)
    weights.push_back(s == CHART_SLOT ? 0 : COLUMN_STRETCH[s]);
  // The rows go first because their widths become the header's minimums. With no rows this step is
  // skipped and the header keeps the last known widths.
  if (!rows_.empty()) {
    const std::vector<int> needs = column_needs();
    lay_out(rows_grid_, column_widths(needs, width(), weights), weights, width(), column_x_,
            column_w_);
    bool header_changed = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      // header_widths_ is indexed by data column and has no place for the chart, whose width is
      // kept on its own.
      int& kept = slots_[i] == CHART_SLOT ? chart_header_width_ : header_widths_[slots_[i]];
      // A column squeezed to nothing keeps its last width in the header rather than passing on a
      // zero.
      if (column_w_[i] > 0 && column_w_[i] != kept) {
        kept = column_w_[i];
        header_changed = true;
      }
    }
    if (header_changed) {
      header_->updateGeometry();
      header_->update();
    }
  }
  std::vector<int> header_minimum;
  for (std::size_t s : slots_)
    header_minimum.push_back(s == CHART_SLOT ? chart_header_width_ : header_widths_[s]);
  lay_out(header_grid_, header_minimum, weights, header_width, header_x_, header_w_);
  layout_dirty_ = false;
  laid_out_width_ = width();
  laid_out_header_width_ = header_width;
}

void PriceTable::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // At once, as a grid of cells does: the header's widths, and with them the window's natural
  // width, follow the new width before anything asks for them.
  ensure_layout_();
  header_->update();
}

bool PriceTable::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(e);
    const std::optional<std::size_t> row = row_at(help->pos());
    // A row without a tip also hides one still showing from another row.
    if (!row || rows_[*row].tip.isEmpty()) {
      QToolTip::hideText();
      e->ignore();
      return true;
    }
    // The cell under the pointer, so the tip goes when the pointer leaves it, as a cell's own
    // tip would.
    QRect cell;
    for (std::size_t i = 0; i < shown_columns(); ++i) {
      const QRect r = cell_rect(*row, i);
      if (r.contains(help->pos()))
        cell = r;
    }
    QToolTip::showText(help->globalPos(), rows_[*row].tip, this, cell);
    return true;
  }
  return QWidget::event(e);
}

void PriceTable::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (const std::optional<std::size_t> row = row_at(e->position().toPoint())) {
      e->accept();
      // The row number is the current index, good only until the next set_rows. Nothing of the
      // table is touched after the signal.
      emit row_activated(static_cast<int>(*row));
      return;
    }
  }
  QWidget::mouseDoubleClickEvent(e);
}

void PriceTable::paintEvent(QPaintEvent* e) {
  ensure_layout_();
  if (rows_.empty())
    return;
  QPainter p(this);
  p.setFont(font_);
  const QRect dirty = e->rect();
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    // QRect::bottom() is the last pixel inside: for a dirty area of y 0 to 19, a row with top 20
    // is skipped.
    if (row.top + row.height <= dirty.top() || row.top > dirty.bottom())
      continue;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const QRect cell(column_x_[i], row.top, column_w_[i], row.height);
      if (!cell.intersects(dirty))
        continue;
      if (slots_[i] == CHART_SLOT) {
        if (r < lines_.size() && lines_[r])
          paint_line_(p, cell, *lines_[r]);
        continue;
      }
      const Cell& c = row.cells[slots_[i]];
      // A suffix is drawn only together with a name, so an empty name hides it as well.
      if (c.text.isEmpty())
        continue;
      p.setPen(QPen(QBrush(c.colour), 1));
      const QRect inner = cell.adjusted(CELL_SIDE, 0, -CELL_SIDE, 0);
      if (c.suffix.isEmpty()) {
        p.drawText(inner, c.flags, c.text);
        continue;
      }
      // The name, then its suffix on the side the name ends.
      const int suffix_width = SUFFIX_GAP + QFontMetrics(suffix_font_).horizontalAdvance(c.suffix);
      const bool ltr = (c.flags & Qt::TextForceRightToLeft) == 0;
      // Room for the suffix is kept free beside the name, the same amount that measure_ added to
      // the cell's needed width.
      QRect name_rect = inner.adjusted(ltr ? 0 : suffix_width, 0, ltr ? -suffix_width : 0, 0);
      QRect drawn;
      p.drawText(name_rect, c.flags, c.text, &drawn);
      // right() is the last pixel of the name, hence the + 1: a name drawn from 6 to 53 puts the
      // suffix at 58. For right-to-left text, a name starting at 100 with a suffix_width of 24
      // puts it at 76 to 95, which leaves the same gap of 4.
      const QRect suffix_rect = ltr ? QRect(drawn.right() + 1 + SUFFIX_GAP, inner.top(),
                                            suffix_width - SUFFIX_GAP, inner.height())
                                    : QRect(drawn.left() - suffix_width, inner.top(),
                                            suffix_width - SUFFIX_GAP, inner.height());
      // The painter's font is set once for all cells, so it has to be put back for those that
      // follow.
      p.save();
      p.setFont(suffix_font_);
      p.setPen(title_colour_);
      p.drawText(suffix_rect, Qt::AlignVCenter | Qt::AlignLeft, c.suffix);
      p.restore();
    }
  }
}

// Draws in the header widget's coordinates, with the painter opened by
// PriceTableHeader::paintEvent.
void PriceTable::paint_header_(QPainter& p, const QRect& area) const {
  ensure_layout_();
  const int label_height = std::max(0, header_->height() - 1);
  p.setFont(bold_font_);
  p.setPen(QPen(QBrush(title_colour_), 1));
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == CHART_SLOT)
      continue;
    const QRect cell(header_x_[i], 0, header_w_[i], label_height);
    if (!cell.intersects(area))
      continue;
    const Cell& t = titles_[slots_[i]];
    // These insets are the same amounts measure_ added to a title's size, so the text gets back
    // the box it was measured for.
    p.drawText(cell.adjusted(CELL_SIDE, TITLE_ABOVE, -CELL_SIDE, -TITLE_BELOW), t.flags, t.text);
  }
  if (!header_x_.empty()) {
    const int left = header_x_.front();
    const int right = header_x_.back() + header_w_.back();
    // The separator runs under all columns, the chart's untitled one included, in the pixel row
    // below the titles.
    p.fillRect(QRect(left, label_height, right - left, 1), separator_colour_);
  }
}

void PriceTable::paint_line_(QPainter& p, const QRect& cell, const CellLine& line) const {
  const QRectF area =
      QRectF(cell).adjusted(CELL_SIDE, CHART_ABOVE_BELOW, -CELL_SIDE, -CHART_ABOVE_BELOW);
  if (area.width() <= 1 || area.height() <= 1 || line.points.empty())
    return;
  // A flat day draws through the middle; otherwise the day's range fills the cell's height.
  auto y_of = [&](double price) {
    if (line.high <= line.low)
      return area.center().y();
    // Screen y grows downwards, so height is taken off the bottom: with a range of 100 to 110, an
    // area 16 high and its bottom at 20, a price of 105 lands at 12.
    return area.bottom() - (price - line.low) / (line.high - line.low) * area.height();
  };
  // The buffer is a member so that its memory can be reused from row to row and paint to paint.
  scratch_.resize(static_cast<int>(line.points.size()));
  for (std::size_t i = 0; i < line.points.size(); ++i) {
    const QPointF& pt = line.points[i];
    scratch_[static_cast<int>(i)] = QPointF(area.left() + pt.x() * area.width(), y_of(pt.y()));
  }
  // The clip, the smoothing and the shift further down must not leak into the cells painted next.
  p.save();
  p.setClipRect(cell);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Half a pixel puts the 1 px line on the middle of a pixel row, so smoothing does not spread it
  // over two: 11.7 becomes 12.5.
  const double level = std::round(y_of(line.prev_close)) + 0.5;
  p.setPen(QPen(level_colour_, 1, Qt::DotLine));
  p.drawLine(QPointF(area.left(), level), QPointF(area.right(), level));
  const QColor colour = line.last > line.prev_close
                            ? rise_colour_
                            : (line.last < line.prev_close ? fall_colour_ : default_colour());
  if (scratch_.size() == 1) {
    // The first quote of the day: a dot where the line will start.
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPoint(scratch_.front());
  } else {
    // Two thin lines a little apart look as a line of 1.5 px does; the raster engine draws a
    // thin line about ten times faster than it strokes a wide one.
    p.setPen(QPen(colour, 1));
    p.drawPolyline(scratch_);
    p.translate(0, 0.6);
    p.drawPolyline(scratch_);
  }
  p.restore();
}

// Takes a shown position. The cell's text is its accessible name, hence the event type, and
// nothing is sent for a cell no client has asked for.
void PriceTable::notify_text_(std::size_t row, std::size_t slot_index) const {
  TableAccessible* table = accessible_of(this);
  if (table == nullptr)
    return;
  if (QAccessibleInterface* cell =
          table->cell_if_made(static_cast<int>(row), static_cast<int>(slot_index))) {
    QAccessibleEvent changed(cell, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

// ---- header ------------------------------------------------------------------------------

PriceTableHeader::PriceTableHeader(const PriceTable* table, QWidget* parent)
    : QWidget(parent), table_(table) {
  // The header fills its parent through a layout it installs there itself, so that parent must
  // come without a layout of its own.
  auto* fill = new QGridLayout(parent);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->setSpacing(0);
  fill->addWidget(this, 0, 0);
}

QSize PriceTableHeader::sizeHint() const {
  // The widths summed below come from the rows' layout, which may still be stale when a parent
  // asks.
  table_->ensure_layout_();
  // As wide as the columns' widths together, as a grid of the titles was.
  int width = 0;
  for (std::size_t s : table_->shown_order())
    width += s == PriceTable::CHART_SLOT ? table_->chart_header_width_ : table_->header_widths_[s];
  // The extra pixel is the separator line: column widths 60, 80 and 70 with titles 22 high give
  // 210 by 23.
  return {width, table_->title_height_ + 1};
}

QSize PriceTableHeader::minimumSizeHint() const {
  return sizeHint();
}

void PriceTableHeader::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  table_->paint_header_(p, e->rect());
}

void PriceTableHeader::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The new width needs no further handling here: ensure_layout_ compares it with the last one and
  // lays the titles out again at the next paint.
  update();
}

}  // namespace quorvane
