/*
 * Fills the price table from the watch list and the quote store, and keeps it current with a
 * single-shot timer. Each refresh_rows first runs update_, which compares the present state with
 * what was last painted and rebuilds or repaints on a difference; it then arms the next beat, fast
 * or slow, or parks. repaint_once writes the cells and notes in the painted_ fields what it
 * showed, which is what the next comparison reads. Records in row_widgets_ and rows of the table
 * share one order, so an index means the same row in both.
 */
#include "gui/price_rows.h"

#include "markets/market_table.h"
#include "platform/local_time.h"
#include "presentation/session_texts.h"
#include "presentation/stale_rule.h"
#include "providers/stock_page.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLabel>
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
#include <memory>
#include <numeric>
#include <utility>

namespace quorvane {

namespace {

QColor qcolour(const Rgb& c) {
  return QColor(c.r, c.g, c.b);
}

void set_background(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, c);
  w->setPalette(pal);
}

QFrame* separator_line(QWidget* parent, const Palette& palette) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  // Without this the Window colour set on the next line would not be painted.
  line->setAutoFillBackground(true);
  set_background(line, qcolour(palette.separator));
  return line;
}

// A part of the footer in a colour; none keeps the label's own colour.
QString footer_span(const std::string& text, std::optional<Rgb> colour) {
  // The footer label shows rich text, so characters such as an ampersand must be escaped before
  // they go into it.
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

void load_row_fonts() {
  // The image is thrown away; the drawing is done for its side effect of making Qt load the fonts.
  QImage scratch(64, 16, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&scratch);
  QString text;
  for (const Column& c : COLUMNS)
    text += QString::fromUtf8(c.title);
  text += QStringLiteral("0123456789,.+-% 불러오는 중 평가손익오늘원");
  for (bool bold : {false, true}) {
    p.setFont(row_font(bold));
    p.drawText(0, 12, text);
  }
}

namespace {

std::array<QString, MAX_COLUMNS> header_titles() {
  std::array<QString, MAX_COLUMNS> out;
  for (std::size_t c = 0; c < MAX_COLUMNS; ++c)
    out[c] = QString::fromUtf8(COLUMNS[c].title);
  return out;
}

}  // namespace

PriceRows::PriceRows(PriceRowsContext ctx, QWidget* header, QWidget* rows, QWidget* footer,
                     QObject* parent)
    : QObject(parent), ctx_(std::move(ctx)), footer_(footer), beat_(new QTimer(this)) {
  // Single shot, because refresh_rows chooses the delay anew each time. The constructor does not
  // start the timer: the first refresh_rows does.
  beat_->setSingleShot(true);
  connect(beat_, &QTimer::timeout, this, [this] { refresh_rows(); });
  table_ = new PriceTable(header_titles(), header, rows);
  auto* fill = new QVBoxLayout(rows);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->setSpacing(0);
  fill->addWidget(table_);
  connect(table_, &PriceTable::row_activated, this, [this](int row) {
    // The row is checked against the records before use; a negative one would turn into a huge
    // index in the cast.
    if (row >= 0 && static_cast<std::size_t>(row) < row_widgets_.size())
      open_page_(row_widgets_[static_cast<std::size_t>(row)]);
  });
  build_footer_();
}

// Order is part of the result: swapping two enabled items makes it differ from last_codes_, and
// update_ then rebuilds.
std::vector<std::pair<std::string, std::string>> PriceRows::enabled_codes_() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const WatchItem& item : ctx_.watchlist()) {
    if (item.enabled)
      out.emplace_back(item.market, item.code);
  }
  return out;
}

// Uses the same filter and order as enabled_codes_, so entry i belongs to row i as long as the
// codes have not changed.
std::vector<std::optional<Holding>> PriceRows::enabled_holdings_() const {
  std::vector<std::optional<Holding>> out;
  for (const WatchItem& item : ctx_.watchlist()) {
    if (item.enabled)
      out.push_back(item.holding);
  }
  return out;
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
  footer_label_->setFont(row_font(false, point_size_));
  footer_label_->setTextFormat(Qt::RichText);
  footer_label_->setWordWrap(true);
  footer_label_->setContentsMargins(6, 3, 6, 3);
  column->addWidget(footer_label_);
  footer_->hide();  // until an enabled item holds shares
}

