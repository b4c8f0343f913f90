// The price window and its rows as real widgets on the offscreen platform.
#include "gui/price_window.h"
#include "markets/sessions.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>

namespace quorvane {
namespace {

WatchItem item(std::string market, std::string code, std::string name = "", bool enabled = true) {
  WatchItem w;
  w.market = std::move(market);
  w.code = std::move(code);
  w.name = std::move(name);
  w.enabled = enabled;
  return w;
}

// The window's context points at config, quotes and queue, and its callbacks capture the fixture,
// so a test steers an open window by changing these members. win is declared last and reset in
// TearDown, so the window is gone before anything it refers to.
class PriceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { config.watchlist.emplace(); }
  void TearDown() override { win.reset(); }

  // Builds a window from the present state of the fixture and restores its geometry before showing
  // it. The session function is copied into the context here, so a test that wants one must set it
  // before this call. With show false the window stays hidden, which is enough to check geometry.
  // The returned reference ends with win.
  PriceWindow& open(bool show = true) {
    PriceWindowContext ctx;
    ctx.config = &config;
    ctx.save_config = [this] {
      // Counted before the failure is thrown, so a failed attempt is visible in saves while
      // saved_pos and saved_size keep the values of the last save that worked.
      ++saves;
      if (save_fails)
        throw std::runtime_error("disk full");
      saved_pos = config.price_window.position_value();
      saved_size = config.price_window.size_value();
    };
    ctx.quotes = &quotes;
    ctx.ui_commands = &queue;
    ctx.tray_available = [] { return true; };
    ctx.wall_now = [this] { return clock.wall_now(); };
    ctx.is_market_open = [this](const std::string& market, std::chrono::system_clock::time_point) {
      // Records who was asked, so a test can count the questions per repaint. Every market but
      // "US" gets the Korean answer, and the time passed in is ignored: tests open and close
      // markets by the two flags alone.
      hours_asked.push_back(market);
      return market == "US" ? us_open : kr_open;
    };
    ctx.open_url = [this](const std::string& url) { opened.push_back(url); };
    ctx.host_hold = [this](const std::string& market) -> std::optional<HostHold> {
      // Looked up at each call, so a test can add or remove a hold between two refreshes without
      // touching the quote store.
      auto it = holds.find(market);
      return it != holds.end() ? std::optional<HostHold>(it->second) : std::nullopt;
    };
    ctx.session_of = sessions;
    win = std::make_unique<PriceWindow>(std::move(ctx), nullptr);
    win->restore_geometry();
    if (show)
      win->show_first();
    return *win;
  }
  void quote(const std::string& market, const std::string& code, double price, double prev,
             std::optional<std::int64_t> vol) {
    // The quote's time is one second after the epoch, so it is very old by the fixture's clock.
    // Names still do not turn gray, because both markets are closed unless a test opens them.
    quotes.put({market, code}, CacheEntry::ok(Quote{price, prev, vol}, 1.0));
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    // Popping empties the queue, so a second call straight after returns nothing. Tests use that
    // to check one click at a time.
    while (auto c = queue.try_pop())
      out.push_back(command_word(c->kind));
    return out;
  }
  // The painted rows, read through the table that paints them.
  PriceTable& table() const { return *win->rows()->table(); }
  std::string text(std::size_t row, RowColumn c) const {
    return table().text(row, c).toStdString();
  }
  QColor colour(std::size_t row, RowColumn c) const { return table().colour(row, c); }
  std::string tip(std::size_t row) const { return table().tooltip(row).toStdString(); }
  // Where a column stands among the shown ones.
  std::size_t shown(RowColumn c) const {
    // A RowColumn names a column, while the cell and title rectangles take a place among the shown
    // ones. The two differ once the chart is on: the volume moves from place 4 to place 5. A
    // column that is not shown gives the number of shown columns, which is no valid place.
    const auto& order = table().shown_order();
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), c) - order.begin());
  }
  // A cell of the rows and a title of the header, in the window's coordinates.
  QRect cell_in_window(std::size_t row, RowColumn c) const {
    // The rows and the header are separate widgets with their own origins. Mapping both to the
    // window makes a cell and its title comparable by their x.
    const QRect r = table().cell_rect(row, shown(c));
    return {table().mapTo(win.get(), r.topLeft()), r.size()};
  }
  QRect title_in_window(RowColumn c) const {
    const QRect r = table().title_rect(shown(c));
    return {table().header()->mapTo(win.get(), r.topLeft()), r.size()};
  }
  // The tooltip the table shows for a pointer resting on this cell ("" when it shows none).
  std::string shown_tip(std::size_t row, RowColumn c) const {
    // An earlier tip is hidden first, so that it cannot pass for this cell's. Sending the help
    // event directly avoids the hover delay, and the table picks the row from the position inside
    // the event.
    QToolTip::hideText();
    const QPoint at = table().cell_rect(row, shown(c)).center();
    QHelpEvent help(QEvent::ToolTip, at, table().mapToGlobal(at));
    QApplication::sendEvent(&table(), &help);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < table().shown_columns(); ++i)
      out.push_back(table().title(i).toStdString());
    return out;
  }

  AppConfig config;
  QuoteStore quotes;
  UiCommandQueue queue;
  // This reading is 14:03:21 in Seoul, the same moment as AT_14_03_21 below. Time moves only when
  // a test sets it, so ages of quotes can be checked exactly.
  SimClock clock{1780981401.0};
  SessionFn sessions;  // none unless a test gives them
  bool kr_open = false, us_open = false;
  std::vector<std::string> hours_asked;
  std::vector<std::string> opened;        // pages the rows asked to open
  std::map<std::string, HostHold> holds;  // by market: what holds its source's host back
  int saves = 0;
  bool save_fails = false;
  Json saved_pos, saved_size;
  std::unique_ptr<PriceWindow> win;
};

// ---- rows ---------------------------------------------------------------------------------

struct RowCase {
  std::string market;
  double price, prev;
  std::optional<std::int64_t> vol;
  std::string price_txt, diff_txt, pct_txt, vol_txt;
  std::string colour;
};

TEST_F(PriceWindowTest, RowsShowTheQuotesAsFormattedTextInTheirColours) {
  // The sign comes from the change and not from the rounded percentage: 1 / 99,999 is 0.001 %,
  // which reads "+0.00%" in the rise colour. Likewise -0.75 / 190.25 is -0.394 %, shown as
  // "-0.39%". A missing volume reads "-", while a volume of 0 is a real value and reads "0".
  const std::vector<RowCase> cases = {
      {"KR", 71500, 70000, 12345678, "71,500", "+1,500", "+2.14%", "12,345,678", "#c00000"},
      {"KR", 68900, 70000, 0, "68,900", "-1,100", "-1.57%", "0", "#0040c0"},
      {"KR", 70000, 70000, 500, "70,000", "0", "0.00%", "500", "#000000"},
      {"KR", 100000, 99999, 0, "100,000", "+1", "+0.00%", "0", "#c00000"},
      {"US", 189.5, 190.25, 51234567, "189.50", "-0.75", "-0.39%", "51,234,567", "#0040c0"},
      {"KOSPI", 2650.31, 2625.0, 412345000, "2,650.31", "+25.31", "+0.96%", "412,345,000",
       "#c00000"},
      {"KOSPI", 2650.31, 2650.31, std::nullopt, "2,650.31", "0.00", "0.00%", "-", "#000000"},
      // A price of 0 gives no percentage; the change is still price minus previous close.
      {"KR", 0, 1000, 7, "0", "-1,000", "0.00%", "7", "#000000"},
      // Less than 0.005 % down: only an exact 0 reads "0.00%".
      {"KR", 99999, 100000, 1, "99,999", "-1", "-0.00%", "1", "#0040c0"},
      // Two-decimal markets group the price but not the change.
      {"US", 12345.678, 10000, 9223372036854775807, "12,345.68", "+2345.68", "+23.46%",
       "9,223,372,036,854,775,807", "#c00000"},
      {"FUT", 355.2, 358.65, std::nullopt, "355.20", "-3.45", "-0.96%", "-", "#0040c0"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The codes are numbered because the store is keyed by market and code; with one code, the
    // several Korean cases would overwrite each other's quote.
    config.watchlist->push_back(item(c.market, "C" + std::to_string(i), "n" + std::to_string(i)));
    quote(c.market, "C" + std::to_string(i), c.price, c.prev, c.vol);
  }
  auto& w = open();
  const auto& rows = w.rows()->row_widgets();
  ASSERT_EQ(rows.size(), cases.size());
  ASSERT_EQ(table().row_count(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("row " + std::to_string(i) + " " + c.market);
    EXPECT_EQ(text(i, NAME_COLUMN), "n" + std::to_string(i));
    EXPECT_EQ(text(i, PRICE_COLUMN), c.price_txt);
    EXPECT_EQ(text(i, DIFF_COLUMN), c.diff_txt);
    EXPECT_EQ(text(i, PCT_COLUMN), c.pct_txt);
    EXPECT_EQ(text(i, VOLUME_COLUMN), c.vol_txt);
    for (RowColumn col : {PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN})
      EXPECT_EQ(colour(i, col), QColor(QString::fromStdString(c.colour)));
    EXPECT_EQ(colour(i, VOLUME_COLUMN), colour(i, NAME_COLUMN))
        << "volume keeps the default colour";
  }
}

TEST_F(PriceWindowTest, VolumeLeftAsItWasWhenAQuoteHasNoneAndFailedFetchesKeepTheRow) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("KR", "000660"));
  auto& w = open();
  ASSERT_EQ(w.rows()->row_widgets().size(), 2u);
  ASSERT_EQ(table().row_count(), 2u);
  EXPECT_EQ(text(1, NAME_COLUMN), "000660") << "a nameless item shows its code";
  for (RowColumn c : {PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN, VOLUME_COLUMN})
    EXPECT_EQ(text(0, c), "-");

  quote("KR", "005930", 71500, 70000, 100);
  w.rows()->repaint_once();
  EXPECT_EQ(text(0, VOLUME_COLUMN), "100");
  // This quote has no volume, so the 100 painted before stays. The dash appears only as long as a
  // row has had no volume at all, as in its first state above.
  quote("KR", "005930", 70000, 70000, std::nullopt);
  w.rows()->repaint_once();
  EXPECT_EQ(text(0, PRICE_COLUMN), "70,000");
  EXPECT_EQ(text(0, VOLUME_COLUMN), "100");
  EXPECT_EQ(colour(0, PRICE_COLUMN), QColor("black"));

  // "loading", "error" and a vanished entry leave the last painted texts.
  for (auto entry : {CacheEntry::error(2.0), CacheEntry::loading()}) {
    quotes.put({"KR", "005930"}, entry);
    w.rows()->repaint_once();
    EXPECT_EQ(text(0, PRICE_COLUMN), "70,000");
    EXPECT_EQ(text(0, PCT_COLUMN), "0.00%");
  }
  // Without any entry there is nothing to format, so the row keeps the change of the last quote:
  // 70,000 against 70,000 is "0".
  quotes.clear();
  w.rows()->repaint_once();
  EXPECT_EQ(text(0, DIFF_COLUMN), "0");
}

