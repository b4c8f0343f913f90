#include "gui/price_rows.h"

#include "markets/market_table.h"
#include "platform/local_time.h"
#include "presentation/stale_rule.h"
#include "providers/stock_page.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMargins>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <numeric>
#include <utility>

namespace quorvane {

namespace {

QFont ui_font(bool bold, int points = DEFAULT_TEXT_POINT_SIZE) {
  QFont f(QStringLiteral("Malgun Gothic"));
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

QColor qcolour(const Rgb& c) {
  return QColor(c.r, c.g, c.b);
}

QLabel* make_cell(QWidget* parent, const QString& text, bool right, bool bold, int points) {
  auto* l = new QLabel(text, parent);
  l->setFont(ui_font(bold, points));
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

void set_background(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, c);
  w->setPalette(pal);
}

QFrame* separator_line(QWidget* parent, const Palette& palette) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  set_background(line, qcolour(palette.separator));
  return line;
}

// A part of the footer in a colour; none keeps the label's own colour.
QString footer_span(const std::string& text, std::optional<Rgb> colour) {
  const QString escaped = QString::fromStdString(text).toHtmlEscaped();
  if (!colour)
    return escaped;
  return QStringLiteral("<span style=\"color:%1\">%2</span>")
      .arg(QString::fromStdString(colour->hex()), escaped);
}

// A sum's colour in the footer: flat stays the footer's text colour.
std::optional<Rgb> footer_colour(const Palette& palette, Direction d) {
  if (d == Direction::flat)
    return std::nullopt;
  return palette.colour(d);
}

}  // namespace

std::vector<int> column_widths(const std::vector<int>& needs, int available,
                               std::vector<int> weights) {
  if (weights.empty()) {
    const std::size_t n = std::min(needs.size(), COLUMN_STRETCH.size());
    weights.assign(COLUMN_STRETCH.begin(), COLUMN_STRETCH.begin() + static_cast<std::ptrdiff_t>(n));
  }
  weights.resize(needs.size(), 0);
  std::vector<int> widths = needs;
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

void load_row_fonts() {
  QImage scratch(64, 16, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&scratch);
  QString text;
  for (const Column& c : COLUMNS)
    text += QString::fromUtf8(c.title);
  text += QStringLiteral("0123456789,.+-% 불러오는 중 평가손익오늘원");
  for (bool bold : {false, true}) {
    p.setFont(ui_font(bold));
    p.drawText(0, 12, text);
  }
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
    fit_(r.width() - m.left() - m.right());
    QGridLayout::setGeometry(r);
  }

 private:
  std::function<void(int)> fit_;
};

}  // namespace

PriceRows::PriceRows(PriceRowsContext ctx, QWidget* header, QWidget* rows, QWidget* footer,
                     QObject* parent)
    : QObject(parent), ctx_(std::move(ctx)), header_(header), rows_(rows), footer_(footer) {
  header_grid_ = new QGridLayout(header_);
  rows_grid_ = new FittedGrid(rows_, [this](int available) { fit_columns_(available); });
  for (QGridLayout* g : {header_grid_, rows_grid_}) {
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    // fit_columns_ sets minimum widths that fill the rows grid, and align_header_ copies them
    // to the header; the weights only share what is left while the header has no rows.
    for (std::size_t c = 0; c < BASE_COLUMNS; ++c)
      g->setColumnStretch(static_cast<int>(c), COLUMN_STRETCH[c]);
  }
  rows_->installEventFilter(this);
  build_footer_();
}

std::vector<std::pair<std::string, std::string>> PriceRows::enabled_codes_() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const WatchItem& item : ctx_.watchlist()) {
    if (item.enabled)
      out.emplace_back(item.market, item.code);
  }
  return out;
}

std::vector<std::optional<Holding>> PriceRows::enabled_holdings_() const {
  std::vector<std::optional<Holding>> out;
  for (const WatchItem& item : ctx_.watchlist()) {
    if (item.enabled)
      out.push_back(item.holding);
  }
  return out;
}