void PriceRows::set_pnl_column_(bool shown) {
  pnl_shown_ = shown;
  table_->set_pnl_shown(shown);
  if (footer_ != nullptr)
    footer_->setVisible(shown);
}

// Updates the records only; the cells follow with the repaint that update_ makes afterwards.
void PriceRows::apply_holdings_() {
  const std::vector<std::optional<Holding>> holdings = enabled_holdings_();
  bool any = false;
  for (std::size_t i = 0; i < row_widgets_.size() && i < holdings.size(); ++i) {
    row_widgets_[i].holding = holdings[i];
    any = any || holdings[i].has_value();
  }
  // The column and footer change only when the first holding appears or the last one goes: going
  // from two holdings to one stops here.
  if (any == pnl_shown_)
    return;
  set_pnl_column_(any);
}

void PriceRows::rebuild_rows() {
  ++rebuild_count_;
  // The old records go with their last quotes, so the values have to come back from the store at
  // the next repaint.
  row_widgets_.clear();
  last_codes_ = enabled_codes_();
  std::vector<QString> names;
  for (const WatchItem& item : ctx_.watchlist()) {
    if (!item.enabled)
      continue;
    RowRecord r;
    r.market = item.market;
    r.code = item.code;
    r.holding = item.holding;
    // An item without a name is shown by its code.
    names.push_back(QString::fromStdString(item.name.empty() ? item.code : item.name));
    row_widgets_.push_back(r);
  }
  table_->set_rows(names);
  bool any = false;
  for (const RowRecord& r : row_widgets_)
    any = any || r.holding.has_value();
  set_pnl_column_(any);
}

// Works from the times noted at the last repaint, not from the store. A difference from
// painted_stale_ thus comes from the clock or the trading hours, while new entries are noticed by
// the store's version.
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
  // Without a source of holds each row still gets an empty line, so callers can index the result
  // by row.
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

PriceRows::SessionWords PriceRows::session_words_() const {
  SessionWords words;
  // Sized before the early return, since repaint_once reads one pair per row even when no sessions
  // are known.
  words.rows.resize(row_widgets_.size());
  if (!ctx_.session_of || !ctx_.wall_now)
    return words;
  const auto now = to_time_point(ctx_.wall_now());
  // Each market's session is asked once.
  std::map<std::string, SessionState> sessions;
  // Starts true and turns false at the first market that is trading: with two rows closed and one
  // open the result is false. The early return above leaves it false, which keeps the beat fast.
  words.all_closed = true;
  for (std::size_t i = 0; i < row_widgets_.size(); ++i) {
    const RowRecord& r = row_widgets_[i];
    auto it = sessions.find(r.market);
    if (it == sessions.end())
      it = sessions.emplace(r.market, ctx_.session_of(r.market, now)).first;
    const SessionState& session = it->second;
    words.all_closed = words.all_closed && !session.trading();
    const std::optional<ExtendedPrice> extended =
        r.last_quote ? r.last_quote->extended : std::nullopt;
    const int decimals = market_of(r.market).decimals;
    words.rows[i] = {session_tag(session, extended, decimals),
                     session_line(session, extended, decimals, platform::local_tm)};
  }
  return words;
}