TEST_F(PriceWindowTest, LargerTextKeepsTheWindowAsWideAsItsTextsAsTheRowsChange) {
  config.text_point_size = 13;
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.price_window = WindowGeometry(nullptr, Json{{"w", 120}, {"h", 200}});
  auto& w = open();
  const int first = w.rows()->content_width();
  EXPECT_EQ(w.minimumWidth(), first);
  // The stored width of 120 is less than the texts need at 13 points, so the minimum width wins
  // over the stored size. Without that rule the columns would open cut off.
  EXPECT_EQ(w.width(), first) << "a stored size narrower than the texts is widened";
  config.watchlist->push_back(item("KR", "000660", "이름이 아주 긴 종목 하나 더"));
  // The new item is noticed by the window's own repaint timer, so the wider minimum arrives a
  // little later and has to be waited for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.minimumWidth() > first; }, 2000))
      << "follows the measured texts of the rebuilt rows";
  EXPECT_EQ(w.minimumWidth(), w.rows()->content_width());
  EXPECT_GE(w.width(), w.minimumWidth());
}

TEST_F(PriceWindowTest, RowsAreRebuiltOnlyWhenTheEnabledPairsOrTheirOrderChange) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("US", "AAPL", "Apple"));
  config.watchlist->push_back(item("KOSPI", "KOSPI", "코스피", false));
  auto& w = open();
  quote("KR", "005930", 71500, 70000, 1);
  quote("US", "AAPL", 1, 1, 1);
  auto names = [&] {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < table().row_count(); ++r)
      out.push_back(text(r, NAME_COLUMN));
    return out;
  };
  using Names = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<void()> change;
    bool rebuilds;
    Names shown;
  };
  auto& list = *config.watchlist;
  // The steps build on each other. The new name "SEC" needs no rebuild and so stays invisible
  // until "enable" forces one. After "swap" Apple is first, so "disable" hides Apple. "remove"
  // erases the second entry of the list, which is SEC, because the disabled Apple still holds the
  // first place.
  const std::vector<Step> steps = {
      {"nothing", [] {}, false, {"삼성전자", "Apple"}},
      {"a name", [&] { list[0].name = "SEC"; }, false, {"삼성전자", "Apple"}},
      {"notify flag", [&] { list[1].notify = true; }, false, {"삼성전자", "Apple"}},
      {"enable", [&] { list[2].enabled = true; }, true, {"SEC", "Apple", "코스피"}},
      {"swap", [&] { std::swap(list[0], list[1]); }, true, {"Apple", "SEC", "코스피"}},
      {"disable", [&] { list[0].enabled = false; }, true, {"SEC", "코스피"}},
      {"add",
       [&] { list.push_back(item("KR", "000660", "하이닉스")); },
       true,
       {"SEC", "코스피", "하이닉스"}},
      {"remove", [&] { list.erase(list.begin() + 1); }, true, {"코스피", "하이닉스"}},
      {"a disabled one",
       [&] { list.push_back(item("US", "TSLA", "", false)); },
       false,
       {"코스피", "하이닉스"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.what);
    // Read before the change. The timer can only fire inside the wait below, so the difference
    // counts the rebuilds of this step alone.
    const int before = w.rows()->rebuild_count();
    s.change();
    // A price of this step's own shows in the first row at the first repaint after the change,
    // the one that also rebuilds when the change needs it. 000660 stays without a quote.
    const double price = 1000.0 + static_cast<double>(i);
    // Each step has its own price, for example 1,003 in step 3, so a text left from an earlier
    // step cannot end the wait. Disabled items get a quote as well, which must not bring them into
    // the rows.
    for (const WatchItem& it : list) {
      if (it.code != "000660")
        quote(it.market, it.code, price, 1000, 1);
    }
    auto repainted = [&] {
      const auto& rows = w.rows()->row_widgets();
      // The expected text comes from the market of whichever row is first now, because the first
      // row changes during the steps: a Korean price has no decimals and an index price has two.
      return !rows.empty() &&
             text(0, PRICE_COLUMN) ==
                 format_row(rows.front().market, price, 1000, 1, w.theme_palette()).price;
    };
    ASSERT_TRUE(QTest::qWaitFor(repainted, 2000)) << "the repaint loop runs on its own";
    // Without a rebuild the rows keep their cells: only their texts change.
    EXPECT_EQ(w.rows()->rebuild_count() - before, s.rebuilds ? 1 : 0);
    EXPECT_EQ(names(), s.shown);
    EXPECT_EQ(table().row_count(), s.shown.size());
  }
  // A rebuilt row starts at "-" and shows values from the first repaint that finds a price.
  EXPECT_EQ(text(1, PRICE_COLUMN), "-");
  auto second_price = [&] { return text(1, PRICE_COLUMN); };
  quote("KR", "000660", 150000, 150000, 3);
  EXPECT_TRUE(QTest::qWaitFor([&] { return second_price() == "150,000"; }, 2000)) << second_price();
  // The repaint goes on while the window is hidden.
  w.hide();
  // No repaint is asked for here. The new price can only appear if the timer still runs behind the
  // hidden window.
  quote("KR", "000660", 151000, 150000, 3);
  EXPECT_TRUE(QTest::qWaitFor([&] { return second_price() == "151,000"; }, 2000)) << second_price();
}

TEST_F(PriceWindowTest, NoEnabledItemShowsTheHeaderAloneWithItsLastWidths) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  auto& w = open();
  quote("KR", "005930", 71500, 70000, 12345678);
  // The row is painted and laid out, and the header has taken its widths.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Waits for three things at once: each cell is at least as wide as its contents need, the
        // header has taken over that width, and the volume is painted. Widths read earlier might
        // still change, and the comparison after the row has gone would then fail for the wrong
        // reason.
        const std::vector<int> needs = table().column_needs();
        for (std::size_t c = 0; c < 5; ++c) {
          const int width = table().cell_rect(0, c).width();
          if (width < needs[c] || w.rows()->header_widths()[c] != width)
            return false;
        }
        return text(0, VOLUME_COLUMN) == "12,345,678";
      },
      2000));
  const auto widths = w.rows()->header_widths();
  (*config.watchlist)[0].enabled = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.rows()->row_widgets().empty(); }, 2000));
  EXPECT_EQ(table().row_count(), 0u);
  ASSERT_EQ(titles(), (std::vector<std::string>{"종목명", "현재가", "등락", "등락률", "거래량"}));
  EXPECT_EQ(w.rows()->header_widths(), widths);
  // The titles are laid out in those widths.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (std::size_t c = 0; c < 5; ++c) {
          if (table().title_rect(c).width() != widths[c])
            return false;
        }
        return true;
      },
      2000));
}

// With no row and nothing enabled, neither quotes nor time change what the rows show: the
// repaint timer stops until the watch list changes, and then the change shows on the next beat
// as before. Back to nothing enabled, it stops again.
TEST_F(PriceWindowTest, WithoutRowsTheRepaintWaitsForAWatchListChange) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자", false));
  auto& w = open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.rows()->waiting_for_watchlist(); }, 2000));
  EXPECT_TRUE(w.rows()->row_widgets().empty());
  // The call starts the timer again even though nothing changed. The flag is therefore false right
  // afterwards and becomes true once the next beat has found no row and nothing enabled.
  w.rows()->watchlist_changed();  // nothing changed: the next beat finds the same and waits
  EXPECT_FALSE(w.rows()->waiting_for_watchlist());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.rows()->waiting_for_watchlist(); }, 2000));

  (*config.watchlist)[0].enabled = true;
  w.rows()->watchlist_changed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.rows()->row_widgets().size() == 1; }, 2000));
  // With a row the timer runs on: a quote shows without any call.
  quote("KR", "005930", 71500, 70000, 12345678);
  EXPECT_TRUE(QTest::qWaitFor([&] { return text(0, PRICE_COLUMN) == "71,500"; }, 2000));
  EXPECT_FALSE(w.rows()->waiting_for_watchlist());

  (*config.watchlist)[0].enabled = false;
  // The list is changed here without calling watchlist_changed(). That works because a row is
  // still present, so the timer is running and finds the change by itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.rows()->row_widgets().empty(); }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.rows()->waiting_for_watchlist(); }, 2000));
}

TEST_F(PriceWindowTest, HeaderTitlesStandAboveTheirColumns) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자우선주 긴 이름"));
  config.watchlist->push_back(item("KOSPI", "KOSPI", "코스피"));
  quote("KR", "005930", 1234567, 1000000, 123456789012);
  quote("KOSPI", "KOSPI", 2650.31, 2625.0, std::nullopt);
  auto& w = open();
  w.resize(700, 300);
  ASSERT_EQ(titles().size(), 5u);
  const std::array<RowColumn, 5> columns{NAME_COLUMN, PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN,
                                         VOLUME_COLUMN};
  // Compares position and width of every title with the cell of the first row. The other rows need
  // no check here, as a later test compares their columns with the first row's.
  auto aligned = [&] {
    for (RowColumn c : columns) {
      if (title_in_window(c).x() != cell_in_window(0, c).x() ||
          title_in_window(c).width() != cell_in_window(0, c).width())
        return false;
    }
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w.body()->rows_container()->width() == 700 && aligned(); }, 2000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QImage header = table().header()->grab().toImage();
  for (RowColumn c : columns) {
    SCOPED_TRACE(c);
    EXPECT_EQ(title_in_window(c).x(), cell_in_window(0, c).x());
    EXPECT_EQ(title_in_window(c).width(), cell_in_window(0, c).width());
    // The title's ink is gray, its strokes at full strength exactly "#888888".
    const QRect title = table().title_rect(shown(c));
    // Smoothing mixes the edges of a letter with the white background, which only makes them
    // lighter. The darkest pixel in the title is therefore the text colour itself.
    QColor darkest("white");
    for (int y = title.top(); y <= title.bottom(); ++y) {
      for (int x = title.left(); x <= title.right(); ++x) {
        const QColor px = header.pixelColor(x, y);
        if (px.lightness() < darkest.lightness())
          darkest = px;
      }
    }
    EXPECT_EQ(darkest.name().toStdString(), "#888888");
  }
  EXPECT_TRUE(table().title_font().bold());
  EXPECT_FALSE(table().font_of_rows().bold());
  // Wider values later widen their column and the title follows.
  const int price_width = cell_in_window(0, PRICE_COLUMN).width();
  // The price grows from "1,234,567" to "123,456,789", so the column needs more room. Cells and
  // header must both take the new width, and the wait demands the two together.
  quote("KR", "005930", 123456789, 1000000, 123456789012);
  w.rows()->repaint_once();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return cell_in_window(0, PRICE_COLUMN).width() > price_width && aligned(); }, 2000));
}