void PriceRows::build_header_() {
  titles_ = {};
  header_line_ = nullptr;                       // goes with the header's other children
  const QObjectList old = header_->children();  // a copy: deleting changes the list
  for (QObject* child : old) {
    if (child->isWidgetType())
      delete child;
  }
  const int columns = static_cast<int>(column_count());
  for (int c = 0; c < columns; ++c) {
    const Column& column = COLUMNS[static_cast<std::size_t>(c)];
    QLabel* l = make_cell(header_, QString::fromUtf8(column.title), column.right_aligned, true,
                          point_size_);
    l->setContentsMargins(6, 4, 6, 1);
    set_colour(l, qcolour(palette_.header_text));
    header_grid_->addWidget(l, 0, c);
    titles_[static_cast<std::size_t>(c)] = l;
  }
  header_line_ = separator_line(header_, palette_);
  header_grid_->addWidget(header_line_, 1, 0, 1, columns);
}

void PriceRows::build_footer_() {
  if (footer_ == nullptr)
    return;
  auto* column = new QVBoxLayout(footer_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  footer_line_ = separator_line(footer_, palette_);
  column->addWidget(footer_line_);
  footer_label_ = new QLabel(footer_);
  footer_label_->setFont(ui_font(false, point_size_));
  footer_label_->setTextFormat(Qt::RichText);
  footer_label_->setWordWrap(true);
  footer_label_->setContentsMargins(6, 3, 6, 3);
  column->addWidget(footer_label_);
  footer_->hide();  // until an enabled item holds shares
}

void PriceRows::set_pnl_column_(bool shown) {
  pnl_shown_ = shown;
  for (QGridLayout* g : {header_grid_, rows_grid_}) {
    // A grid that never had the sixth column is left exactly as it was.
    if (!shown && g->columnCount() <= static_cast<int>(PNL_COLUMN))
      continue;
    g->setColumnStretch(PNL_COLUMN, shown ? COLUMN_STRETCH[PNL_COLUMN] : 0);
    if (!shown)
      g->setColumnMinimumWidth(PNL_COLUMN, 0);
  }
  if (!shown)
    header_widths_[PNL_COLUMN] = 0;
  int row = 0;
  for (RowRecord& r : row_widgets_) {
    QLabel*& cell = r.cells[PNL_COLUMN];
    if (shown && cell == nullptr) {
      cell = make_cell(rows_, QStringLiteral(""), COLUMNS[PNL_COLUMN].right_aligned, false,
                       point_size_);
      cell->setContentsMargins(6, 0, 6, 0);
      rows_grid_->addWidget(cell, row, PNL_COLUMN);
      cell->installEventFilter(this);
      cell->show();
    } else if (!shown && cell != nullptr) {
      delete cell;
      cell = nullptr;
    }
    ++row;
  }
  if (footer_ != nullptr)
    footer_->setVisible(shown);
}

void PriceRows::apply_holdings_() {
  const std::vector<std::optional<Holding>> holdings = enabled_holdings_();
  bool any = false;
  for (std::size_t i = 0; i < row_widgets_.size() && i < holdings.size(); ++i) {
    row_widgets_[i].holding = holdings[i];
    any = any || holdings[i].has_value();
  }
  if (any == pnl_shown_)
    return;
  set_pnl_column_(any);
  build_header_();
}

void PriceRows::rebuild_rows() {
  ++rebuild_count_;
  for (const RowRecord& r : row_widgets_) {
    for (QLabel* l : r.cells)
      delete l;
  }
  row_widgets_.clear();
  last_codes_ = enabled_codes_();
  int row = 0;
  for (const WatchItem& item : ctx_.watchlist()) {
    if (!item.enabled)
      continue;
    RowRecord r;
    r.market = item.market;
    r.code = item.code;
    r.holding = item.holding;
    const std::string& shown = item.name.empty() ? item.code : item.name;
    for (std::size_t c = 0; c < BASE_COLUMNS; ++c) {
      const bool name = c == NAME_COLUMN;
      QLabel* l = make_cell(rows_, name ? QString::fromStdString(shown) : QStringLiteral("-"),
                            COLUMNS[c].right_aligned, false, point_size_);
      l->setContentsMargins(6, 0, 6, 0);
      rows_grid_->addWidget(l, row, static_cast<int>(c));
      // Double clicks open the item's page; a changed width of the first row realigns the
      // header.
      l->installEventFilter(this);
      l->show();
      r.cells[c] = l;
    }
    r.name_colour = r.cell(NAME_COLUMN)->palette().color(QPalette::WindowText);
    row_widgets_.push_back(r);
    ++row;
  }
  bool any = false;
  for (const RowRecord& r : row_widgets_)
    any = any || r.holding.has_value();
  set_pnl_column_(any);
  build_header_();
}

std::vector<bool> PriceRows::stale_now_() const {
  std::vector<bool> stale(row_widgets_.size(), false);
  if (!ctx_.wall_now || !ctx_.is_market_open)
    return stale;
  const double now = ctx_.wall_now();
  const auto market_open = markets_open_at_(now);
  for (std::size_t i = 0; i < row_widgets_.size() && i < painted_last_ok_.size(); ++i) {
    stale[i] = quote_is_stale(row_widgets_[i].market, row_widgets_.size(), painted_last_ok_[i], now,
                              market_open);
  }
  return stale;
}

std::vector<std::string> PriceRows::hold_lines_() const {
  std::vector<std::string> lines(row_widgets_.size());
  if (!ctx_.host_hold)
    return lines;
  // Each market's source is asked once.
  std::map<std::string, std::string> by_market;
  for (std::size_t i = 0; i < row_widgets_.size(); ++i) {
    const std::string& market = row_widgets_[i].market;
    auto it = by_market.find(market);
    if (it == by_market.end())
      it = by_market.emplace(market, host_hold_text(ctx_.host_hold(market))).first;
    lines[i] = it->second;
  }
  return lines;
}

void PriceRows::repaint_once() {
  ++repaint_count_;
  painted_holds_ = hold_lines_();
  // Read before the entries: a change made meanwhile shows at the next repaint.
  painted_version_ = ctx_.quotes->version();
  painted_last_ok_.assign(row_widgets_.size(), std::nullopt);
  painted_stale_.assign(row_widgets_.size(), false);
  // Without a clock or trading hours no name turns gray.
  const bool timed = ctx_.wall_now && ctx_.is_market_open;
  const double now = timed ? ctx_.wall_now() : 0;
  const auto market_open = markets_open_at_(now);
  for (std::size_t i = 0; i < row_widgets_.size(); ++i) {
    RowRecord& r = row_widgets_[i];
    const std::optional<CacheEntry> entry = ctx_.quotes->get({r.market, r.code});
    const Quote* q = entry && entry->quote ? &*entry->quote : nullptr;
    if (q)
      r.last_quote = *q;
    std::string tip_text = freshness_text(entry);
    if (!painted_holds_[i].empty())
      tip_text += "\n" + painted_holds_[i];
    if (r.holding)
      tip_text += "\n" + holding_tooltip(r.market, *r.holding, r.last_quote);
    const QString tip = QString::fromStdString(tip_text);
    for (QLabel* l : r.cells) {
      if (l != nullptr && l->toolTip() != tip)
        l->setToolTip(tip);
    }
    if (entry)
      painted_last_ok_[i] = entry->last_ok;
    const bool stale =
        timed && entry &&
        quote_is_stale(r.market, row_widgets_.size(), entry->last_ok, now, market_open);
    painted_stale_[i] = stale;
    set_colour(r.cell(NAME_COLUMN), stale ? qcolour(palette_.stale) : r.name_colour);
    if (QLabel* pnl = r.cell(PNL_COLUMN)) {
      // From the last quote seen: the profit stays while the next fetch is under way.
      if (!r.holding) {
        set_text(pnl, "");
      } else if (!r.last_quote) {
        set_text(pnl, "-");
      } else {
        const ProfitText t = profit_text(r.market, holding_figures(*r.holding, *r.last_quote).pnl);
        set_text(pnl, t.text);
        set_colour(pnl, qcolour(palette_.colour(t.direction)));
      }
    }
    if (!q)
      continue;  // "loading" and "error" keep what the row last showed
    const RowTexts t = format_row(r.market, q->price, q->prev_close, q->volume, palette_);
    set_text(r.cell(PRICE_COLUMN), t.price);
    set_text(r.cell(DIFF_COLUMN), t.diff);
    set_text(r.cell(PCT_COLUMN), t.pct);
    const QColor colour = qcolour(palette_.colour(t.direction));
    for (RowColumn c : {PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN})
      set_colour(r.cell(c), colour);
    if (t.vol)
      set_text(r.cell(VOLUME_COLUMN), *t.vol);
  }
  paint_footer_();
}

void PriceRows::paint_footer_() {
  if (!pnl_shown_)
    return;
  if (const std::optional<CacheEntry> rate = ctx_.quotes->get({"US", USD_KRW_SYMBOL});
      rate && rate->quote) {
    usd_krw_ = rate->quote->price;
  }
  std::vector<HeldQuote> held;
  for (const RowRecord& r : row_widgets_) {
    if (r.holding)
      held.push_back({r.market, *r.holding, r.last_quote});
  }
  footer_texts_ = quorvane::footer_texts(portfolio_totals(held, usd_krw_));
  if (footer_label_ == nullptr)
    return;
  const FooterTexts& f = footer_texts_;
  QString html = footer_span(f.value, std::nullopt) + QStringLiteral(" · ") +
                 footer_span(f.pnl, footer_colour(palette_, f.pnl_direction)) +
                 QStringLiteral(" · ") +
                 footer_span(f.today, footer_colour(palette_, f.today_direction));
  if (!f.missing.empty())
    html += QStringLiteral(" · ") + footer_span(f.missing, palette_.footer_note);
  if (footer_label_->text() != html)
    footer_label_->setText(html);
}

void PriceRows::update_() {
  bool rebuilt = false;
  if (enabled_codes_() != last_codes_) {
    rebuild_rows();
    rebuilt = true;
  } else {
    std::vector<std::optional<Holding>> held;
    for (const RowRecord& r : row_widgets_)
      held.push_back(r.holding);
    if (held != enabled_holdings_()) {
      apply_holdings_();
      rebuilt = true;
    }
  }
  // The tooltips are clock times of the entries, so only the gray and the hosts' rests depend on
  // time passing.
  if (rebuilt || painted_version_ != ctx_.quotes->version() || stale_now_() != painted_stale_ ||
      hold_lines_() != painted_holds_)
    repaint_once();
}

void PriceRows::holdings_changed() {
  update_();
  watchlist_changed();
}

void PriceRows::refresh_rows() {
  update_();
  last_refresh_ = std::chrono::steady_clock::now();
  // Without rows and with nothing enabled, neither the quotes nor the clock change what is
  // shown: the program then does not wake for it until the watch list changes.
  if (row_widgets_.empty() && last_codes_.empty()) {
    parked_ = true;
    return;
  }
  // The timer belongs to this object: it ends with the window.
  QTimer::singleShot(REPAINT_MS, this, [this] { refresh_rows(); });
}

void PriceRows::watchlist_changed() {
  if (!parked_)
    return;
  parked_ = false;
  // The next refresh comes when it would have come had the timer kept running.
  using namespace std::chrono;
  const milliseconds period(REPAINT_MS);
  const auto since = duration_cast<milliseconds>(steady_clock::now() - last_refresh_);
  QTimer::singleShot(period - since % period, this, [this] { refresh_rows(); });
}

std::function<bool(const std::string&)> PriceRows::markets_open_at_(double now) const {
  auto open = std::make_shared<std::map<std::string, bool>>();
  return [this, open, now](const std::string& market) {
    const std::string hours = hours_market(market);
    auto it = open->find(hours);
    if (it == open->end())
      it = open->emplace(hours, ctx_.is_market_open(hours, to_time_point(now))).first;
    return it->second;
  };
}

QColor PriceRows::text_colour_() const {
  return palette_.widget_text ? QApplication::palette().color(QPalette::WindowText)
                              : qcolour(palette_.text);
}

void PriceRows::set_look(const Palette& palette, int point_size) {
  if (palette == palette_ && point_size == point_size_)
    return;
  palette_ = palette;
  point_size_ = point_size;
  const QColor text = text_colour_();
  for (QWidget* w : {header_, rows_, footer_}) {
    if (w == nullptr)
      continue;
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, text);
    w->setPalette(pal);
  }
  for (QWidget* line : {header_line_, footer_line_}) {
    if (line != nullptr)
      set_background(line, qcolour(palette_.separator));
  }
  for (QLabel* title : titles_) {
    if (title == nullptr)
      continue;
    title->setFont(ui_font(true, point_size_));
    set_colour(title, qcolour(palette_.header_text));
  }
  for (RowRecord& r : row_widgets_) {
    for (QLabel* cell : r.cells) {
      if (cell != nullptr)
        cell->setFont(ui_font(false, point_size_));
    }
    r.name_colour = text;
    // The volume keeps no colour of its own: it takes the rows' text colour.
    set_colour(r.cell(VOLUME_COLUMN), text);
  }
  if (footer_label_ != nullptr) {
    footer_label_->setFont(ui_font(false, point_size_));
    set_colour(footer_label_, text);
  }
  // Every cell's colour and the footer's spans anew, and the widths from the new texts now.
  repaint_once();
  column_widths_.clear();
  for (QGridLayout* g : {header_grid_, rows_grid_})
    g->invalidate();
  rows_grid_->activate();
  header_grid_->activate();
}