void PriceRows::repaint_once() {
  ++repaint_count_;
  // Taken before the loop, which adds each row's line to its tooltip.
  painted_holds_ = hold_lines_();
  // Read before the entries: a change made meanwhile shows at the next repaint.
  painted_version_ = ctx_.quotes->version();
  std::vector<std::string> tips(row_widgets_.size());
  painted_last_ok_.assign(row_widgets_.size(), std::nullopt);
  painted_stale_.assign(row_widgets_.size(), false);
  // Without a clock or trading hours no name turns gray.
  const bool timed = ctx_.wall_now && ctx_.is_market_open;
  const double now = timed ? ctx_.wall_now() : 0;
  // This only builds the function. The trading hours are asked when a row needs them, so a missing
  // is_market_open is never called.
  const auto market_open = markets_open_at_(now);
  auto set_text = [this](std::size_t row, RowColumn column, const std::string& text) {
    table_->set_text(row, column, QString::fromStdString(text));
  };
  for (std::size_t i = 0; i < row_widgets_.size(); ++i) {
    RowRecord& r = row_widgets_[i];
    const std::optional<CacheEntry> entry = ctx_.quotes->get({r.market, r.code});
    // Points into this iteration's own entry, so it must not be kept beyond the loop body.
    const Quote* q = entry && entry->quote ? &*entry->quote : nullptr;
    // Stays in the record when later entries have no quote, so the profit, the session word and
    // the footer still have a price to work from.
    if (q)
      r.last_quote = *q;
    std::string tip_text = freshness_text(entry);
    if (!painted_holds_[i].empty())
      tip_text += "\n" + painted_holds_[i];
    if (r.holding)
      tip_text += "\n" + holding_tooltip(r.market, *r.holding, r.last_quote);
    tips[i] = std::move(tip_text);
    if (entry)
      painted_last_ok_[i] = entry->last_ok;
    const bool stale =
        timed && entry &&
        quote_is_stale(r.market, row_widgets_.size(), entry->last_ok, now, market_open);
    painted_stale_[i] = stale;
    // Set in both cases, so that a name turns back from gray once its quote is fresh.
    table_->set_colour(i, NAME_COLUMN, stale ? qcolour(palette_.stale) : table_->default_colour());
    if (pnl_shown_) {
      // From the last quote seen: the profit stays while the next fetch is under way.
      if (!r.holding) {
        // Blank means the item has no holding; a dash means it has one but no quote has been seen
        // yet.
        set_text(i, PNL_COLUMN, "");
      } else if (!r.last_quote) {
        set_text(i, PNL_COLUMN, "-");
      } else {
        const ProfitText t = profit_text(r.market, holding_figures(*r.holding, *r.last_quote).pnl);
        set_text(i, PNL_COLUMN, t.text);
        table_->set_colour(i, PNL_COLUMN, qcolour(palette_.colour(t.direction)));
      }
    }
    if (q)
      paint_values_(i, *q);  // "loading" and "error" keep what the row last showed
  }
  // After the entries: a row's extended price is its last quote's.
  painted_sessions_ = session_words_();
  for (std::size_t i = 0; i < row_widgets_.size(); ++i) {
    const auto& [tag, line] = painted_sessions_.rows[i];
    table_->set_suffix(i, QString::fromStdString(tag));
    table_->set_tooltip(i, QString::fromStdString(line.empty() ? tips[i] : tips[i] + "\n" + line));
  }
  if (table_->chart_shown())
    paint_lines_();
  paint_footer_();
  measured_();
}

void PriceRows::set_chart_shown(bool shown) {
  if (shown == table_->chart_shown())
    return;
  table_->set_chart_shown(shown);
  // While the chart is hidden update_ does not follow the lines, so the old version is dropped and
  // the lines are read anew when it is shown.
  painted_lines_version_.reset();
  if (shown)
    paint_lines_();
  measured_();
}

void PriceRows::paint_lines_() {
  if (!ctx_.day_line)
    return;
  // Read before the lines: a change made meanwhile shows at the next repaint.
  painted_lines_version_ = ctx_.day_lines_version ? ctx_.day_lines_version() : 0;
  // Without a version counter update_ has nothing to compare, and the lines are redrawn only by a
  // full repaint or when the chart is switched on.
  for (std::size_t i = 0; i < row_widgets_.size(); ++i)
    table_->set_day_line(i, ctx_.day_line(row_widgets_[i].market, row_widgets_[i].code));
}