TEST(ColumnWidths, ContentsFirstAndOnlyTheRestSharedByWeight) {
  using Widths = std::vector<int>;
  struct Case {
    const char* what;
    Widths needs;
    int available;
    Widths want;
  };
  const Widths needs{100, 60, 50, 60, 80};  // 350 together
  // The shares follow weights of 3, 2, 2, 2, 2 out of 11. The wanted numbers come from cutting the
  // running total to whole pixels: of 350 spare pixels the totals 95, 159, 222, 286 and 350 give
  // shares of 95, 64, 63, 64 and 64. No pixel is lost that way, and a single spare pixel falls to
  // the last column.
  const std::vector<Case> cases = {
      {"11 pixels beyond the needs", {100, 50, 40, 50, 60}, 311, {103, 52, 42, 52, 62}},
      {"shares cut to whole pixels, none lost", needs, 700, {195, 124, 113, 124, 144}},
      {"no contents: the weights alone", {0, 0, 0, 0, 0}, 700, {190, 128, 127, 127, 128}},
      {"one pixel beyond", {10, 10, 10, 10, 10}, 51, {10, 10, 10, 10, 11}},
      {"exactly the needs", needs, 350, needs},
      {"less than the needs: no column below its need", needs, 200, needs},
      {"nothing available", needs, 0, needs},
      {"a negative width", needs, -5, needs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(column_widths(c.needs, c.available), c.want);
  }
  // Other weights are honoured the same way.
  EXPECT_EQ(column_widths({10, 10, 10, 10, 10}, 90, {1, 0, 0, 0, 1}), (Widths{30, 10, 10, 10, 30}));
}

TEST_F(PriceWindowTest, ColumnsGetWhatTheirContentsNeedAndShareOnlyTheRestByWeight) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자우선주 긴 이름"));
  config.watchlist->push_back(item("US", "AAPL", "Apple"));
  config.watchlist->push_back(item("KOSPI", "KOSPI", "코스피"));
  quote("KR", "005930", 1234567, 1000000, 123456789012);
  quote("US", "AAPL", 189.5, 190.25, 51234567);
  quote("KOSPI", "KOSPI", 2650.31, 2625.0, std::nullopt);
  auto& w = open();
  ASSERT_EQ(titles().size(), 5u);
  QWidget* container = w.body()->rows_container();
  ASSERT_EQ(table().row_count(), 3u);
  // What each column's contents need: its widest cell, the title included, each measured as a
  // label of that text, font and side space would ask for it.
  auto label_need = [](const QString& text, bool bold) {
    QLabel l(text);
    l.setTextFormat(Qt::PlainText);
    l.setFont(row_font(bold));
    l.setContentsMargins(6, bold ? 4 : 0, 6, bold ? 1 : 0);
    return l.sizeHint().width();
  };
  std::array<int, 5> need{};
  for (std::size_t c = 0; c < 5; ++c) {
    need[c] = label_need(table().title(c), true);
    for (std::size_t r = 0; r < table().row_count(); ++r)
      need[c] = std::max(need[c], label_need(table().slot_text(r, c), false));
  }
  {
    const std::vector<int> needs = table().column_needs();
    EXPECT_EQ(std::vector<int>(need.begin(), need.end()), needs);
  }
  // With the total known, a window of any width can be split into needs and spare room. The cases
  // below rely on 500 px leaving some to share.
  const int need_total = std::accumulate(need.begin(), need.end(), 0);
  ASSERT_LT(need_total, 500) << "the cases below assume 500 pixels are more than enough";

  // Empty when the columns have their widths and the titles stand above them; else what differs.
  auto mismatch = [&](int width) {
    std::ostringstream out;
    if (container->width() != width)
      out << "rows are " << container->width() << " wide; ";
    const int extra = std::max(0, width - need_total);
    int left = 0;
    for (std::size_t c = 0; c < 5; ++c) {
      const QRect cell = table().cell_rect(0, c);
      for (std::size_t r = 1; r < table().row_count(); ++r) {
        if (table().cell_rect(r, c).x() != cell.x() ||
            table().cell_rect(r, c).width() != cell.width())
          out << "row " << r << " column " << c << " is not under the first row's; ";
      }
      if (extra > 0) {
        // The exact share is fractional while the columns are whole pixels, so a cell may differ
        // by less than one. With 110 spare pixels the name column gets 30 and each other column
        // 20, as its weight is 3 of 11.
        const double want = need[c] + extra * COLUMN_STRETCH[c] / 11.0;
        if (std::abs(cell.width() - want) >= 1.0)
          out << "column " << c << " is " << cell.width() << ", not " << want << "; ";
      } else if (table().column_needs()[c] != need[c]) {
        out << "column " << c << " asks for " << table().column_needs()[c] << ", not " << need[c]
            << "; ";
      }
      // Adds up the widths seen so far. Each column has to start where the one before ended, so a
      // gap or an overlap is reported at its first column.
      if (cell.x() != left)
        out << "column " << c << " starts at " << cell.x() << ", not " << left << "; ";
      left += cell.width();
      const auto column = static_cast<RowColumn>(c);
      if (title_in_window(column).x() != cell_in_window(0, column).x() ||
          title_in_window(column).width() != cell.width())
        out << "title " << c << " is not above its column; ";
    }
    // Narrower than the needs, the grid squeezes its widest columns, to a pixel or so.
    if (width >= need_total && left != container->width())
      out << "the columns fill " << left << " pixels; ";
    return out.str();
  };

  // Each width is applied to the same window, so the list also covers shrinking. Returning to 500
  // from 1400 fails if a column holds on to a width it was given earlier.
  const std::vector<std::pair<const char*, int>> widths = {
      {"narrower than the contents", need_total - 40},
      {"500", 500},
      {"700", 700},
      {"wide", 1400},
      {"back to 500", 500},
  };
  for (const auto& [what, width] : widths) {
    SCOPED_TRACE(what);
    w.resize(width, 300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return mismatch(width).empty(); }, 2000)) << mismatch(width);
  }
}

// ---- window -------------------------------------------------------------------------------

TEST_F(PriceWindowTest, WindowTitleOpacityNaturalSizeAndCloseBox) {
  config.price_alpha_idle = 0.4;
  auto& w = open();
  EXPECT_EQ(w.windowTitle().toStdString(), "Quorvane");
  EXPECT_NEAR(w.windowOpacity(), 0.4, 0.01);
  EXPECT_EQ(w.palette().color(QPalette::Window), QColor("white"));
  EXPECT_EQ(w.notice_strip()->height(), 0);
  // Natural size: the body's 10 cm by 7 cm plus the header above it.
  const QSize body = w.body()->sizeHint();
  // Centimetres are turned into pixels by way of inches: at 96 dots per inch, 10 / 2.54 * 96
  // rounds to 378 and 7 / 2.54 * 96 to 265. The one pixel of tolerance allows for a different way
  // of rounding.
  EXPECT_NEAR(body.width(), std::lround(w.logicalDpiX() * 10 / 2.54), 1);
  EXPECT_NEAR(body.height(), std::lround(w.logicalDpiY() * 7 / 2.54), 1);
  EXPECT_EQ(w.width(), std::max(body.width(), w.header_row()->sizeHint().width()));
  EXPECT_EQ(w.height(), body.height() + w.header_row()->sizeHint().height());
  EXPECT_FALSE(w.body()->verticalScrollBar()->isVisible());
  EXPECT_TRUE(w.is_on_top()) << "on top right after it is shown";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.is_on_top(); }, 2000))
      << "the 200 ms timer clears it";
  w.close();
  EXPECT_FALSE(w.isVisible());
  QApplication::processEvents();
  EXPECT_NE(win, nullptr) << "closing only hides";
}

// An empty want stands for the centre of the screen, and an empty want_size for the window's
// natural size. The two are judged apart: a usable size is kept even when the position is not, and
// the other way round.
struct GeomCase {
  const char* what;
  Json pos, size;
  std::optional<QPoint> want;  // nullopt: centred
  std::optional<QSize> want_size;
};

TEST_F(PriceWindowTest, GeometryRestoreClampsOntoTheScreenOrCentres) {
  const QRect s = QGuiApplication::primaryScreen()->availableGeometry();
  const int sw = s.width(), sh = s.height();
  // Clamping keeps the whole window on the screen: a 300 px window asked to stand at sw + 50 goes
  // to sw - 300. For a window wider than the screen that limit would be negative, and the left
  // edge wins with 0. Centring has no such limit, so an oversized window may begin left of the
  // screen.
  const std::vector<GeomCase> cases = {
      {"inside", Json{{"x", 10}, {"y", 20}}, Json{{"w", 300}, {"h", 200}}, QPoint(10, 20),
       QSize(300, 200)},
      {"left of and above", Json{{"x", -500}, {"y", -40}}, Json{{"w", 300}, {"h", 200}},
       QPoint(0, 0), QSize(300, 200)},
      {"off the right and bottom", Json{{"x", sw + 50}, {"y", sh - 10}},
       Json{{"w", 300}, {"h", 200}}, QPoint(sw - 300, sh - 200), QSize(300, 200)},
      {"fractions cut", Json{{"x", 10.9}, {"y", 20.2}}, Json{{"w", 300.7}, {"h", 200.99}},
       QPoint(10, 20), QSize(300, 200)},
      {"wider and higher than the screen", Json{{"x", 30}, {"y", 30}},
       Json{{"w", sw + 100}, {"h", sh + 60}}, QPoint(0, 0), QSize(sw + 100, sh + 60)},
      {"position without y: centred", Json{{"x", 30}}, Json{{"w", 300}, {"h", 200}}, std::nullopt,
       QSize(300, 200)},
      {"no position: centred", nullptr, Json{{"w", 301}, {"h", 201}}, std::nullopt,
       QSize(301, 201)},
      {"larger than the screen and centred: negative", nullptr,
       Json{{"w", sw + 101}, {"h", sh + 61}}, std::nullopt, QSize(sw + 101, sh + 61)},
      {"size without h: natural size", Json{{"x", 5}, {"y", 5}}, Json{{"w", 300}}, QPoint(5, 5),
       std::nullopt},
      {"not mappings", Json::array({1, 2}), "300x200", std::nullopt, std::nullopt},
      {"values not numbers", Json{{"x", "12"}, {"y", 5}}, Json{{"w", true}, {"h", 200}},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config.price_window = WindowGeometry(c.pos, c.size);
    auto& w = open(false);
    const QSize size = c.want_size.value_or(w.sizeHint());
    EXPECT_EQ(w.size(), size);
    // Halves toward minus infinity, where C++ division goes toward zero. A window 101 px wider
    // than the screen gives -101, which becomes -51 here and would be -50 with a plain division.
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const QPoint want = c.want.value_or(
        QPoint(s.left() + floor_half(sw - size.width()), s.top() + floor_half(sh - size.height())));
    EXPECT_EQ(w.pos(), want);
    win.reset();
  }
}

// Run with the two-screen offscreen configuration (tests/fixtures/two-screens.json): a left
// screen 1280x800 at (0,0) and a right one 1024x768 at (1280,200).
TEST_F(PriceWindowTest, TwoScreensClampToTheScreenThatHoldsThePosition) {
  if (QGuiApplication::screens().size() != 2)
    GTEST_SKIP() << "needs the two-screen configuration";
  const Json size{{"w", 300}, {"h", 200}};
  struct Case {
    const char* what;
    Json pos;
    QPoint want;
  };
  // The right screen covers x from 1280 to 2303 and y from 200 to 967. A point on neither screen
  // goes to the nearer one: (1400, 120) is 80 px above the right screen and about 120 px beside
  // the left, so it moves down to 200. At (1400, 50) the distances are 150 and about 120, so the
  // left screen takes it and x becomes 980.
  const std::vector<Case> cases = {
      {"on the right screen", Json{{"x", 1500}, {"y", 400}}, QPoint(1500, 400)},
      {"off the right screen's right edge", Json{{"x", 2250}, {"y", 900}},
       QPoint(2304 - 300, 968 - 200)},
      {"below the left screen, beside the right one", Json{{"x", 100}, {"y", 900}},
       QPoint(100, 800 - 200)},
      {"just above the right screen: its top edge", Json{{"x", 1400}, {"y", 120}},
       QPoint(1400, 200)},
      {"nearer the left screen", Json{{"x", 1400}, {"y", 50}}, QPoint(1280 - 300, 50)},
      {"left of everything", Json{{"x", -400}, {"y", 100}}, QPoint(0, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config.price_window = WindowGeometry(c.pos, size);
    auto& w = open();
    EXPECT_EQ(w.pos(), c.want);
    win.reset();
  }
  // Saving clamps to the screen the window stands on as well.
  config.price_window = WindowGeometry(Json{{"x", 1500}, {"y", 400}}, size);
  // Counted from here, because the windows opened in the loop above share the same counter.
  const int before = saves;
  auto& w = open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves == before + 1; }, 2000))
      << "the restore's move is saved";
  w.move(2200, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves == before + 2; }, 2000));
  // x = 2200 lies on the right screen, but 300 px of window would reach past its edge at 2304. The
  // saved x is therefore 2304 - 300 = 2004, while y = 300 fits and is kept.
  EXPECT_EQ(saved_pos, (Json{{"x", 2304 - w.width()}, {"y", 300}}));
}

