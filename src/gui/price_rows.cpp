#include "gui/price_rows.h"

#include "providers/markets.h"
#include "util/number_format.h"

#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMargins>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <utility>

namespace quorvane {

namespace {

const char* const HEADER_TITLES[5] = {"종목명", "현재가", "등락", "등락률", "거래량"};
const char* const RED = "#c00000";
const char* const BLUE = "#0040c0";
const char* const BLACK = "black";

QFont ui_font(bool bold) {
  QFont f(QStringLiteral("Malgun Gothic"));
  f.setPointSize(9);
  f.setBold(bold);
  return f;
}

QLabel* make_cell(QWidget* parent, const QString& text, bool right, bool bold) {
  auto* l = new QLabel(text, parent);
  l->setFont(ui_font(bold));
  l->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  l->setTextFormat(Qt::PlainText);
  // The grids take the column widths from fit_columns_ and align_header_ alone, not from a
  // cell's own width: so header and rows share them exactly, also when squeezed.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

void set_text(QLabel* l, const std::string& text) {
  const QString q = QString::fromStdString(text);
  if (l->text() != q)
    l->setText(q);
}

void set_colour(QLabel* l, const QColor& c) {
  if (l->palette().color(QPalette::WindowText) == c)
    return;
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, c);
  l->setPalette(pal);
}

}  // namespace

std::array<int, 5> column_widths(const std::array<int, 5>& needs, int available,
                                 const std::array<int, 5>& weights) {
  std::array<int, 5> widths = needs;
  const long long extra = std::max(
      0LL, static_cast<long long>(available) - std::accumulate(needs.begin(), needs.end(), 0LL));
  const long long weight_total = std::accumulate(weights.begin(), weights.end(), 0LL);
  if (extra == 0 || weight_total <= 0)
    return widths;
  // Each column gets the difference of two cut running totals, so the shares add up to
  // `extra` exactly and none is a pixel or more off its exact part.
  long long running_weight = 0;
  long long given = 0;
  for (size_t c = 0; c < widths.size(); ++c) {
    running_weight += weights[c];
    const long long upto = extra * running_weight / weight_total;
    widths[c] += static_cast<int>(upto - given);
    given = upto;
  }
  return widths;
}

RowTexts format_row(const std::string& market, double price, double prev_close,
                    std::optional<std::int64_t> volume) {
  RowTexts out;
  const double diff = price - prev_close;
  const double pct = (price != 0 && prev_close != 0) ? (price - prev_close) / prev_close * 100 : 0;
  out.colour = pct > 0 ? RED : (pct < 0 ? BLUE : BLACK);
  if (is_two_decimal_market(market)) {
    out.price = format_fixed(price, 2, true);
    out.diff = diff == 0 ? "0.00" : format_signed(diff, 2, false);
  } else {
    out.price = format_whole(price);
    // + 0.0 turns a cut -0 into 0, so a change of -0.5 reads "+0" like any other cut to zero.
    out.diff = diff == 0 ? "0" : format_signed(std::trunc(diff) + 0.0, 0, true);
  }
  out.pct = pct == 0 ? "0.00%" : format_signed(pct, 2, false) + "%";
  if (volume)
    out.vol = format_count(*volume);
  return out;
}

namespace {

// A grid that lets its owner set the column widths for the width it is given just before it
// lays out its cells: a new width or new contents are laid out in one pass, never first at the
// widths they replace.
class FittedGrid : public QGridLayout {
 public:
  FittedGrid(QWidget* parent, std::function<void(int)> fit)
      : QGridLayout(parent), fit_(std::move(fit)) {}

  void setGeometry(const QRect& r) override {
    const QMargins m = contentsMargins();
    const int gaps = 4 * std::max(0, horizontalSpacing());
    fit_(r.width() - m.left() - m.right() - gaps);
    QGridLayout::setGeometry(r);
  }

 private:
  std::function<void(int)> fit_;
};

}  // namespace

PriceRows::PriceRows(PriceRowsContext ctx, QWidget* header, QWidget* rows, QObject* parent)
    : QObject(parent), ctx_(std::move(ctx)), header_(header), rows_(rows) {
  header_grid_ = new QGridLayout(header_);
  rows_grid_ = new FittedGrid(rows_, [this](int available) { fit_columns_(available); });
  for (QGridLayout* g : {header_grid_, rows_grid_}) {
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    // fit_columns_ sets minimum widths that fill the rows grid, and align_header_ copies them
    // to the header; the weights only share what is left while the header has no rows.
    for (int c = 0; c < 5; ++c)
      g->setColumnStretch(c, COLUMN_STRETCH[c]);
  }
  rows_->installEventFilter(this);
}

std::vector<std::pair<std::string, std::string>> PriceRows::enabled_codes_() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const WatchItem& item : ctx_.watchlist()) {
    if (item.enabled)
      out.emplace_back(item.market, item.code);
  }
  return out;
}

