// Cost of one marquee step of the notice banner (it runs every 40 ms on the UI thread and
// measures the whole text each time), with the longest notice text shown and, for scale, with
// a megabyte of text as an uncut notice would have given it. Offscreen platform.
#include "gui/notice_banner.h"
#include "service/service_client.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quorvane;

std::string korean(std::size_t chars) {
  std::string s;
  for (std::size_t i = 0; i < chars; ++i)
    s += "공";
  return s;
}

void run_steps(benchmark::State& state, const std::string& message) {
  NoticeBanner banner;
  banner.resize(600, NoticeBanner::SHOWN_HEIGHT);
  banner.show();
  banner.show_notice(QString::fromStdString(message));
  QApplication::processEvents();
  for (auto _ : state) {
    banner.step();
    banner.repaint();
  }
  banner.hide_notice();
}

// The longest text a notice shows: NOTICE_MESSAGE_LIMIT characters and the ellipsis.
void BM_BannerStep_LongestNotice(benchmark::State& state) {
  const std::string shown =
      notice_message(nlohmann::ordered_json{{"message", korean(NOTICE_MESSAGE_LIMIT + 100)}});
  run_steps(state, shown);
}
BENCHMARK(BM_BannerStep_LongestNotice)->Unit(benchmark::kMicrosecond);

// A megabyte of text, as the banner would have had it before notices were cut.
void BM_BannerStep_MegabyteUncut(benchmark::State& state) {
  run_steps(state, korean((1 << 20) / 3));
}
BENCHMARK(BM_BannerStep_MegabyteUncut)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
