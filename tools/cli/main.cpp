// quorvane-cli: the program's quote sources from the command line, for people and for
// end-to-end tests. Log records go to stderr.
//
//   quorvane-cli quote MARKET CODE   one line of JSON, or "none" (exit 1)
#include "base/logging.h"
#include "providers/markets.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "providers/provider_us.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace quorvane;

constexpr const char* USAGE =
    "사용법 / usage:\n"
    "  quorvane-cli quote MARKET CODE\n"
    "    시세 하나를 JSON 한 줄로 출력합니다 (없으면 \"none\").\n"
    "    Prints one quote as a line of JSON (\"none\" when there is none).\n"
    "    MARKET: KR, US, KOSPI, KOSDAQ, FUT, KPI200, KPI100, KVALUE\n";

std::unique_ptr<QuoteProvider> provider_for(const std::string& market) {
  switch (quote_source_for(market)) {
    case QuoteSourceKind::us:
      return std::make_unique<QuoteProviderUS>();
    case QuoteSourceKind::index:
      return std::make_unique<QuoteProviderIndex>();
    case QuoteSourceKind::kr:
      break;
  }
  return std::make_unique<QuoteProviderKR>();
}

std::string quote_json(const std::string& market, const Quote& q) {
  nlohmann::ordered_json j;
  if (quote_source_for(market) == QuoteSourceKind::kr) {
    // Korean stock values are exact whole numbers of won.
    j["price"] = static_cast<std::int64_t>(q.price);
    j["prev_close"] = static_cast<std::int64_t>(q.prev_close);
  } else {
    j["price"] = q.price;
    j["prev_close"] = q.prev_close;
  }
  if (q.volume)
    j["volume"] = *q.volume;
  else
    j["volume"] = nullptr;
  return j.dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "quote") {
    std::cerr << USAGE;
    return 2;
  }
  setup_stderr_logging();
  const std::string market = argv[2];
  const std::string code = argv[3];
  const auto provider = provider_for(market);
  const auto quote = provider->get_quote(code);
  if (!quote) {
    std::cout << "none" << std::endl;
    return 1;
  }
  std::cout << quote_json(market, *quote) << std::endl;
  return 0;
}
