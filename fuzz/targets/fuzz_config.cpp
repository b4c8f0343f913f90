// The bytes of config.json. A configuration that loads must save, and load again unchanged.
#include "base/config.h"
#include "fuzz_support.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string bytes(fuzz::as_text(data, size));
  fuzz::on_worker_stack([&] {
    AppConfig config;
    try {
      config = parse_config(bytes);
    } catch (const std::exception&) {
      return;  // unreadable: set aside and replaced by the defaults
    }
    fuzz::require(config.watchlist.has_value(), "a loaded configuration has a watch list");
    for (const WatchItem& item : *config.watchlist) {
      fuzz::require(!item.code.empty(), "every loaded item has a code");
      fuzz::require(!item.market.empty(), "every loaded item has a market");
    }
    const std::string text = config_to_text(config);
    AppConfig again;
    try {
      again = parse_config(text);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "saved text does not load: %s\n%s\n", e.what(), text.c_str());
      std::abort();
    }
    fuzz::require(again == config, "a saved configuration loads unchanged");
  });
  return 0;
}