std::vector<int> PriceRows::column_needs_() const {
  const std::size_t columns = column_count();
  std::vector<int> needs(columns, 0);
  for (std::size_t c = 0; c < columns; ++c)
    needs[c] = titles_[c] != nullptr ? titles_[c]->sizeHint().width() : 0;
  for (const RowRecord& r : row_widgets_) {
    for (std::size_t c = 0; c < columns; ++c) {
      if (r.cells[c] != nullptr)
        needs[c] = std::max(needs[c], r.cells[c]->sizeHint().width());
    }
  }
  return needs;
}

int PriceRows::content_width() const {
  const std::vector<int> needs = column_needs_();
  const int gaps =
      static_cast<int>(needs.size() - 1) * std::max(0, rows_grid_->horizontalSpacing());
  return std::accumulate(needs.begin(), needs.end(), 0) + gaps;
}

void PriceRows::fit_columns_(int available) {
  if (row_widgets_.empty())
    return;  // the header keeps the widths it last had
  const std::size_t columns = column_count();
  const std::vector<int> needs = column_needs_();
  const int gaps = static_cast<int>(columns - 1) * std::max(0, rows_grid_->horizontalSpacing());
  if (const int measured = std::accumulate(needs.begin(), needs.end(), 0) + gaps;
      measured != measured_width_) {
    measured_width_ = measured;
    emit content_width_changed(measured);
  }
  const std::vector<int> widths = column_widths(needs, available - gaps);
  if (widths == column_widths_)
    return;
  column_widths_ = widths;
  for (std::size_t c = 0; c < columns; ++c)
    rows_grid_->setColumnMinimumWidth(static_cast<int>(c), widths[c]);
}

