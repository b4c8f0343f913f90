#pragma once

#include "base/config.h"
#include "gui/price_table.h"
#include "net/http_error.h"
#include "presentation/columns.h"
#include "presentation/holding_texts.h"
#include "presentation/palette.h"
#include "presentation/row_texts.h"
#include "presentation/tooltip_texts.h"
#include "providers/holdings.h"
#include "scheduler/quote_store.h"
#include "scheduler/refresh.h"

#include <QColor>
#include <QObject>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTimer;
class QWidget;

namespace quorvane {

// What holds back the requests for a market's quotes now (QuoteProvider::host_hold).
using HostHoldFn = std::function<std::optional<HostHold>(const std::string& market)>;

// Loads the rows' regular and bold fonts and draws their usual characters once off screen, so
// that the first window built does not wait for the font files.
void load_row_fonts();

// An item's line of the day for its mini chart, by market and code; nullopt while it has none.
using DayLineFn =
    std::function<std::optional<ChartLine>(const std::string& market, const std::string& code)>;

// Opens a web page; the rows' default is the desktop's browser (QDesktopServices::openUrl).
using OpenUrlFn = std::function<void(const std::string& url)>;

// What the rows read from the program: the live watch list (UI thread) and the quote store.
// The store also holds the USD/KRW rate under ("US", USD_KRW_SYMBOL).
struct PriceRowsContext {
  std::function<const std::vector<WatchItem>&()> watchlist;
  const QuoteStore* quotes = nullptr;
  // Wall time and trading hours for graying stale names; without either no name turns gray.
  std::function<double()> wall_now;
  MarketOpenFn is_market_open;
  // Where a double click on a row sends the item's page; empty: the desktop's browser.
  OpenUrlFn open_url;
  // Why a row's quote may be old: its source's host rests. Empty: no row says so.
  HostHoldFn host_hold;
  // The markets' sessions: outside its regular session a row's name has a gray word after it
  // and its tooltip a line about the session. Empty: no row says so, and the beat never slows.
  SessionFn session_of = nullptr;
  // The mini chart's line of an item now, and a number that grows with every change of the
  // lines (so that the rows redraw them only then). Empty: the chart cell stays blank.
  DayLineFn day_line = nullptr;
  std::function<std::uint64_t()> day_lines_version = nullptr;
};

// The header row and one row per enabled watch item inside the price window (one painted
// PriceTable), and the footer of the holdings' totals. Every 500 ms the rows are rebuilt when the
// enabled (market, code) pairs or their order changed, take or drop the "평가손익" column when the
// holdings changed, and are repainted from the cache when the cache changed or a name's stale gray
// would turn on or off. UI thread only.
class PriceRows : public QObject {
  Q_OBJECT
 public:
  static constexpr int REPAINT_MS = 500;

  // `header` and `rows` are the window's containers of the header row and of the rows;
  // `footer` (may be null) the strip under the rows that shows the totals while an enabled item
  // holds shares.
  PriceRows(PriceRowsContext ctx, QWidget* header, QWidget* rows, QWidget* footer = nullptr,
            QObject* parent = nullptr);

  // The theme's colours and the text size of the header, rows and footer: applied at once, the
  // columns measured anew. The rows start with the light palette at 9 pt.
  void set_look(const Palette& palette, int point_size);
  const Palette& theme_palette() const { return palette_; }
  // "미니 차트": the chart cell in every row, with each item's line of the day, or none.
  void set_chart_shown(bool shown);
  int point_size() const { return point_size_; }
  // The width the columns' texts need side by side: below it they squeeze.
  int content_width() const;

  void rebuild_rows();
  // Repaints every row if anything shown would change, and schedules the next repaint; with no
  // rows and nothing enabled, only a change of the watch list could change what is shown, so
  // the next one waits for watchlist_changed.
  void refresh_rows();
  // The watch list may have changed: a waiting repaint runs again on its 500 ms beat.
  void watchlist_changed();
  // A quote has arrived. While every row's market is outside its sessions the beat slows to
  // the start of each minute (when a session can open or close), and a new quote is shown now.
  void quotes_changed();
  bool slowed() const { return slowed_; }
  // A holding or target was edited: the rows take the change now, not at the next beat.
  void holdings_changed();
  bool waiting_for_watchlist() const { return parked_; }
  // Repaints every row once, without scheduling (the body of refresh_rows).
  void repaint_once();

