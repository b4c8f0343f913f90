// Cost of one repaint of 30 price rows from the cache, on the offscreen platform: the text and
// colour updates alone, and with the layout and drawing they cause.
#include "gui/price_window.h"
#include "markets/market_table.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace quorvane;

struct Rig {
  AppConfig config;
  QuoteStore quotes;
  UiCommandQueue queue;
  std::unique_ptr<PriceWindow> win;

  Rig() {
    config.watchlist.emplace();
    const char* markets[] = {"KR", "US", "KOSPI"};
    for (int i = 0; i < 30; ++i) {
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
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_RepaintRows30_Unchanged(benchmark::State& state) {
  Rig& r = rig();
  r.set_quotes(0);
  r.win->rows()->repaint_once();
  for (auto _ : state)
    r.win->rows()->repaint_once();
}
BENCHMARK(BM_RepaintRows30_Unchanged)->Unit(benchmark::kMicrosecond);

void BM_RepaintRows30_AllChanged(benchmark::State& state) {
  Rig& r = rig();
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
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.set_quotes(++round);
    state.ResumeTiming();
    r.win->rows()->repaint_once();
    r.win->repaint();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_RepaintRows30_AllChangedAndDrawn)->Unit(benchmark::kMicrosecond);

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
