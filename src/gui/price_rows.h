#pragma once

#include "base/config.h"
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

class QGridLayout;
class QLabel;
class QWidget;

namespace quorvane {

// The widths of the columns in `available` pixels: each column first gets what its contents
// need, and only the width beyond the sum of the needs is shared by the weights, whole pixels
// that add up to `available`. Less than the needs leaves every column at its need. Without
// `weights`, the first needs.size() of COLUMN_STRETCH.
std::vector<int> column_widths(const std::vector<int>& needs, int available,
                               std::vector<int> weights = {});

// What holds back the requests for a market's quotes now (QuoteProvider::host_hold).
using HostHoldFn = std::function<std::optional<HostHold>(const std::string& market)>;

// Loads the rows' regular and bold fonts and draws their usual characters once off screen, so
// that the first window built does not wait for the font files.
void load_row_fonts();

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
};

// The header row and one row per enabled watch item inside the price window, and the footer of
// the holdings' totals. Every 500 ms the rows are rebuilt when the enabled (market, code) pairs
// or their order changed, take or drop the "평가손익" column when the holdings changed, and are
// repainted from the cache when the cache changed or a name's stale gray would turn on or off.
// UI thread only.
class PriceRows : public QObject {
  Q_OBJECT
 public:
  static constexpr int REPAINT_MS = 500;

  // `header` and `rows` are the two grid widgets of the window; `footer` (may be null) the
  // strip under the rows that shows the totals while an enabled item holds shares.
  PriceRows(PriceRowsContext ctx, QWidget* header, QWidget* rows, QWidget* footer = nullptr,
            QObject* parent = nullptr);

  // The theme's colours and the text size of the header, rows and footer: applied at once, the
  // column widths measured anew. The rows start with the light palette at 9 pt.
  void set_look(const Palette& palette, int point_size);
  const Palette& theme_palette() const { return palette_; }
  int point_size() const { return point_size_; }
  // The width the columns' texts need side by side, as last measured: below it they squeeze.
  int content_width() const;

 signals:
  // The columns were measured anew and need another width side by side.
  void content_width_changed(int width);

 public:
  void rebuild_rows();
  // Repaints every row if anything shown would change, and schedules the next repaint; with no
  // rows and nothing enabled, only a change of the watch list could change what is shown, so
  // the next one waits for watchlist_changed.
  void refresh_rows();
  // The watch list may have changed: a waiting repaint runs again on its 500 ms beat.
  void watchlist_changed();
  // A holding or target was edited: the rows take the change now, not at the next beat.
  void holdings_changed();
  bool waiting_for_watchlist() const { return parked_; }
  // Repaints every row once, without scheduling (the body of refresh_rows).
  void repaint_once();

  struct RowRecord {
    std::string market;
    std::string code;
    // By RowColumn; the "평가손익" cell is null while that column is not shown.
    std::array<QLabel*, MAX_COLUMNS> cells{};
    QColor name_colour;  // the name cell's own colour, back when its quote is fresh again
    std::optional<Holding> holding;   // the item's, as the rows last took it
    std::optional<Quote> last_quote;  // the last one seen: loading and error entries have none

    QLabel* cell(RowColumn c) const { return cells[c]; }
  };
  const std::vector<RowRecord>& row_widgets() const { return row_widgets_; }
  const std::vector<std::pair<std::string, std::string>>& last_codes() const { return last_codes_; }
  const std::array<int, MAX_COLUMNS>& header_widths() const { return header_widths_; }
  // 5, or 6 while the "평가손익" column shows.
  std::size_t column_count() const { return pnl_shown_ ? MAX_COLUMNS : BASE_COLUMNS; }
  // The footer's texts as last painted, and its label (null without a footer).
  const FooterTexts& footer_texts() const { return footer_texts_; }
  QLabel* footer_label() const { return footer_label_; }
  int rebuild_count() const { return rebuild_count_; }
  int repaint_count() const { return repaint_count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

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
  // The row whose cell `watched` is, or nullptr.
  const RowRecord* row_of_(const QObject* watched) const;
  void open_page_(const RowRecord& row) const;
  void build_header_();
  // Sets the rows grid's column widths for `available` pixels (its grid calls it).
  void fit_columns_(int available);
  void align_header_();
  // Whether a market trades at `now`, each market's hours asked at most once per answer.
  std::function<bool(const std::string& market)> markets_open_at_(double now) const;
  // Whether each row's name is stale gray now, from the times the last repaint saw.
  std::vector<bool> stale_now_() const;
  // Each row's host_hold_text now.
  std::vector<std::string> hold_lines_() const;

  // The colour of the names, volumes and footer: the widgets' own text colour where the palette
  // leaves it to them.
  QColor text_colour_() const;
  // The measured needs of the columns shown.
  std::vector<int> column_needs_() const;

  PriceRowsContext ctx_;
  Palette palette_ = palette_for(DEFAULT_THEME);
  int point_size_ = DEFAULT_TEXT_POINT_SIZE;
  QWidget* header_;
  QWidget* rows_;
  QWidget* footer_;
  QLabel* footer_label_ = nullptr;
  QGridLayout* header_grid_;
  QGridLayout* rows_grid_;
  std::vector<RowRecord> row_widgets_;
  std::vector<std::pair<std::string, std::string>> last_codes_;
  std::array<QLabel*, MAX_COLUMNS> titles_{};
  QWidget* header_line_ = nullptr;  // the separators under the header and above the footer
  QWidget* footer_line_ = nullptr;
  std::vector<int> column_widths_;  // last applied to the rows grid
  int measured_width_ = 0;          // content_width at the last fit
  std::array<int, MAX_COLUMNS> header_widths_{};
  bool pnl_shown_ = false;
  std::optional<double> usd_krw_;  // the last rate seen
  FooterTexts footer_texts_;
  int rebuild_count_ = 0;
  int repaint_count_ = 0;
  bool parked_ = false;
  std::chrono::steady_clock::time_point last_refresh_{};
  // What the last repaint showed: the store's version, each row's last good time, gray and
  // rest line.
  std::optional<std::uint64_t> painted_version_;
  std::vector<std::optional<double>> painted_last_ok_;
  std::vector<bool> painted_stale_;
  std::vector<std::string> painted_holds_;
};

}  // namespace quorvane
