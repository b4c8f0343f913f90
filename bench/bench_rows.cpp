// Cost of one repaint of 30 price rows from the cache, on the offscreen platform: the text and
// colour updates alone, and with the layout and drawing they cause; with and without the mini
// chart's day line in every row. And the heap the 30 rows hold, with and without the line.
#include "gui/price_window.h"
#include "markets/market_table.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <memory>

namespace {

using namespace quorvane;

constexpr int ROWS = 30;

// A whole trading day of minute points (390 for New York's session), wandering around the
// previous close.
ChartLine full_day(double prev_close, int seed) {
  ChartLine line;
  line.prev_close = prev_close;
  line.session_start = 0;
  line.session_end = 390;
  for (int m = 0; m < 390; ++m)
    line.points.push_back(
        {double(m), prev_close * (1 + 0.01 * std::sin((m + seed * 13) / 37.0) + 0.00002 * m)});
  return line;
}

struct Rig {
  AppConfig config;
  QuoteStore quotes;
  UiCommandQueue queue;
  std::unique_ptr<PriceWindow> win;

  explicit Rig(int rows = ROWS) {
    config.watchlist.emplace();
    const char* markets[] = {"KR", "US", "KOSPI"};
    for (int i = 0; i < rows; ++i) {
      WatchItem w;
      w.market = markets[i % 3];
      w.code = std::to_string(100000 + i);
      w.name = "종목" + std::to_string(i);
      config.watchlist->push_back(w);
    }
    set_quotes(0);
    PriceWindowContext ctx;
    ctx.config = &config;
    ctx.save_config = [] {};
    ctx.quotes = &quotes;
    ctx.ui_commands = &queue;
    ctx.tray_available = [] { return true; };
    win = std::make_unique<PriceWindow>(std::move(ctx), nullptr);
    win->restore_geometry();
    win->show_first();
    QApplication::processEvents();
  }
  // Every row gets a new price, so every value cell changes its text.
  void set_quotes(int round) {
    for (const WatchItem& w : *config.watchlist) {
      const double base = market_of(w.market).decimals == 0 ? 70000 : 2650.31;
      const double price = base + (round % 2 == 0 ? 100 : -100) + round % 7;
      quotes.put({w.market, w.code}, CacheEntry::ok(Quote{price, base, 1000000 + round}, 1.0));
    }
  }
  // The mini chart on or off; on, every row has a whole day's line.
  void set_line(bool on) {
    PriceTable* table = win->rows()->table();
    table->set_chart_shown(on);
    if (!on)
      return;
    int i = 0;
    for (const WatchItem& w : *config.watchlist) {
      table->set_day_line(static_cast<std::size_t>(i),
                          full_day(w.market == "KR" ? 70000 : 2650.31, i));
      ++i;
    }
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_RepaintRows30_Unchanged(benchmark::State& state) {
  Rig& r = rig();
  r.set_line(false);
  r.set_quotes(0);
  r.win->rows()->repaint_once();
  for (auto _ : state)
    r.win->rows()->repaint_once();
}
BENCHMARK(BM_RepaintRows30_Unchanged)->Unit(benchmark::kMicrosecond);

void BM_RepaintRows30_AllChanged(benchmark::State& state) {
  Rig& r = rig();
  r.set_line(false);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.set_quotes(++round);
    state.ResumeTiming();
    r.win->rows()->repaint_once();
  }
}
BENCHMARK(BM_RepaintRows30_AllChanged)->Unit(benchmark::kMicrosecond);

// Includes the relayout and the drawing of the window that the changed texts cause.
void BM_RepaintRows30_AllChangedAndDrawn(benchmark::State& state) {
  Rig& r = rig();
  r.set_line(state.range(0) != 0);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.set_quotes(++round);
    state.ResumeTiming();
    r.win->rows()->repaint_once();
    r.win->repaint();
    QApplication::processEvents();
  }
  r.set_line(false);
}
BENCHMARK(BM_RepaintRows30_AllChangedAndDrawn)
    ->ArgName("line")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// The drawing of the 30 rows alone, nothing changed.
void BM_PaintRows30(benchmark::State& state) {
  Rig& r = rig();
  r.set_line(state.range(0) != 0);
  PriceTable* table = r.win->rows()->table();
  table->repaint();
  for (auto _ : state)
    table->repaint();
  r.set_line(false);
}
BENCHMARK(BM_PaintRows30)->ArgName("line")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The heap in use: the allocator's own count of bytes handed out and not yet freed.
long long heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long long>(m.uordblks + m.hblkhd);
}

// What a window with 30 rows holds on the heap beyond the same window without rows, each
// drawn once; with the line, the chart is on and every row holds a whole day.
void BM_RowsHeap30(benchmark::State& state) {
  const bool line = state.range(0) != 0;
  auto held = [&](int rows) {
    const long long before = heap_in_use();
    auto r = std::make_unique<Rig>(rows);
    if (line && rows > 0)
      r->set_line(true);
    r->win->rows()->repaint_once();
    r->win->repaint();
    QApplication::processEvents();
    const long long after = heap_in_use();
    r.reset();
    QApplication::processEvents();
    return after - before;
  };
  held(ROWS);  // Qt's caches of fonts and glyphs fill on the first window
  long long rows_bytes = 0;
  for (auto _ : state)
    rows_bytes = held(ROWS) - held(0);
  state.counters["heap_bytes"] = static_cast<double>(rows_bytes);
}
BENCHMARK(BM_RowsHeap30)->ArgName("line")->Arg(0)->Arg(1)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig().win.reset();
  return 0;
}