TEST_F(PriceWindowTest, OneClampedSaveAfterABurstOfMovesAndResizes) {
  auto& w = open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves > 0; }, 2000));
  EXPECT_EQ(saves, 1) << "the restore's move is saved once";
  // Eight moves 60 ms apart take about 480 ms, longer than the 300 ms of quiet before a save. A
  // delay that ran from the first move without being started again would have written during the
  // loop, and the check after it would see a second save.
  for (int i = 0; i < 8; ++i) {
    w.move(40 + i * 10, 50 + i);
    if (i % 3 == 0)
      w.resize(320 + i, 220);
    QTest::qWait(60);  // a plain wait: a gesture takes time, moves arrive less than 300 ms apart
  }
  EXPECT_EQ(saves, 1) << "nothing written while the gesture goes on";
  const QRect s = QGuiApplication::primaryScreen()->availableGeometry();
  w.move(s.width() - 100, -30);  // partly off the screen
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves == 2; }, 2000)) << saves;
  // The stored position is the clamped one: 100 px from the right edge is pulled in until the
  // whole window fits, and -30 becomes 0. The next start can then use it as it is.
  EXPECT_EQ(saved_pos, (Json{{"x", s.width() - w.width()}, {"y", 0}}));
  EXPECT_EQ(saved_size, (Json{{"w", w.width()}, {"h", w.height()}}));
  // A failing write ends that one save; the next gesture saves again.
  save_fails = true;
  // The attempt is counted although it throws. The third save is thus the failed one, and
  // saved_pos shows the new position only after the fourth.
  w.move(10, 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves == 3; }, 2000)) << saves;
  save_fails = false;
  w.move(11, 11);
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves == 4; }, 2000)) << saves;
  EXPECT_EQ(saved_pos, (Json{{"x", 11}, {"y", 11}}));
}

TEST_F(PriceWindowTest, WheelScrollsTheBodyByTenthsOfItsHeight) {
  for (int i = 0; i < 60; ++i)
    config.watchlist->push_back(item("KR", std::to_string(100000 + i), "종목" + std::to_string(i)));
  auto& w = open();
  QScrollBar* bar = w.body()->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 2000)) << "60 rows do not fit";
  EXPECT_EQ(w.body()->rows_container()->width(), w.body()->viewport()->width());
  // One notch of the wheel is 120 units of delta and scrolls a tenth of the visible height. The
  // division is a whole-number one, and the expected distances below are multiples of that result.
  const int unit = w.body()->viewport()->height() / 10;
  QWidget other;  // another window of the program: its wheel scrolls the price window too
  other.resize(100, 100);
  other.show();
  // The event is sent to the native window and not to the widget, so it reaches the code that
  // handles the wheel for the whole program. That is how turning the wheel over the other window
  // can move this one.
  auto wheel = [&](QWidget* target, int delta) {
    QWindow* native = target->window()->windowHandle();
    const QPointF local(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent ev(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(native, &ev);
  };
  struct Step {
    QWidget* target;
    int delta;
    int moved;  // in units, positive toward the bottom
  };
  QWidget* row = &table();  // its middle is over a row
  // Each event counts by itself, cut to whole notches: 60 and -119 move nothing, and 130 moves
  // one. The rest is not carried over, or the 240 after them would bring the sum to 181 and move
  // one unit instead of two. The position runs 1, 4, 6, 6, 6, 4, 3, 4 units from the top.
  const std::vector<Step> steps = {
      {row, -120, 1}, {row, -360, 3}, {&other, -240, 2}, {row, 60, 0},
      {row, -119, 0}, {row, 240, -2}, {&other, 130, -1}, {w.header_row(), -120, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.delta);
    const int before = bar->value();
    wheel(s.target, s.delta);
    EXPECT_EQ(bar->value() - before, s.moved * unit);
  }
  // The view stays within the rows.
  wheel(row, 120 * 100);
  EXPECT_EQ(bar->value(), 0);
  wheel(row, -120 * 1000);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(bar->maximum(), w.body()->rows_container()->height() - w.body()->viewport()->height());
}

TEST_F(PriceWindowTest, HoverMakesItOpaqueAndOnTopUntilThePointerLeavesTheInnerArea) {
  config.price_alpha_idle = 0.5;
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  auto& w = open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.is_on_top(); }, 2000));
  // The area inside the window frame, in screen coordinates. The title bar lies above its top
  // edge, so a pointer there counts as having left the window.
  const QRect inner(w.mapToGlobal(QPoint(0, 0)), w.size());
  struct Step {
    const char* what;
    QWidget* part;   // where the pointer comes from or goes to
    QPoint pointer;  // the pointer's screen position at a leave
    bool enter;      // enter or leave
    bool opaque_after;
  };
  QWidget* row = &table();
  const std::vector<Step> steps = {
      {"enter a row", row, inner.center(), true, true},
      {"row to header: leave inside", row, inner.topLeft() + QPoint(5, 5), false, true},
      {"onto the title bar", &w, inner.topLeft() + QPoint(5, -5), false, false},
      {"enter the header", w.header_row(), inner.topLeft() + QPoint(5, 5), true, true},
      {"off the right edge", &w, QPoint(inner.right() + 1, inner.center().y()), false, false},
      {"enter the body", w.body(), inner.center(), true, true},
      {"off the bottom", w.body(), QPoint(inner.center().x(), inner.bottom() + 1), false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // A leave event carries no position, so the cursor has to be in its new place before the event
    // is sent. The window can then tell a move between its own parts, where it stays opaque, from
    // a real exit.
    QCursor::setPos(s.pointer);
    if (s.enter) {
      const QPointF local(1, 1);
      QEnterEvent ev(local, local, s.part->mapToGlobal(local));
      QApplication::sendEvent(&w, &ev);
    } else {
      QEvent ev(QEvent::Leave);
      QApplication::sendEvent(&w, &ev);
    }
    EXPECT_NEAR(w.windowOpacity(), s.opaque_after ? 1.0 : 0.5, 0.01);
    EXPECT_EQ(w.is_on_top(), s.opaque_after);
  }
  // The idle opacity is read anew at every exit.
  config.price_alpha_idle = 0.3;
  w.pointer_entered();
  // One pixel up and left of the inner corner is outside by the smallest step. The opacity becomes
  // 0.3 and not the 0.5 the window was opened with, so the value is not kept from the start.
  w.pointer_left(inner.topLeft() - QPoint(1, 1));
  EXPECT_NEAR(w.windowOpacity(), 0.3, 0.01);
}

TEST_F(PriceWindowTest, RightClickAnywhereOpensTheSettings) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  auto& w = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  PriceTable* r = &table();
  struct Spot {
    const char* what;
    QWidget* widget;
    QPoint at;
  };
  // The spots belong to different widgets, some nested in others. Each right click must give
  // exactly one command, so a click that passes from a child to its parents may not be answered
  // twice. With a single row, the bottom of the body is free of cells.
  const std::vector<Spot> spots = {
      {"name cell", r, r->cell_rect(0, shown(NAME_COLUMN)).center()},
      {"volume cell", r, r->cell_rect(0, shown(VOLUME_COLUMN)).center()},
      {"header", w.header_row(), w.header_row()->rect().center()},
      {"empty body", w.body()->viewport(), QPoint(10, w.body()->viewport()->height() - 5)},
      {"window", &w, QPoint(2, 2)},
  };
  for (const auto& s : spots) {
    SCOPED_TRACE(s.what);
    QTest::mouseClick(s.widget, Qt::RightButton, Qt::NoModifier, s.at);
    EXPECT_EQ(commands(), std::vector<std::string>{"OPEN_SETTINGS"});
    QTest::mouseClick(s.widget, Qt::LeftButton, Qt::NoModifier, s.at);
    EXPECT_TRUE(commands().empty()) << "the left button opens nothing";
  }
}

// ---- freshness --------------------------------------------------------------------------

// Wall-clock readings (seconds since the epoch) at 2026-06-09 hh:mm:ss in Seoul.
constexpr double AT_14_00_00 = 1780981200.0;
constexpr double AT_14_01_02 = 1780981262.0;
constexpr double AT_14_03_21 = 1780981401.0;
constexpr double AT_14_03_25 = 1780981405.0;