void PriceRows::align_header_() {
  if (row_widgets_.empty())
    return;  // the header keeps the widths it last had
  bool changed = false;
  for (std::size_t c = 0; c < column_count(); ++c) {
    const int w = rows_grid_->cellRect(0, static_cast<int>(c)).width();
    if (w > 0 && w != header_widths_[c]) {
      header_widths_[c] = w;
      header_grid_->setColumnMinimumWidth(static_cast<int>(c), w);
      changed = true;
    }
  }
  if (changed)
    header_grid_->activate();
}

const PriceRows::RowRecord* PriceRows::row_of_(const QObject* watched) const {
  for (const RowRecord& r : row_widgets_) {
    for (const QLabel* l : r.cells) {
      if (l != nullptr && l == watched)
        return &r;
    }
  }
  return nullptr;
}

void PriceRows::open_page_(const RowRecord& row) const {
  const std::string url = stock_page_url(row.market, row.code);
  if (!opens_in_browser(url)) {
    spdlog::warn("Not opening {}: only http and https pages are opened", url);
    return;
  }
  if (ctx_.open_url)
    ctx_.open_url(url);
  else
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool PriceRows::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched->isWidgetType()) {
    const RowRecord* row = row_of_(watched);
    if (watched == rows_ || (row != nullptr && row == &row_widgets_.front()))
      align_header_();
  } else if (event->type() == QEvent::MouseButtonDblClick &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (const RowRecord* row = row_of_(watched)) {
      open_page_(*row);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quorvane