  struct RowRecord {
    std::string market;
    std::string code;
    std::optional<Holding> holding;   // the item's, as the rows last took it
    std::optional<Quote> last_quote;  // the last one seen: loading and error entries have none
  };
  // One per row, in the table's order.
  const std::vector<RowRecord>& row_widgets() const { return row_widgets_; }
  PriceTable* table() const { return table_; }
  const std::vector<std::pair<std::string, std::string>>& last_codes() const { return last_codes_; }
  const std::array<int, MAX_COLUMNS>& header_widths() const { return table_->header_widths(); }
  // 5, or 6 while the "평가손익" column shows.
  std::size_t column_count() const { return pnl_shown_ ? MAX_COLUMNS : BASE_COLUMNS; }
  // The footer's texts as last painted, and its label (null without a footer).
  const FooterTexts& footer_texts() const { return footer_texts_; }
  QLabel* footer_label() const { return footer_label_; }
  int rebuild_count() const { return rebuild_count_; }
  int repaint_count() const { return repaint_count_; }

 signals:
  // The columns were measured anew and need another width side by side.
  void content_width_changed(int width);

 private:
  std::vector<std::pair<std::string, std::string>> enabled_codes_() const;
  std::vector<std::optional<Holding>> enabled_holdings_() const;
  // Takes changes of the watch list (rebuild, holdings) and repaints what changed; the body of
  // refresh_rows.
  void update_();
  // Takes the enabled items' holdings into the rows and shows or drops the sixth column.
  void apply_holdings_();
  void set_pnl_column_(bool shown);
  void build_footer_();
  void paint_footer_();
  void open_page_(const RowRecord& row) const;
  // Whether each row's name is stale gray now, from the times the last repaint saw.
  std::vector<bool> stale_now_() const;
  // Each row's host_hold_text now.
  std::vector<std::string> hold_lines_() const;
  // Each row's session word and tooltip line now (empty during a regular session), and whether
  // every row's market is outside all its sessions.
  struct SessionWords {
    std::vector<std::pair<std::string, std::string>> rows;
    bool all_closed = false;
    bool operator==(const SessionWords&) const = default;
  };
  SessionWords session_words_() const;
  // Whether a market trades at `now`, each market's hours asked at most once per answer.
  std::function<bool(const std::string& market)> markets_open_at_(double now) const;
  // The colour of the names, volumes and footer: the widgets' own text colour where the palette
  // leaves it to them.
  QColor text_colour_() const;
  // The price, change, percent and volume cells of `row` for `q`.
  void paint_values_(std::size_t row, const Quote& q);
  // Every row's mini chart from the lines now.
  void paint_lines_();
  // Tells content_width_changed when the columns' needs changed.
  void measured_();

  PriceRowsContext ctx_;
  Palette palette_ = palette_for(DEFAULT_THEME);
  int point_size_ = DEFAULT_TEXT_POINT_SIZE;
  int measured_width_ = 0;  // content_width as last told
  QWidget* footer_;
  QWidget* footer_line_ = nullptr;
  QLabel* footer_label_ = nullptr;
  PriceTable* table_;
  std::vector<RowRecord> row_widgets_;
  std::vector<std::pair<std::string, std::string>> last_codes_;
  bool pnl_shown_ = false;
  std::optional<double> usd_krw_;  // the last rate seen
  FooterTexts footer_texts_;
  int rebuild_count_ = 0;
  int repaint_count_ = 0;
  bool parked_ = false;
  bool slowed_ = false;
  QTimer* beat_;
  std::chrono::steady_clock::time_point last_refresh_{};
  // What the last repaint showed: the store's version, each row's last good time, gray and
  // rest line.
  std::optional<std::uint64_t> painted_version_;
  std::vector<std::optional<double>> painted_last_ok_;
  std::vector<bool> painted_stale_;
  std::vector<std::string> painted_holds_;
  SessionWords painted_sessions_;
  std::optional<std::uint64_t> painted_lines_version_;
};

}  // namespace quorvane