// Shows the times in Seoul whatever zone the machine is set to.
struct SeoulZone {
  // Stays empty when TZ was not set, so that the destructor removes the variable again instead of
  // leaving an empty one behind. The value is copied because the pointer from getenv may become
  // invalid once setenv runs.
  std::optional<std::string> saved;
  SeoulZone() {
    if (const char* tz = std::getenv("TZ"))
      saved = tz;
    setenv("TZ", "Asia/Seoul", 1);
    // The C library keeps its time zone data, so changing the variable is followed by tzset to
    // make local times use it at once. The destructor does the same after putting the old value
    // back.
    tzset();
  }
  ~SeoulZone() {
    if (saved)
      setenv("TZ", saved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

TEST_F(PriceWindowTest, EveryRowCellCarriesTheTimesOfTheLastSuccessAndFailure) {
  const SeoulZone zone;
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  auto& w = open();
  ASSERT_EQ(w.rows()->row_widgets().size(), 1u);
  // Tall enough to leave room under the rows.
  w.resize(400, 300);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table().height() > 0; }, 2000));
  const CacheKey key{"KR", "005930"};
  const Quote q{71500, 70000, 5};
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string tip;
  };
  // The steps share one store entry, so each tip depends on those before. Times are cut to the
  // second and not rounded: 14:01:02.999 reads 14:01:02. Loading does not replace a known outcome,
  // and a failure keeps the last success beside it until the next success removes the failure from
  // the tip.
  const std::vector<Step> steps = {
      {"no entry yet", [] {}, "불러오는 중"},
      {"loading", [&] { quotes.mark_loading(key); }, "불러오는 중"},
      {"failure, never a success", [&] { quotes.put(key, CacheEntry::error(AT_14_00_00 + 0.75)); },
       "갱신 실패 14:00:00"},
      {"success, to the second", [&] { quotes.put(key, CacheEntry::ok(q, AT_14_01_02 + 0.999)); },
       "갱신 14:01:02"},
      {"loading again keeps the last outcome", [&] { quotes.mark_loading(key); }, "갱신 14:01:02"},
      {"failure after a success", [&] { quotes.put(key, CacheEntry::error(AT_14_03_25)); },
       "갱신 실패 14:03:25 · 마지막 갱신 14:01:02"},
      {"loading after the failure", [&] { quotes.mark_loading({key}); },
       "갱신 실패 14:03:25 · 마지막 갱신 14:01:02"},
      {"a later success", [&] { quotes.put(key, CacheEntry::ok(q, AT_14_03_25 + 1)); },
       "갱신 14:03:26"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    w.rows()->repaint_once();
    EXPECT_EQ(tip(0), s.tip);
    for (RowColumn c : {NAME_COLUMN, PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN, VOLUME_COLUMN})
      EXPECT_EQ(shown_tip(0, c), s.tip) << "over column " << c;
  }
  // A rebuilt row shows the entry's times at once, not "불러오는 중".
  config.watchlist->push_back(item("US", "AAPL"));
  // Adding an item rebuilds the rows, which drops their painted state. The tip of the first row
  // must therefore come from the store, where the entry still has its times, while the new item
  // has no entry yet.
  w.rows()->refresh_rows();
  EXPECT_EQ(shown_tip(0, NAME_COLUMN), "갱신 14:03:26");
  EXPECT_EQ(shown_tip(1, VOLUME_COLUMN), "불러오는 중");
  // Below the rows there is no row, and no tip.
  QToolTip::hideText();
  // Row 1 is the last row, so a point 5 px under its cell is still on the table but on no row. The
  // table has to leave the event unaccepted there and also take down the tip from before.
  const QPoint below(5, table().cell_rect(1, 0).bottom() + 5);
  ASSERT_FALSE(table().row_at(below).has_value());
  QHelpEvent help(QEvent::ToolTip, below, table().mapToGlobal(below));
  QApplication::sendEvent(&table(), &help);
  EXPECT_FALSE(help.isAccepted()) << "left to the window, which has no tip";
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000)) << "the last tip goes";
}

// While the host of a row's source rests, its tooltip adds when it resumes, in local time; the
// line comes and goes with the rest, with no change of the store.
TEST_F(PriceWindowTest, WhileItsSourceRestsARowsTooltipSaysWhenItResumes) {
  const SeoulZone zone;
  WatchItem held = item("KR", "005930", "삼성전자");
  held.holding = Holding{10, 70000};
  config.watchlist->push_back(held);
  config.watchlist->push_back(item("US", "AAPL"));
  const Quote q{71500, 70000, 5};
  quotes.put({"KR", "005930"}, CacheEntry::ok(q, AT_14_01_02));
  quotes.put({"US", "AAPL"}, CacheEntry::ok(Quote{189.5, 185.0, 5}, AT_14_01_02));
  auto& w = open();
  // Built with the same function the rows may use, so this test does not judge its wording. It
  // checks which lines the tooltip has and their order: times, then the rest, then the holding.
  const std::string holding = holding_tooltip("KR", *held.holding, q);
  struct Step {
    const char* what;
    std::optional<HostHold> kr_hold;
    std::string kr_tip;
  };
  // The end is 70 s after 14:03:21, so 14:04:31, and the tooltip gives it to the minute as 14:04.
  // The slowed hold ends at nearly the same time, so the missing line there can only come from its
  // reason.
  const HostHold resting{HostHold::Reason::resting, AT_14_03_21 + 70, 429};
  const HostHold slowed{HostHold::Reason::slowed, AT_14_03_21 + 60, 0};
  const std::vector<Step> steps = {
      {"no hold", std::nullopt, "갱신 14:01:02\n" + holding},
      {"resting", resting, "갱신 14:01:02\n요청 제한으로 쉬는 중 · 14:04 재개\n" + holding},
      {"only slowed: no such line", slowed, "갱신 14:01:02\n" + holding},
      {"resting again", resting, "갱신 14:01:02\n요청 제한으로 쉬는 중 · 14:04 재개\n" + holding},
      {"the rest ended", std::nullopt, "갱신 14:01:02\n" + holding},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    holds.clear();
    if (s.kr_hold)
      holds["KR"] = *s.kr_hold;
    w.rows()->refresh_rows();
    for (RowColumn c : {NAME_COLUMN, PRICE_COLUMN})
      EXPECT_EQ(shown_tip(0, c), s.kr_tip);
    // The hold is filed under the Korean market. The American row beside it must keep its tip,
    // which a hold applied to all rows would change.
    EXPECT_EQ(shown_tip(1, NAME_COLUMN), "갱신 14:01:02");
  }
}

TEST_F(PriceWindowTest, RowsRepaintOnlyWhenTheStoreChangedOrANameWouldTurnGrayOrBack) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  const CacheKey key{"KR", "005930"};
  const double t0 = clock.wall_now();
  quotes.put(key, CacheEntry::ok(Quote{110, 100, 1}, t0));
  kr_open = true;
  us_open = true;
  auto& w = open();
  // Brings the rows up to date once, so that the first step starts with nothing left to paint and
  // any repaint counted later belongs to its own step.
  w.rows()->refresh_rows();
  ASSERT_EQ(w.rows()->row_widgets().size(), 1u);
  const QColor gray("gray");
  struct Step {
    const char* what;
    std::function<void()> change;
    bool repaints;
    std::string price;  // what the price cell shows after the step
    bool gray;
  };
  // Three intervals of an open market are 30 s.
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, false, "110", false},
      {"time passes, still fresh", [&] { clock.set_now(t0 + 20); }, false, "110", false},
      {"a new quote",
       [&] {
         quotes.put(key, CacheEntry::ok(Quote{120, 100, 1}, t0 + 20));
       },
       true, "120", false},
      {"the same store again", [] {}, false, "120", false},
      {"old enough to turn gray", [&] { clock.set_now(t0 + 51); }, true, "120", true},
      {"older, still gray", [&] { clock.set_now(t0 + 70); }, false, "120", true},
      {"Seoul closes: no longer gray", [&] { kr_open = false; }, true, "120", false},
      {"loading", [&] { quotes.mark_loading(key); }, true, "120", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // No event loop runs between the two readings, so the timer cannot add a repaint of its own to
    // the difference.
    const int before = w.rows()->repaint_count();
    s.change();
    w.rows()->refresh_rows();
    EXPECT_EQ(w.rows()->repaint_count() - before, s.repaints ? 1 : 0);
    EXPECT_EQ(text(0, PRICE_COLUMN), s.price);
    EXPECT_EQ(colour(0, NAME_COLUMN) == gray, s.gray);
  }
}

TEST_F(PriceWindowTest, ANameTurnsGrayWhenItsQuoteIsOlderThanThreeIntervalsOfAnOpenMarket) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("KOSPI", "KOSPI", "코스피"));
  config.watchlist->push_back(item("US", "AAPL", "Apple"));
  config.watchlist->push_back(item("KR", "000660", "하이닉스"));  // never a success
  const double t0 = clock.wall_now();
  for (const auto& [m, c] : {std::pair{"KR", "005930"}, {"KOSPI", "KOSPI"}, {"US", "AAPL"}})
    quotes.put({m, c}, CacheEntry::ok(Quote{110, 100, 1}, t0));
  // This item has failed without ever succeeding, so there is no quote whose age could be judged.
  // Its name stays normal in every step, although the failure is the oldest entry.
  quotes.put({"KR", "000660"}, CacheEntry::error(t0 - 1000));
  auto& w = open();
  const auto& rows = w.rows()->row_widgets();
  ASSERT_EQ(rows.size(), 4u);
  const QColor normal = colour(0, NAME_COLUMN);
  const QColor gray("gray");
  ASSERT_NE(normal, gray);
  // One letter per row makes a wrong row easy to find in a failure. A "?" stands for a colour that
  // is neither normal nor gray, so an unexpected third colour does not pass for either.
  auto grays = [&] {
    std::string out;
    for (std::size_t r = 0; r < table().row_count(); ++r)
      out += colour(r, NAME_COLUMN) == gray ? 'G' : (colour(r, NAME_COLUMN) == normal ? '.' : '?');
    return out;
  };
  struct Step {
    const char* what;
    double age;  // seconds since t0
    bool kr, us;
    std::string want;  // per row: G gray, . normal
  };
  // The interval of an open market is 10 s for both hours, so three of them are 30 s.
  const std::vector<Step> steps = {
      {"fresh, all open", 0, true, true, "...."},
      {"exactly three intervals", 30, true, true, "...."},
      {"older, all open", 30.5, true, true, "GGG."},
      {"older, Seoul closed", 30.5, false, true, "..G."},
      {"older, New York closed", 30.5, true, false, "GG.."},
      {"older, all closed", 600, false, false, "...."},
      {"older, open again", 600, true, true, "GGG."},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    clock.set_now(t0 + s.age);
    kr_open = s.kr;
    us_open = s.us;
    w.rows()->repaint_once();
    EXPECT_EQ(grays(), s.want);
  }
  // Index items follow the Seoul hours; each market is asked once per repaint.
  hours_asked.clear();
  w.rows()->repaint_once();
  // Sorted because the order of the questions does not matter. Two answers for four rows show that
  // the index shares the Korean one and that the two Korean items do not ask twice.
  std::sort(hours_asked.begin(), hours_asked.end());
  EXPECT_EQ(hours_asked, (std::vector<std::string>{"KR", "US"}));
  // The price cells keep their colours while the name is gray.
  EXPECT_EQ(colour(0, PRICE_COLUMN), QColor("#c00000"));
  // A failure does not make it fresh; a new quote does, at the next repaint.
  quotes.put({"KR", "005930"}, CacheEntry::error(clock.wall_now()));
  // The American quote is dated one second ago, so its row is fresh again. The Korean item got a
  // failure dated now, which leaves its last success 600 s old and its name gray.
  quotes.put({"US", "AAPL"}, CacheEntry::ok(Quote{90, 100, 1}, clock.wall_now() - 1));
  w.rows()->repaint_once();
  EXPECT_EQ(grays(), "GG..");
  EXPECT_EQ(colour(2, PRICE_COLUMN), QColor("#0040c0"));
  quotes.put({"KR", "005930"}, CacheEntry::ok(Quote{110, 100, 1}, clock.wall_now()));
  w.rows()->repaint_once();
  EXPECT_EQ(grays(), ".G..");
}

