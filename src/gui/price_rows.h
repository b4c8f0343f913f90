#pragma once

#include "base/config.h"
#include "providers/quote_texts.h"
#include "scheduler/quote_store.h"
#include "scheduler/refresh.h"

#include <QColor>
#include <QObject>

#include <array>
#include <chrono>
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

// The weights of the five columns: of any width beyond what the contents need, the names get
// 3/11 and every other column 2/11.
inline constexpr std::array<int, 5> COLUMN_STRETCH{3, 2, 2, 2, 2};

// The widths of the five columns in `available` pixels: each column first gets what its
// contents need, and only the width beyond the sum of the needs is shared by the weights, whole
// pixels that add up to `available`. Less than the needs leaves every column at its need.
std::array<int, 5> column_widths(const std::array<int, 5>& needs, int available,
                                 const std::array<int, 5>& weights = COLUMN_STRETCH);

// The clock time of a wall-clock reading in the computer's own zone, to the second: "14:03:21".
std::string local_clock_text(double epoch_seconds);

// A row's tooltip for its cache entry: "불러오는 중" until a fetch has ended; then the outcome of
// the latest ended fetch, also while the next one is loading: "갱신 14:03:21" after a success,
// "갱신 실패 14:03:25 · 마지막 갱신 14:01:02" after a failure ("갱신 실패 14:03:25" when no fetch
// ever succeeded).
std::string freshness_text(const std::optional<CacheEntry>& entry);

// Seconds after which a row's last quote counts as stale while its market trades: three of the
// longest waits between two of the item's refreshes with `enabled_items` items
// (RefreshScheduler::longest_open_gap).
double stale_after_seconds(const std::string& market, size_t enabled_items);

// Loads the rows' regular and bold fonts and draws their usual characters once off screen, so
// that the first window built does not wait for the font files.
void load_row_fonts();

// Opens a web page; the rows' default is the desktop's browser (QDesktopServices::openUrl).
using OpenUrlFn = std::function<void(const std::string& url)>;

// What the rows read from the program: the live watch list (UI thread) and the quote store.
struct PriceRowsContext {
  std::function<const std::vector<WatchItem>&()> watchlist;
  const QuoteStore* quotes = nullptr;
  // Wall time and trading hours for graying stale names; without either no name turns gray.
  std::function<double()> wall_now;
  MarketOpenFn is_market_open;
  // Where a double click on a row sends the item's page; empty: the desktop's browser.
  OpenUrlFn open_url;
};

// The header row and one row per enabled watch item inside the price window. Every 500 ms the
// rows are rebuilt when the enabled (market, code) pairs or their order changed, and repainted
// from the cache when the cache changed or a name's stale gray would turn on or off. UI thread
// only.
class PriceRows : public QObject {
  Q_OBJECT
 public:
  static constexpr int REPAINT_MS = 500;

  // `header` and `rows` are the two five-column grid widgets of the window.
  PriceRows(PriceRowsContext ctx, QWidget* header, QWidget* rows, QObject* parent = nullptr);

  void rebuild_rows();
  // Repaints every row if anything shown would change, and schedules the next repaint; with no
  // rows and nothing enabled, only a change of the watch list could change what is shown, so
  // the next one waits for watchlist_changed.
  void refresh_rows();
  // The watch list may have changed: a waiting repaint runs again on its 500 ms beat.
  void watchlist_changed();
  bool waiting_for_watchlist() const { return parked_; }
  // Repaints every row once, without scheduling (the body of refresh_rows).
  void repaint_once();

  struct RowRecord {
    std::string market;
    std::string code;
    QLabel* name_lbl = nullptr;
    QLabel* price_lbl = nullptr;
    QLabel* diff_lbl = nullptr;
    QLabel* pct_lbl = nullptr;
    QLabel* vol_lbl = nullptr;
    QColor name_colour;  // the name cell's own colour, back when its quote is fresh again
  };
  const std::vector<RowRecord>& row_widgets() const { return row_widgets_; }
  const std::vector<std::pair<std::string, std::string>>& last_codes() const { return last_codes_; }
  const std::array<int, 5>& header_widths() const { return header_widths_; }
  int rebuild_count() const { return rebuild_count_; }
  int repaint_count() const { return repaint_count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<std::pair<std::string, std::string>> enabled_codes_() const;
  // The row whose cell `watched` is, or nullptr.
  const RowRecord* row_of_(const QObject* watched) const;
  void open_page_(const RowRecord& row) const;
  void build_header_();
  // Sets the rows grid's column widths for `available` pixels (its grid calls it).
  void fit_columns_(int available);
  void align_header_();
  // Whether each row's name is stale gray now, from the times the last repaint saw.
  std::vector<bool> stale_now_() const;

  PriceRowsContext ctx_;
  QWidget* header_;
  QWidget* rows_;
  QGridLayout* header_grid_;
  QGridLayout* rows_grid_;
  std::vector<RowRecord> row_widgets_;
  std::vector<std::pair<std::string, std::string>> last_codes_;
  std::array<QLabel*, 5> titles_{};
  std::array<int, 5> column_widths_{0, 0, 0, 0, 0};  // last applied to the rows grid
  std::array<int, 5> header_widths_{0, 0, 0, 0, 0};
  int rebuild_count_ = 0;
  int repaint_count_ = 0;
  bool parked_ = false;
  std::chrono::steady_clock::time_point last_refresh_{};
  // What the last repaint showed: the store's version, each row's last good time and gray.
  std::optional<std::uint64_t> painted_version_;
  std::vector<std::optional<double>> painted_last_ok_;
  std::vector<bool> painted_stale_;
};

}  // namespace quorvane