void PriceRows::paint_footer_() {
  if (!pnl_shown_)
    return;
  if (const std::optional<CacheEntry> rate = ctx_.quotes->get({"US", USD_KRW_SYMBOL});
      rate && rate->quote) {
    // An entry without a quote leaves the last rate in place, so the totals do not lose it while a
    // fetch is under way.
    usd_krw_ = rate->quote->price;
  }
  std::vector<HeldQuote> held;
  for (const RowRecord& r : row_widgets_) {
    // Holdings without a quote are passed on too, so that the totals can take account of what is
    // missing.
    if (r.holding)
      held.push_back({r.market, *r.holding, r.last_quote});
  }
  // Worked out before the label is checked, so footer_texts() is current even without a footer.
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
  // An unchanged text is not set again, which spares the label needless work.
  if (footer_label_->text() != html)
    footer_label_->setText(html);
}

void PriceRows::update_() {
  // Forces a repaint after a change of rows or holdings, even when the store's version is still
  // the painted one.
  bool rebuilt = false;
  if (enabled_codes_() != last_codes_) {
    rebuild_rows();
    rebuilt = true;
  } else {
    // The codes are equal in this branch, so both lists have one entry per row in the same order
    // and can be compared directly.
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
      hold_lines_() != painted_holds_ || session_words_() != painted_sessions_)
    repaint_once();
  else if (table_->chart_shown() && ctx_.day_lines_version &&
           painted_lines_version_ != ctx_.day_lines_version())
    paint_lines_();
}

// Applies the edit first, then restarts the beat if it was parked; a running beat keeps its
// schedule.
void PriceRows::holdings_changed() {
  update_();
  watchlist_changed();
}

void PriceRows::refresh_rows() {
  update_();
  // watchlist_changed measures from this moment to find the beat again after a pause.
  last_refresh_ = std::chrono::steady_clock::now();
  // Without rows and with nothing enabled, neither the quotes nor the clock change what is
  // shown: the program then does not wake for it until the watch list changes.
  if (row_widgets_.empty() && last_codes_.empty()) {
    // The timer is left unarmed, so the beat stands still until watchlist_changed or another
    // refresh_rows.
    parked_ = true;
    return;
  }
  // While every row's market is outside its sessions, and no host rests, nothing shown changes
  // but with a quote (quotes_changed) or at a minute's start, when sessions open and close.
  const bool resting = std::all_of(painted_holds_.begin(), painted_holds_.end(),
                                   [](const std::string& line) { return line.empty(); });
  // All three conditions are read from the last repaint: no host at rest, every market closed, no
  // gray name. A single gray name keeps the 500 ms beat.
  slowed_ = resting && painted_sessions_.all_closed &&
            std::none_of(painted_stale_.begin(), painted_stale_.end(), [](bool b) { return b; });
  if (slowed_) {
    using namespace std::chrono;
    // wall_now is set here, because all_closed can be true only when session_words_ had a clock.
    const auto ms_now = static_cast<std::int64_t>(ctx_.wall_now() * 1000);
    // Aims 50 ms past the next full minute, so that a session opening then is already seen. At
    // 42.300 seconds into a minute the wait is 60000 - 42300 + 50 = 17750 ms.
    beat_->start(static_cast<int>(60000 - ms_now % 60000 + 50));
  } else {
    beat_->start(REPAINT_MS);
  }
}

void PriceRows::quotes_changed() {
  // On the fast beat the timer picks the quote up within about 500 ms. On the slow one it could
  // wait a minute, so the refresh runs now and also sets the next beat.
  if (slowed_)
    refresh_rows();
}

void PriceRows::watchlist_changed() {
  // A timer that is not parked is left alone, so frequent edits of the list cannot keep pushing
  // the next refresh back.
  if (!parked_)
    return;
  parked_ = false;
  // The next refresh comes when it would have come had the timer kept running.
  using namespace std::chrono;
  const milliseconds period(REPAINT_MS);
  const auto since = duration_cast<milliseconds>(steady_clock::now() - last_refresh_);
  // Keeps the old rhythm: 1230 ms after the last refresh the remainder is 230, so the wait is 270
  // ms. The result lies between 1 and 500, with an exact multiple giving a full period.
  beat_->start(static_cast<int>((period - since % period).count()));
}