TEST_F(PriceWindowTest, ALongListIsNotGrayWhileTheSchedulerIsStillComingRound) {
  // One fetch starts per tick of at most 1.3 s, so 30 items come round about every 39 s: a quote
  // of 35 s is as fresh as the scheduler makes it, one of three rounds and more is stale.
  for (int i = 0; i < 30; ++i)
    config.watchlist->push_back(item("KR", std::to_string(100000 + i), "종목" + std::to_string(i)));
  const double t0 = clock.wall_now();
  for (int i = 0; i < 30; ++i)
    quotes.put({"KR", std::to_string(100000 + i)}, CacheEntry::ok(Quote{110, 100, 1}, t0));
  kr_open = true;
  auto& w = open();
  const auto& rows = w.rows()->row_widgets();
  ASSERT_EQ(rows.size(), 30u);
  const QColor normal = colour(0, NAME_COLUMN);
  const QColor gray("gray");
  // With 30 items a round takes 30 * 1.3 = 39 s, and three rounds take 117 s. So 35 s and 100 s
  // are fresh, though both are past the 30 s that hold for a short list, and 118 s is just over
  // the limit.
  for (const auto& [age, want] : {std::pair{35.0, normal}, {100.0, normal}, {118.0, gray}}) {
    SCOPED_TRACE(age);
    clock.set_now(t0 + age);
    w.rows()->repaint_once();
    EXPECT_EQ(colour(0, NAME_COLUMN), want);
    EXPECT_EQ(colour(29, NAME_COLUMN), want);
  }
}

// ---- the accessibility bus ---------------------------------------------------------------

// What an accessibility client reads of the rows: every cell as the text it shows.
std::vector<std::vector<std::string>> read_table(QAccessibleTableInterface* t) {
  std::vector<std::vector<std::string>> out;
  for (int r = 0; r < t->rowCount(); ++r) {
    out.emplace_back();
    for (int c = 0; c < t->columnCount(); ++c) {
      QAccessibleInterface* cell = t->cellAt(r, c);
      // A cell without an interface reads "?", which matches none of the texts the tests expect.
      // It shows up as a difference instead of a crash.
      out.back().push_back(cell != nullptr ? cell->text(QAccessible::Name).toStdString() : "?");
    }
  }
  return out;
}

TEST_F(PriceWindowTest, TheRowsShowEveryCellToTheAccessibilityBusAsATable) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("US", "AAPL", "Apple"));
  quote("KR", "005930", 71500, 70000, 12345678);
  auto& w = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The table interface taken here is used until the end of the test, across rebuilds of the rows.
  // It belongs to the table widget, which stays the same while its rows come and go.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&table());
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::Table);
  QAccessibleTableInterface* t = iface->tableInterface();
  ASSERT_NE(t, nullptr);
  using Texts = std::vector<std::vector<std::string>>;
  EXPECT_EQ(read_table(t), (Texts{{"삼성전자", "71,500", "+1,500", "+2.14%", "12,345,678"},
                                  {"Apple", "-", "-", "-", "-"}}));

  // Each cell knows its place, its column's header and its row's tooltip, and stands where
  // it is painted.
  const std::vector<std::string> five = {"종목명", "현재가", "등락", "등락률", "거래량"};
  for (int r = 0; r < t->rowCount(); ++r) {
    for (int c = 0; c < t->columnCount(); ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      QAccessibleInterface* cell = t->cellAt(r, c);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->role(), QAccessible::Cell);
      QAccessibleTableCellInterface* place = cell->tableCellInterface();
      ASSERT_NE(place, nullptr);
      EXPECT_EQ(place->rowIndex(), r);
      EXPECT_EQ(place->columnIndex(), c);
      EXPECT_EQ(place->table(), iface);
      EXPECT_EQ(cell->parent(), iface);
      const auto headers = place->columnHeaderCells();
      ASSERT_EQ(headers.size(), 1);
      EXPECT_EQ(headers[0]->role(), QAccessible::ColumnHeader);
      EXPECT_EQ(headers[0]->text(QAccessible::Name).toStdString(), five[c]);
      EXPECT_EQ(cell->text(QAccessible::Description).toStdString(), tip(r));
      const QRect painted = table().cell_rect(r, c);
      EXPECT_EQ(cell->rect(), QRect(table().mapToGlobal(painted.topLeft()), painted.size()));
      // Compares pointers and not just contents: a hit test in the middle of the painted cell must
      // return the very object that cellAt gave. A client can then recognise a cell it already
      // knows.
      EXPECT_EQ(iface->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);
    }
  }
  // As children: the header row first, then the rows' cells row by row.
  ASSERT_EQ(iface->childCount(), 15);
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* child = iface->child(i);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(iface->indexOfChild(child), i);
    if (i < 5) {
      EXPECT_EQ(child->role(), QAccessible::ColumnHeader);
      EXPECT_EQ(child->text(QAccessible::Name).toStdString(), five[i]);
    }
  }
  EXPECT_EQ(iface->child(5), t->cellAt(0, 0));
  EXPECT_EQ(iface->child(14), t->cellAt(1, 4));
  EXPECT_EQ(t->cellAt(2, 0), nullptr);
  EXPECT_EQ(t->cellAt(0, 5), nullptr);

  // The texts follow the rows: a new quote, a holding's column, a row more, a row less.
  quote("US", "AAPL", 189.5, 190.25, 51234567);
  w.rows()->repaint_once();
  EXPECT_EQ(read_table(t)[1],
            (std::vector<std::string>{"Apple", "189.50", "-0.75", "-0.39%", "51,234,567"}));
  (*config.watchlist)[0].holding = Holding{10, 71000};
  w.rows()->holdings_changed();
  ASSERT_EQ(t->columnCount(), 6);
  EXPECT_EQ(t->columnDescription(5).toStdString(), "평가손익");
  EXPECT_EQ(t->cellAt(0, 5)->text(QAccessible::Name).toStdString(), "+5,000");
  EXPECT_EQ(t->cellAt(1, 5)->text(QAccessible::Name).toStdString(), "");
  config.watchlist->push_back(item("KOSPI", "KOSPI", "코스피"));
  w.rows()->refresh_rows();
  ASSERT_EQ(t->rowCount(), 3);
  EXPECT_EQ(t->cellAt(2, 0)->text(QAccessible::Name).toStdString(), "코스피");
  config.watchlist->erase(config.watchlist->begin());
  w.rows()->refresh_rows();
  EXPECT_EQ(read_table(t), (Texts{{"Apple", "189.50", "-0.75", "-0.39%", "51,234,567"},
                                  {"코스피", "-", "-", "-", "-"}}));
}

// With a client listening, the table says when its rows change and when a cell's text does.
// Runs under Xvfb with the accessibility bus on (test_price_window_accessibility_bus).
TEST_F(PriceWindowTest, TheTableTellsListeningClientsWhatChanged) {
  // The update handler is a plain function pointer, so the lambda cannot capture anything. The
  // static pointer leads it to this test's list, and is cleared when the list goes.
  static std::vector<std::pair<QAccessible::Event, QString>>* seen = nullptr;
  std::vector<std::pair<QAccessible::Event, QString>> events;
  seen = &events;
  const auto handler = [](QAccessibleEvent* e) {
    QAccessibleInterface* about = e->accessibleInterface();
    seen->emplace_back(e->type(), about != nullptr ? about->text(QAccessible::Name) : QString());
  };
  QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(handler);
  QAccessible::setActive(true);
  // Puts the old handler back on every way out, the skip and a failed assertion included, both of
  // which return from the test early. Otherwise the handler would go on writing through a pointer
  // to a list that no longer exists.
  struct Restore {
    QAccessible::UpdateHandler handler;
    ~Restore() {
      QAccessible::installUpdateHandler(handler);
      QAccessible::setActive(false);
      seen = nullptr;
    }
  } restore{before};
  // The X11 platform's bridge to the accessibility bus comes up once it reaches that bus; the
  // offscreen platform has none.
  if (std::getenv("QUORVANE_ACCESSIBILITY_BUS") == nullptr)
    GTEST_SKIP() << "needs the accessibility bus (test_price_window_accessibility_bus)";
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
      << "the bridge to the accessibility bus never came up";

  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  auto& w = open();
  QAccessibleTableInterface* t = QAccessible::queryAccessibleInterface(&table())->tableInterface();
  // Fetched before the events are counted, so that a client's cell exists when its text changes.
  QAccessibleInterface* price = t->cellAt(0, 1);
  ASSERT_NE(price, nullptr);
  auto count = [&](QAccessible::Event type, const QString& name) {
    return std::count_if(events.begin(), events.end(),
                         [&](const auto& e) { return e.first == type && e.second == name; });
  };
  events.clear();
  quote("KR", "005930", 71500, 70000, 1);
  w.rows()->repaint_once();
  EXPECT_EQ(count(QAccessible::NameChanged, QStringLiteral("71,500")), 1);
  // The store has not changed since the last repaint, so the count must stay at 1. A table that
  // announced every repaint would make a screen reader repeat the price.
  w.rows()->repaint_once();
  EXPECT_EQ(count(QAccessible::NameChanged, QStringLiteral("71,500")), 1) << "only on a change";
  // The tooltip is every cell's description: a new one is told for the cells a client has.
  EXPECT_GE(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.first == QAccessible::DescriptionChanged; }),
            1);

  events.clear();
  config.watchlist->push_back(item("US", "AAPL", "Apple"));
  w.rows()->refresh_rows();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.first == QAccessible::TableModelChanged; }),
            1);
  EXPECT_EQ(t->rowCount(), 2);
  EXPECT_EQ(t->cellAt(1, 0)->text(QAccessible::Name).toStdString(), "Apple");
}

// ---- the mini chart cell -----------------------------------------------------------------