void PriceRows::build_header_() {
  titles_ = {};
  const QObjectList old = header_->children();  // a copy: deleting changes the list
  for (QObject* child : old) {
    if (child->isWidgetType())
      delete child;
  }
  for (int c = 0; c < 5; ++c) {
    QLabel* l = make_cell(header_, QString::fromUtf8(HEADER_TITLES[c]), c > 0, true);
    l->setContentsMargins(6, 4, 6, 1);
    set_colour(l, QColor("#888888"));
    header_grid_->addWidget(l, 0, c);
    titles_[c] = l;
  }
  auto* line = new QFrame(header_);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, QColor("#dddddd"));
  line->setPalette(pal);
  header_grid_->addWidget(line, 1, 0, 1, 5);
}

void PriceRows::rebuild_rows() {
  ++rebuild_count_;
  for (const RowRecord& r : row_widgets_) {
    for (QLabel* l : {r.name_lbl, r.price_lbl, r.diff_lbl, r.pct_lbl, r.vol_lbl})
      delete l;
  }
  row_widgets_.clear();
  last_codes_ = enabled_codes_();
  build_header_();
  int row = 0;
  for (const WatchItem& item : ctx_.watchlist()) {
    if (!item.enabled)
      continue;
    RowRecord r{item.market, item.code};
    const std::string& shown = item.name.empty() ? item.code : item.name;
    r.name_lbl = make_cell(rows_, QString::fromStdString(shown), false, false);
    r.price_lbl = make_cell(rows_, QStringLiteral("-"), true, false);
    r.diff_lbl = make_cell(rows_, QStringLiteral("-"), true, false);
    r.pct_lbl = make_cell(rows_, QStringLiteral("-"), true, false);
    r.vol_lbl = make_cell(rows_, QStringLiteral("-"), true, false);
    int col = 0;
    for (QLabel* l : {r.name_lbl, r.price_lbl, r.diff_lbl, r.pct_lbl, r.vol_lbl}) {
      l->setContentsMargins(6, 0, 6, 0);
      rows_grid_->addWidget(l, row, col++);
      if (row == 0)
        l->installEventFilter(this);  // a changed width of the first row realigns the header
      l->show();
    }
    row_widgets_.push_back(r);
    ++row;
  }
}

void PriceRows::repaint_once() {
  for (const RowRecord& r : row_widgets_) {
    const std::optional<CacheEntry> entry = ctx_.quotes->get({r.market, r.code});
    const std::optional<Quote> q = entry ? entry->quote : std::nullopt;
    if (!q)
      continue;  // "loading" and "error" keep what the row last showed
    const RowTexts t = format_row(r.market, q->price, q->prev_close, q->volume);
    set_text(r.price_lbl, t.price);
    set_text(r.diff_lbl, t.diff);
    set_text(r.pct_lbl, t.pct);
    const QColor colour(QString::fromLatin1(t.colour.c_str()));
    for (QLabel* l : {r.price_lbl, r.diff_lbl, r.pct_lbl})
      set_colour(l, colour);
    if (t.vol)
      set_text(r.vol_lbl, *t.vol);
  }
}

void PriceRows::refresh_rows() {
  if (enabled_codes_() != last_codes_)
    rebuild_rows();
  repaint_once();
  // The timer belongs to this object: it ends with the window.
  QTimer::singleShot(REPAINT_MS, this, [this] { refresh_rows(); });
}

void PriceRows::fit_columns_(int available) {
  if (row_widgets_.empty())
    return;  // the header keeps the widths it last had
  std::array<int, 5> needs{};
  for (int c = 0; c < 5; ++c)
    needs[c] = titles_[c] != nullptr ? titles_[c]->sizeHint().width() : 0;
  for (const RowRecord& r : row_widgets_) {
    int c = 0;
    for (QLabel* l : {r.name_lbl, r.price_lbl, r.diff_lbl, r.pct_lbl, r.vol_lbl}) {
      needs[c] = std::max(needs[c], l->sizeHint().width());
      ++c;
    }
  }
  const std::array<int, 5> widths = column_widths(needs, available);
  if (widths == column_widths_)
    return;
  column_widths_ = widths;
  for (int c = 0; c < 5; ++c)
    rows_grid_->setColumnMinimumWidth(c, widths[c]);
}

void PriceRows::align_header_() {
  if (row_widgets_.empty())
    return;  // the header keeps the widths it last had
  bool changed = false;
  for (int c = 0; c < 5; ++c) {
    const int w = rows_grid_->cellRect(0, c).width();
    if (w > 0 && w != header_widths_[c]) {
      header_widths_[c] = w;
      header_grid_->setColumnMinimumWidth(c, w);
      changed = true;
    }
  }
  if (changed)
    header_grid_->activate();
}

bool PriceRows::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched->isWidgetType())
    align_header_();
  return QObject::eventFilter(watched, event);
}

}  // namespace quorvane