void PriceRows::paint_values_(std::size_t row, const Quote& q) {
  const RowRecord& r = row_widgets_[row];
  const RowTexts t = format_row(r.market, q.price, q.prev_close, q.volume, palette_);
  table_->set_text(row, PRICE_COLUMN, QString::fromStdString(t.price));
  table_->set_text(row, DIFF_COLUMN, QString::fromStdString(t.diff));
  table_->set_text(row, PCT_COLUMN, QString::fromStdString(t.pct));
  const QColor colour = qcolour(palette_.colour(t.direction));
  // The volume cell is left out, so it keeps the rows' ordinary text colour.
  for (RowColumn c : {PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN})
    table_->set_colour(row, c, colour);
  // When there is no volume text the cell keeps what it showed before.
  if (t.vol)
    table_->set_text(row, VOLUME_COLUMN, QString::fromStdString(*t.vol));
}

std::function<bool(const std::string&)> PriceRows::markets_open_at_(double now) const {
  // Shared by all copies of the returned function, so an answer found through one copy serves the
  // others. The function also holds this object's pointer and must not outlive it.
  auto open = std::make_shared<std::map<std::string, bool>>();
  return [this, open, now](const std::string& market) {
    // Answers are stored under the market whose hours apply, so markets that map to the same one
    // cost a single question.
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
  // An unchanged look ends here, without the full repaint below.
  if (palette == palette_ && point_size == point_size_)
    return;
  palette_ = palette;
  point_size_ = point_size;
  const QColor text = text_colour_();
  // The footer may be null, which the loop skips.
  for (QWidget* w : {static_cast<QWidget*>(table_), table_->header(), footer_}) {
    if (w == nullptr)
      continue;
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, text);
    w->setPalette(pal);
  }
  if (footer_line_ != nullptr)
    set_background(footer_line_, qcolour(palette_.separator));
  table_->set_look(qcolour(palette_.header_text), qcolour(palette_.separator), point_size_);
  table_->set_chart_colours(qcolour(palette_.rise), qcolour(palette_.fall),
                            qcolour(palette_.level_line));
  // The cells that keep the rows' own text colour take the new one.
  for (std::size_t i = 0; i < row_widgets_.size(); ++i) {
    // Gives each cell the plain colour first; the repaint then colours those that need another.
    // Without this, volumes and rows with no quote yet would keep the old theme's colour.
    for (RowColumn c :
         {NAME_COLUMN, PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN, VOLUME_COLUMN, PNL_COLUMN})
      table_->set_colour(i, c, text);
  }
  if (footer_label_ != nullptr)
    footer_label_->setFont(row_font(false, point_size_));
  // Every cell's text and colour anew, the footer's spans, and the widths of the new texts; a
  // row whose next quote is under way shows its last one in the new look (the arrows come and go
  // with the theme).
  repaint_once();
  // repaint_once paints values only for entries that have a quote, so the remaining rows are
  // painted here from their records.
  for (std::size_t i = 0; i < row_widgets_.size(); ++i) {
    const RowRecord& r = row_widgets_[i];
    const std::optional<CacheEntry> entry = ctx_.quotes->get({r.market, r.code});
    if (r.last_quote && !(entry && entry->quote))
      paint_values_(i, *r.last_quote);
  }
  // Measured again, since the loop above may have changed texts after repaint_once took its
  // measure.
  measured_();
}

int PriceRows::content_width() const {
  const std::vector<int> needs = table_->column_needs();
  return std::accumulate(needs.begin(), needs.end(), 0);
}

void PriceRows::measured_() {
  const int width = content_width();
  if (width == measured_width_)
    return;
  // Stored before the signal, so a slot that leads back here with the same width does not emit it
  // again.
  measured_width_ = width;
  emit content_width_changed(width);
}

void PriceRows::open_page_(const RowRecord& row) const {
  const std::string url = stock_page_url(row.market, row.code);
  // Checked ahead of both ways of opening, so a custom open_url receives no other kind of address
  // either.
  if (!opens_in_browser(url)) {
    spdlog::warn("Not opening {}: only http and https pages are opened", url);
    return;
  }
  if (ctx_.open_url)
    ctx_.open_url(url);
  else
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace quorvane
