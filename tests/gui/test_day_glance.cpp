// "미니 차트" in the program: quotes of a session become each row's line, the data folder keeps
// it over a restart, a US quote's minute closes make it whole at once, and with the box clear
// nothing of it runs.
#include "presentation/palette.h"
#include "support/app_harness.h"

#include <QCheckBox>
#include <QImage>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// 2026-12-18, a Friday: 10:00 in Seoul, and 10:00 in New York.
constexpr double SEOUL_MORNING = 1797555600;
constexpr double NEW_YORK_MORNING = 1797606000;

// Pixels of the row's chart cell that are clearly red (the light theme's rise colour), and
// clearly blue (its fall colour).
std::pair<int, int> chart_red_and_blue(PriceTable& t, std::size_t row) {
  const auto& order = t.shown_order();
  std::size_t slot = order.size();
  for (std::size_t i = 0; i < order.size(); ++i)
    slot = order[i] == PriceTable::CHART_SLOT ? i : slot;
  if (slot == order.size() || row >= t.row_count())
    return {0, 0};
  const QRect cell = t.cell_rect(row, slot);
  const QImage image = t.grab().toImage();
  int red = 0, blue = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      red += c.red() > 140 && c.green() < 100 && c.blue() < 100;
      blue += c.blue() > 140 && c.red() < 100 && c.green() < 130;
    }
  }
  return {red, blue};
}

class DayGlance : public test::AppHarness {
 protected:
  // The application at `now` with fake sources (their answers set by `answer`), and every
  // market in a session of `kind`.
  StockTrayApp& start_app(double now, const std::function<void(test::FakeSources&)>& answer,
                          SessionKind kind = SessionKind::regular) {
    auto& a = make_app([&](AppDeps& deps) {
      test::FakeSources s = test::install_fake_sources(deps);
      answer(s);
      deps.clock = std::make_shared<SimClock>(now, /*auto_advance=*/false);
      deps.sessions = [kind](const std::string&, std::chrono::system_clock::time_point at) {
        SessionState st;
        st.kind = kind;
        st.since = std::chrono::floor<std::chrono::seconds>(at) - std::chrono::hours(1);
        st.until = st.since + std::chrono::hours(5);
        return st;
      };
    });
    a.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.price_window() != nullptr; }, 5000));
    return a;
  }
  // Waits, with the event loop running, for the item's first quote.
  static bool has_quote(StockTrayApp& a, const CacheKey& key) {
    return QTest::qWaitFor(
        [&] {
          const std::optional<CacheEntry> e = a.quotes().get(key);
          return e && e->quote;
        },
        10000);
  }
  PriceTable& table() { return *app->price_window()->rows()->table(); }
  fs::path history() const { return paths.base_dir / "history"; }
};

TEST_F(DayGlance, QuotesInASessionDrawTheLineAndARestartTheSameDayShowsItAgain) {
  write_config(R"({"mini_chart": true, "watchlist": [
    {"code": "005930", "name": "삼성전자", "market": "KR"}]})");
  auto& a = start_app(SEOUL_MORNING, [](test::FakeSources& s) {
    s.kr->answer("005930", Quote{71500, 70000, 10});
  });
  const DayLineKey key{"KR", "005930"};
  ASSERT_TRUE(QTest::qWaitFor([&] { return table().chart_shown(); }, 5000));
  // The day's first quote: a dot in the rise colour where the line will start.
  ASSERT_TRUE(QTest::qWaitFor([&] { return chart_red_and_blue(table(), 0).first > 0; }, 10000))
      << "no line in the rise colour";
  EXPECT_EQ(chart_red_and_blue(table(), 0).second, 0);
  const std::shared_ptr<const DayLine> line = a.day_lines().line(key);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->level, 70000);
  ASSERT_EQ(line->points.size(), 1u);
  EXPECT_EQ(line->points[0].price, 71500);
  EXPECT_EQ(line->day.text(), "2026-12-18");
  // The first save goes at once; later ones at most once a minute.
  const fs::path file = a.day_line_store().file_of(line->day);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(file); }, 10000));

  // The same day, two minutes on: nothing new arrives, the file alone brings the line back.
  app.reset();
  auto& b = start_app(SEOUL_MORNING + 120, [](test::FakeSources&) {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.day_lines_loaded(); }, 5000));
  const std::shared_ptr<const DayLine> again = b.day_lines().line(key);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->points.size(), 1u);
  EXPECT_EQ(again->level, 70000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return chart_red_and_blue(table(), 0).first > 0; }, 10000))
      << "the restored line is not drawn";
}