// A day of minute points from `open_price` to `close_price`, through a dip below both.
ChartLine day_line(double prev_close, double open_price, double close_price) {
  ChartLine line;
  line.prev_close = prev_close;
  line.session_start = 0;
  line.session_end = 390;
  for (int m = 0; m <= 240; ++m) {
    const double f = m / 240.0;
    // A half sine that is 0 at both ends and 2 % of the previous close in the middle. For 70,000
    // with a day from 69,800 to 70,700 the middle is 70,250 - 1,400 = 68,850, so the line passes
    // below the close and comes back. The points stop at minute 240 of a session of 390.
    const double dip = 0.02 * prev_close * std::sin(f * 3.14159);
    line.points.push_back({double(m), open_price + (close_price - open_price) * f - dip});
  }
  return line;
}

// Pixels of the painted rows inside `area` that are clearly red, and clearly blue.
std::pair<int, int> red_and_blue(const QImage& image, const QRect& area) {
  int red = 0, blue = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The limits fit the colours of the rows: the rise colour (192, 0, 0) counts as red and the
      // fall colour (0, 64, 192) as blue. Black, white and gray have equal parts and count as
      // neither, so texts and the faint level do not disturb the totals.
      if (c.red() > 140 && c.green() < 100 && c.blue() < 100)
        ++red;
      if (c.blue() > 140 && c.red() < 100 && c.green() < 130)
        ++blue;
    }
  }
  return {red, blue};
}

TEST_F(PriceWindowTest, TheChartCellComesAfterThePercentAndDrawsTheLineInTheColourOfItsSide) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("KR", "000660", "SK하이닉스"));
  // Unchanged quotes: every text is black, so red and blue can only come from the lines.
  quote("KR", "005930", 70000, 70000, 100);
  quote("KR", "000660", 150000, 150000, 100);
  auto& w = open();
  w.resize(600, 300);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  PriceTable& t = table();
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.width() == 600; }, 2000));
  // Widths and header are noted before the chart comes on, so that switching it off can be checked
  // against the real earlier state.
  const std::vector<int> off_widths = t.row_column_widths();
  const auto off_header = w.rows()->header_widths();
  ASSERT_EQ(off_widths.size(), 5u);
  EXPECT_EQ(red_and_blue(t.grab().toImage(), t.rect()), std::make_pair(0, 0));

  t.set_chart_shown(true);
  using Order = std::vector<std::size_t>;
  EXPECT_EQ(t.shown_order(), (Order{NAME_COLUMN, PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN,
                                    PriceTable::CHART_SLOT, VOLUME_COLUMN}));
  const std::vector<int> on_widths = t.row_column_widths();
  ASSERT_EQ(on_widths.size(), 6u);
  EXPECT_EQ(on_widths[4], CHART_CELL_WIDTH) << "narrow, and it does not grow";
  // The chart keeps its fixed width, so the other five columns give up the room for it and
  // together they still fill the 600 px.
  EXPECT_EQ(std::accumulate(on_widths.begin(), on_widths.end(), 0), 600);
  EXPECT_EQ(t.title(4), QString()) << "no title over the chart";
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&t)->tableInterface()->columnCount(), 6);
  EXPECT_TRUE(QTest::qWaitFor([&] { return t.title_rect(4).x() == t.cell_rect(0, 4).x(); }, 2000))
      << "the header makes room above it";

  // Row 0 ends above its previous close, row 1 below; both cross it during the day.
  t.set_day_line(0, day_line(70000, 69800, 70700));
  t.set_day_line(1, day_line(150000, 150500, 148000));
  const QImage on = t.grab().toImage();
  // The whole line takes one colour, decided by its end against the previous close. Row 0 spends
  // part of the day below the close and must still have no blue pixel, and row 1 starts above it
  // and must have no red one.
  const auto [rise_red, rise_blue] = red_and_blue(on, t.cell_rect(0, 4));
  const auto [fall_red, fall_blue] = red_and_blue(on, t.cell_rect(1, 4));
  EXPECT_GT(rise_red, 20) << "a line in the rise colour";
  EXPECT_EQ(rise_blue, 0);
  EXPECT_GT(fall_blue, 20) << "a line in the fall colour";
  EXPECT_EQ(fall_red, 0);
  // The faint level at the previous close is there, lighter than the line.
  int faint = 0;
  const QRect cell = t.cell_rect(0, 4);
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const QColor c = on.pixelColor(x, y);
      // Adds 1 for each light gray pixel: equal parts above 150 leave out dark strokes, and below
      // 255 leave out the white background.
      faint += c.red() == c.green() && c.green() == c.blue() && c.red() > 150 && c.red() < 255;
    }
  }
  EXPECT_GT(faint, 5);
  EXPECT_EQ(red_and_blue(on, t.cell_rect(0, 3)), std::make_pair(0, 0)) << "only in its cell";

  // Off again: the widths of before, no line anywhere, and no line kept for later.
  t.set_chart_shown(false);
  EXPECT_EQ(t.shown_columns(), 5u);
  EXPECT_EQ(t.row_column_widths(), off_widths);
  EXPECT_EQ(w.rows()->header_widths(), off_header);
  EXPECT_EQ(red_and_blue(t.grab().toImage(), t.rect()), std::make_pair(0, 0));
  // The chart is off, so this line must be dropped. If it were stored, it would appear when the
  // chart is switched on again in the next statement.
  t.set_day_line(0, day_line(70000, 69800, 70700));  // ignored while off
  t.set_chart_shown(true);
  EXPECT_EQ(red_and_blue(t.grab().toImage(), t.cell_rect(0, 4)), std::make_pair(0, 0));
}

// Hostile and odd lines draw what can be drawn and never leave the cell.
TEST_F(PriceWindowTest, TheChartCellCopesWithOddLines) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  quote("KR", "005930", 70000, 70000, 100);
  auto& w = open();
  w.resize(600, 300);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  PriceTable& t = table();
  t.set_chart_shown(true);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    ChartLine line;
    bool red;
  };
  // In the cases that expect red, the last usable point lies above the close of 100. A flat day at
  // the close has no side, and without a finite previous close no side can be told, so neither
  // gives red. The session from 5 to 5 has no length, so a position cannot simply be computed by
  // dividing by it.
  const std::vector<Case> cases = {
      {"no points", ChartLine{{}, 100, 0, 390}, false},
      {"one point above", ChartLine{{{10, 101}}, 100, 0, 390}, true},
      {"a flat day at the close", ChartLine{{{0, 100}, {100, 100}}, 100, 0, 390}, false},
      {"non-finite prices skipped",
       ChartLine{{{0, nan}, {5, 101}, {9, inf}, {10, 102}}, 100, 0, 390}, true},
      {"points outside the session", ChartLine{{{-50, 101}, {900, 102}}, 100, 0, 390}, true},
      {"an empty session", ChartLine{{{0, 101}, {1, 102}}, 100, 5, 5}, true},
      {"no previous close", ChartLine{{{0, 101}}, nan, 0, 390}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.set_day_line(0, c.line);
    const QImage image = t.grab().toImage();
    EXPECT_EQ(red_and_blue(image, t.cell_rect(0, 4)).first > 0, c.red);
    // Takes in everything under the only row's chart cell. The quote is unchanged and its texts
    // are black, so any red or blue there would come from a line drawn too far down.
    QRect outside = t.rect();
    outside.setTop(t.cell_rect(0, 4).bottom() + 1);
    EXPECT_EQ(red_and_blue(image, outside), std::make_pair(0, 0));
  }
}

// ---- the item's page -----------------------------------------------------------------------

