// A chart API answer to a quote.
#include "fuzz_support.h"
#include "providers/provider_us.h"

#include <optional>
#include <stdexcept>

// Parses the input as a chart answer on the worker-sized stack and aborts if the resulting quote
// holds a non-finite number, a zero previous close, no volume or too many day points; a thrown
// exception or an empty result passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view body = fuzz::as_text(data, size);
  fuzz::on_worker_stack([&] {
    std::optional<Quote> quote;
    try {
      quote = parse_chart(body);
    } catch (const std::exception&) {
      // Leaves only the lambda: the target still returns 0, so a body the parser refuses by
      // throwing counts as handled.
      return;  // a failure line of the US source
    }
    if (quote) {
      fuzz::require(fuzz::finite(quote->price), "the price is a finite number");
      fuzz::require(fuzz::finite(quote->prev_close), "the previous close is a finite number");
      // A percent change measured from a close of 0 would divide by zero.
      fuzz::require(quote->prev_close != 0, "a previous close of 0 gives no quote");
      fuzz::require(quote->volume.has_value(), "a US quote has a volume");
      fuzz::require(quote->day_points.size() <= Quote::MAX_DAY_POINTS,
                    "the day's points are bounded");
      for (const ChartPoint& p : quote->day_points)
        fuzz::require(fuzz::finite(p.close), "a day point's close is a finite number");
      if (const auto& e = quote->extended) {
        fuzz::require(fuzz::finite(e->price) && fuzz::finite(e->change) && fuzz::finite(e->pct),
                      "the extended price, change and percent are finite numbers");
        fuzz::require(quote->price != 0, "an extended price is measured from a regular one");
      }
    }
  });
  return 0;
}