// The weekend's start-up fetch comes outside every session: Friday's line stays, drawn.
TEST_F(DayGlance, AQuoteOutsideTheSessionsLeavesTheLastSessionsLine) {
  write_config(R"({"mini_chart": true, "watchlist": [
    {"code": "005930", "name": "삼성전자", "market": "KR"}]})");
  const DayLineKey key{"KR", "005930"};
  {
    auto& friday = start_app(SEOUL_MORNING, [](test::FakeSources& s) {
      s.kr->answer("005930", Quote{71500, 70000, 10});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return friday.day_lines().line(key) != nullptr; }, 10000));
    app.reset();  // the last save on the way out
  }
  auto& saturday = start_app(
      SEOUL_MORNING + 86400,
      [](test::FakeSources& s) {
        s.kr->answer("005930", Quote{69000, 71500, 10});
      },
      SessionKind::day_off);
  ASSERT_TRUE(has_quote(saturday, key));
  ASSERT_TRUE(QTest::qWaitFor([&] { return saturday.day_lines_loaded(); }, 5000));
  const std::shared_ptr<const DayLine> line = saturday.day_lines().line(key);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->day.text(), "2026-12-18");
  ASSERT_EQ(line->points.size(), 1u);
  EXPECT_EQ(line->points[0].price, 71500);
  EXPECT_TRUE(QTest::qWaitFor([&] { return chart_red_and_blue(table(), 0).first > 0; }, 10000));
  EXPECT_EQ(chart_red_and_blue(table(), 0).second, 0) << "Saturday's price drew nothing";
}

TEST_F(DayGlance, AUsQuoteWithTheDaysMinuteClosesShowsAWholeLineFromItsFirstQuote) {
  write_config(R"({"mini_chart": true, "watchlist": [
    {"code": "AAPL", "name": "Apple", "market": "US"}]})");
  Quote q{104, 100, 5};
  const auto open = static_cast<std::int64_t>(NEW_YORK_MORNING) - 30 * 60;  // 09:30
  for (int m = 0; m < 30; ++m)
    q.day_points.push_back({open + m * 60, 101 + m * 0.1});
  q.day_points.push_back({open - 24 * 3600, 99});  // yesterday's: left out
  test::FakeSource* us = nullptr;
  auto& a = start_app(NEW_YORK_MORNING, [&](test::FakeSources& s) {
    us = s.us;
    us->answer("AAPL", q);
  });
  ASSERT_TRUE(has_quote(a, {"US", "AAPL"}));
  // One fetch, and the line holds the 30 closes and the quote itself.
  std::shared_ptr<const DayLine> line;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        line = a.day_lines().line({"US", "AAPL"});
        return line && line->points.size() == 31;
      },
      5000))
      << (line ? line->points.size() : 0) << " points";
  EXPECT_EQ(us->calls("AAPL"), 1u);
  EXPECT_EQ(line->points.front().minute * 60, open);
  EXPECT_EQ(line->points.back().price, 104);
  EXPECT_EQ(line->day.text(), "2026-12-18");
  EXPECT_TRUE(QTest::qWaitFor([&] { return chart_red_and_blue(table(), 0).first > 5; }, 10000))
      << "a line, not a dot";
  EXPECT_EQ(chart_red_and_blue(table(), 0).second, 0);
}

TEST_F(DayGlance, WithTheBoxClearNothingIsKeptAndTheBoxSwitchesTheCellAtOnce) {
  write_config(R"({"watchlist": [{"code": "005930", "name": "삼성전자", "market": "KR"}]})");
  auto& a = start_app(SEOUL_MORNING, [&](test::FakeSources& s) {
    s.kr->answer("005930", Quote{71500, 70000, 10});
  });
  ASSERT_TRUE(has_quote(a, {"KR", "005930"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return table().text(0, PRICE_COLUMN) != "-"; }, 5000));
  EXPECT_FALSE(table().chart_shown());
  EXPECT_EQ(table().shown_columns(), 5u);
  EXPECT_EQ(a.day_lines().size(), 0u);
  EXPECT_FALSE(a.day_lines_loaded()) << "the files are not even read";
  EXPECT_FALSE(fs::exists(history()));
  EXPECT_EQ(test::read_file_or_empty(paths.config_path).find("mini_chart"), std::string::npos);

  // On from the settings window: the cell at once, and the key in the file.
  a.open_settings();
  ASSERT_TRUE(a.settings_window());
  QCheckBox* box = a.settings_window()->mini_chart_box();
  box->click();
  EXPECT_TRUE(table().chart_shown());
  EXPECT_EQ(table().shown_columns(), 6u);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return a.price_window()->minimumWidth() == a.price_window()->rows()->content_width(); },
      2000))
      << "the extra cell squeezes no name";
  EXPECT_NE(test::read_file_or_empty(paths.config_path).find("\"mini_chart\": true"),
            std::string::npos);
  // Off again: the window of before, and the key gone.
  box->click();
  EXPECT_FALSE(table().chart_shown());
  EXPECT_EQ(table().shown_columns(), 5u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return a.price_window()->minimumWidth() == 0; }, 2000));
  EXPECT_EQ(test::read_file_or_empty(paths.config_path).find("mini_chart"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