TEST_F(PriceWindowTest, ADoubleClickOnARowOpensTheItemsPageAndASingleClickDoesNot) {
  // The test environment points both sites at http://127.0.0.1:9.
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("KOSPI", "kospi", "코스피"));
  config.watchlist->push_back(item("US", "BRK.B", "Berkshire"));
  auto& w = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const auto& rows = w.rows()->row_widgets();
  ASSERT_EQ(rows.size(), 3u);
  struct Case {
    std::size_t row;
    RowColumn column;
    std::string url;
  };
  // The market decides the kind of page: a stock, an index or an American symbol. The index code
  // is stored in small letters and appears in capitals in the address, while the dot in the
  // American symbol stays as it is. Each case uses another column, as the whole row opens the
  // page.
  const std::vector<Case> cases = {
      {0, NAME_COLUMN, "http://127.0.0.1:9/item/main.naver?code=005930"},
      {1, PCT_COLUMN, "http://127.0.0.1:9/sise/sise_index.naver?code=KOSPI"},
      {2, VOLUME_COLUMN, "http://127.0.0.1:9/quote/BRK.B"},
  };
  PriceTable* cells = &table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const QPoint at = cells->cell_rect(c.row, shown(c.column)).center();
    // Cleared for each case, so the comparison at the end of the round also proves that the double
    // click opened a single page.
    opened.clear();
    QTest::mouseClick(cells, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(opened.empty()) << "a single click opens nothing";
    QTest::mouseDClick(cells, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_TRUE(opened.empty()) << "nor does the right button";
    commands();  // the right presses asked for the settings, as always
    QTest::mouseDClick(cells, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(opened, std::vector<std::string>{c.url});
  }
  opened.clear();
  QTest::mouseDClick(w.header_row(), Qt::LeftButton, Qt::NoModifier,
                     w.header_row()->rect().center());
  EXPECT_TRUE(opened.empty()) << "the header is no row";
  QTest::mouseDClick(w.body()->viewport(), Qt::LeftButton, Qt::NoModifier,
                     QPoint(5, w.body()->viewport()->height() - 3));
  EXPECT_TRUE(opened.empty()) << "nor is the space under the rows";
}

// ---- holdings ---------------------------------------------------------------------------------

TEST_F(PriceWindowTest, HoldingsBringTheProfitColumnAndTheFooterAndTakeThemAway) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("US", "AAPL", "Apple"));
  config.watchlist->push_back(item("KOSPI", "KOSPI", "코스피"));
  quote("KR", "005930", 71800, 71500, 100);
  quote("US", "AAPL", 189.5, 185, 200);
  quote("KOSPI", "KOSPI", 2650.31, 2625, std::nullopt);
  auto& w = open();
  w.resize(600, 300);
  const auto& rows = w.rows()->row_widgets();
  const std::vector<std::string> five = {"종목명", "현재가", "등락", "등락률", "거래량"};
  // Without holdings: the five columns and nothing else.
  auto as_without_holdings = [&] {
    return titles() == five && w.rows()->column_count() == 5 && !w.footer()->isVisible() &&
           table().shown_columns() == 5 && table().row_column_widths().size() == 5 &&
           table().header_widths()[PNL_COLUMN] == 0;
  };
  ASSERT_TRUE(as_without_holdings());
  const QSize natural = w.sizeHint();

  // A Korean holding: the sixth column, its cell, the tooltip and the footer.
  (*config.watchlist)[0].holding = Holding{10, 71000};
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.rows()->column_count() == 6; }, 2000));
  std::vector<std::string> six = five;
  six.push_back("평가손익");
  EXPECT_EQ(titles(), six);
  EXPECT_TRUE(w.footer()->isVisible());
  ASSERT_EQ(rows.size(), 3u);
  // Ten shares at 71,800 bought at 71,000 give 8,000, which is 1.13 % of the 710,000 paid. The
  // footer's figure for today uses the previous close instead: 10 * (71,800 - 71,500) = 3,000.
  EXPECT_EQ(text(0, PNL_COLUMN), "+8,000");
  EXPECT_EQ(colour(0, PNL_COLUMN), QColor("#c00000"));
  EXPECT_EQ(text(1, PNL_COLUMN), "") << "an item without a holding leaves it blank";
  EXPECT_EQ(text(2, PNL_COLUMN), "");
  for (RowColumn c :
       {NAME_COLUMN, PRICE_COLUMN, DIFF_COLUMN, PCT_COLUMN, VOLUME_COLUMN, PNL_COLUMN}) {
    EXPECT_EQ(shown_tip(0, c),
              freshness_text(quotes.get({"KR", "005930"})) +
                  "\n보유 10주 · 평균 71,000 · 평가 718,000 · 손익 +8,000 (+1.13%)");
  }
  EXPECT_EQ(w.rows()->footer_texts().line(),
            "평가 718,000원 · 손익 +8,000원 (+1.13%) · 오늘 +3,000원");
  const QString html = w.rows()->footer_label()->text();
  EXPECT_TRUE(html.contains(QStringLiteral("color:#c00000\">손익 +8,000원 (+1.13%)")))
      << html.toStdString();
  // The title stands above its column.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return title_in_window(PNL_COLUMN).x() == cell_in_window(0, PNL_COLUMN).x() &&
               title_in_window(PNL_COLUMN).width() == cell_in_window(0, PNL_COLUMN).width();
      },
      2000));

  // A US holding: without a rate the totals leave it out and say so; the rate arriving later
  // brings it in.
  (*config.watchlist)[1].holding = Holding{2.5, 180.25};
  w.rows()->holdings_changed();  // the settings window's save: at once
  // 2.5 * (189.50 - 180.25) is 23.125 dollars. The cell shows the profit in the item's own
  // currency, so it needs no exchange rate, while the footer adds up in won and has to leave the
  // item out for now.
  EXPECT_EQ(text(1, PNL_COLUMN), "+23.12");
  EXPECT_EQ(w.rows()->footer_texts().line(),
            "평가 718,000원 · 손익 +8,000원 (+1.13%) · 오늘 +3,000원 · 미국 주식 제외(환율 없음)");
  quotes.put({"US", "KRW=X"}, CacheEntry::ok(Quote{1400, 1390, 0}, 2.0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.rows()->footer_texts().missing.empty(); }, 2000));
  // At 1,400 won per dollar the American part is worth 2.5 * 189.5 * 1,400 = 663,250, which with
  // 718,000 makes 1,381,250. The profit is 8,000 + 23.125 * 1,400 = 40,375, or 3.01 % of
  // 1,340,875. Today's figure uses the same rate: 3,000 + 2.5 * 4.5 * 1,400 = 18,750.
  EXPECT_EQ(w.rows()->footer_texts().line(),
            "평가 1,381,250원 · 손익 +40,375원 (+3.01%) · 오늘 +18,750원");
  EXPECT_EQ(rows.size(), 3u) << "the rate is never a row";
  // A fetch under way, and a failed one, keep the figures of the last quote.
  quotes.mark_loading(CacheKey{"KR", "005930"});
  // The rate's entry now says error, yet the totals still use the 1,400 from before. Dropping it
  // would make the American holding leave the footer at each failed fetch.
  quotes.put({"US", "KRW=X"}, CacheEntry::error(3.0));
  w.rows()->repaint_once();
  EXPECT_EQ(text(0, PNL_COLUMN), "+8,000");
  EXPECT_EQ(w.rows()->footer_texts().line(),
            "평가 1,381,250원 · 손익 +40,375원 (+3.01%) · 오늘 +18,750원");
  // A loss turns the cell and the footer blue.
  quote("KR", "005930", 60000, 71500, 100);
  quote("US", "AAPL", 100, 185, 200);
  w.rows()->repaint_once();
  // Ten shares at 60,000 against 71,000 lose 110,000. The American item falls below its purchase
  // price as well, so the total is a loss too.
  EXPECT_EQ(text(0, PNL_COLUMN), "-110,000");
  EXPECT_EQ(colour(0, PNL_COLUMN), QColor("#0040c0"));
  EXPECT_EQ(w.rows()->footer_texts().pnl_direction, Direction::fall);

  // An item added while holdings exist is built with the sixth column.
  config.watchlist->push_back(item("KR", "000660", "SK하이닉스"));
  // rows refers to the window's own list, so its size follows each rebuild without being fetched
  // again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows.size() == 4; }, 2000));
  EXPECT_EQ(w.rows()->column_count(), 6u);
  EXPECT_EQ(table().shown_columns(), 6u);
  EXPECT_EQ(table().row_count(), 4u);
  EXPECT_EQ(table().slot_text(3, shown(PNL_COLUMN)), "");

  // Cleared again: the window is as it was without them.
  for (WatchItem& it : *config.watchlist)
    it.holding.reset();
  ASSERT_TRUE(QTest::qWaitFor(as_without_holdings, 2000));
  EXPECT_EQ(shown_tip(0, NAME_COLUMN), freshness_text(quotes.get({"KR", "005930"})));
  {
    // The five columns fill the width again, as they did before the sixth came.
    const std::vector<int> widths = table().row_column_widths();
    EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), table().width());
  }
  config.watchlist->pop_back();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows.size() == 3; }, 2000));
  // The extra item is taken out first, so that the rows are the same three as when the natural
  // size was noted. The size must then return, with no space left over from the footer or the
  // sixth column.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.sizeHint() == natural; }, 2000))
      << w.sizeHint().width() << "x" << w.sizeHint().height();
}

TEST_F(PriceWindowTest, AHoldingOnADisabledItemShowsNothing) {
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("KR", "000660", "SK하이닉스", false));
  (*config.watchlist)[1].holding = Holding{1, 100000};
  auto& w = open();
  // The only holding belongs to an item that is not shown, so neither the column nor the footer
  // appears. Once the item is enabled both come, with dashes, because it has no quote to value the
  // holding with.
  EXPECT_EQ(w.rows()->column_count(), 5u);
  EXPECT_FALSE(w.footer()->isVisible());
  (*config.watchlist)[1].enabled = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.footer()->isVisible(); }, 2000));
  EXPECT_EQ(w.rows()->footer_texts().line(), "평가 - · 손익 - · 오늘 -") << "no quote yet";
  // A dash means that a holding exists but cannot be valued yet. An item without a holding leaves
  // the cell blank instead.
  EXPECT_EQ(text(1, PNL_COLUMN), "-");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Outside its regular session a row says which session its price belongs to: a gray word after
// the name (read with the name by screen readers) and a tooltip line with the next opening;
// while every row's market is closed the rows wake only at minutes' starts and for new quotes.
TEST_F(PriceWindowTest, ARowSaysItsSessionAndTheRowsRestWhileEveryMarketIsClosed) {
  const SeoulZone zone;
  // Set before open(), which copies the function into the window's context. The times passed to it
  // come from the fixture's clock, so each case chooses its moment through set_now.
  sessions = [](const std::string& m, std::chrono::system_clock::time_point t) {
    return session_at(m, t);
  };
  config.watchlist->push_back(item("KR", "005930", "삼성전자"));
  config.watchlist->push_back(item("US", "AAPL"));
  Quote aapl{189.5, 185.0, 5};
  aapl.extended = ExtendedPrice{190.1, 0.6, 0.32, ExtendedSession::post};
  // The quote is dated one second after the epoch, which is 09:00:01 in Seoul. That explains the
  // time expected in the regular session, when the tooltip has no line about the session and the
  // time of the quote comes last.
  quotes.put({"KR", "005930"}, CacheEntry::ok(Quote{71500, 70000, 5}, 1.0));
  quotes.put({"US", "AAPL"}, CacheEntry::ok(aapl, 1.0));
  struct Case {
    const char* what;
    double at;  // UTC
    const char* kr_tag;
    const char* us_tag;
    const char* kr_line;  // the last line of the Korean row's tooltip
    bool slowed;
  };
  // The rows slow down only if no market is open in any session. On the Monday morning New York is
  // closed but Seoul trades, so they do not. In the second case both are outside regular hours but
  // still trading, and at Christmas both are closed.
  const std::vector<Case> cases = {
      // Monday 2026-12-21 10:00 Seoul; Sunday 20:00 in New York.
      {"Seoul's regular session", 1797814800, "", "휴장", "갱신 09:00:01", false},
      // Monday 2026-12-21 22:00 UTC: 07:00 Tuesday in Seoul, 17:00 Monday in New York.
      {"Seoul's pre-market, New York's after-market", 1797890400, "프리", "애프터 190.10 +0.32%",
       "프리마켓 · 정규장 개장 12/22(화) 09:00", false},
      // Friday 2026-12-25 12:00 UTC: Christmas on both sides.
      {"Christmas", 1798200000, "휴장", "휴장", "휴장 · 성탄절 · 다음 개장 12/28(월) 07:00", true},
  };
  auto& w = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clock.set_now(c.at);
    w.rows()->refresh_rows();
    EXPECT_EQ(table().suffix(0).toStdString(), c.kr_tag);
    EXPECT_EQ(table().suffix(1).toStdString(), c.us_tag);
    const std::string kr_tip = tip(0);
    // Takes what follows the last line break. If the tooltip has a single line, rfind returns
    // npos, and npos + 1 wraps round to 0, so the whole text is compared.
    EXPECT_EQ(kr_tip.substr(kr_tip.rfind('\n') + 1), c.kr_line);
    EXPECT_EQ(w.rows()->slowed(), c.slowed);
    EXPECT_EQ(text(0, NAME_COLUMN), "삼성전자") << "the name cell keeps the name alone";
    EXPECT_EQ(table().slot_text(0, shown(NAME_COLUMN)).toStdString(),
              std::string("삼성전자") + (*c.kr_tag ? std::string(" ") + c.kr_tag : ""))
        << "what a screen reader reads";
  }
  // Resting, a new quote shows at once rather than at the next minute.
  const int before = w.rows()->repaint_count();
  quotes.put({"KR", "005930"}, CacheEntry::ok(Quote{72000, 70000, 5}, 2.0));
  w.rows()->quotes_changed();
  EXPECT_EQ(w.rows()->repaint_count(), before + 1);
  EXPECT_EQ(text(0, PRICE_COLUMN), "72,000");
}

}  // namespace
}  // namespace quorvane
