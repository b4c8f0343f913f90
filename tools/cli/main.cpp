// quorvane-cli: the program's quote sources from the command line, for people and for
// end-to-end tests. Log records go to stderr.
//
//   quorvane-cli quote MARKET CODE   one line of JSON, or "none" (exit 1)
//   quorvane-cli search KEYWORD      "name<TAB>code" lines from the shipped ticker list, at most
//                                    50, or "none" (exit 1); exit 2 when the list is unreadable
//   quorvane-cli verify FILE         "ok" when FILE is signed by this program's own signer, or the
//                                    reason it is not (exit 1)
#include "base/logging.h"
#include "platform/code_signature.h"
#include "platform/env.h"
#include "providers/markets.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "providers/provider_us.h"
#include "tickers/ticker_directory.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr const char* USAGE =
    "사용법 / usage:\n"
    "  quorvane-cli quote MARKET CODE\n"
    "    시세 하나를 JSON 한 줄로 출력합니다 (없으면 \"none\").\n"
    "    Prints one quote as a line of JSON (\"none\" when there is none).\n"
    "    MARKET: KR, US, KOSPI, KOSDAQ, FUT, KPI200, KPI100, KVALUE\n"
    "  quorvane-cli search KEYWORD\n"
    "    이름에 KEYWORD가 들어 있는 종목을 \"이름<TAB>코드\" 한 줄씩, 최대 50개 출력합니다\n"
    "    (없으면 \"none\").\n"
    "    Prints the stocks whose name holds KEYWORD, one \"name<TAB>code\" line each, at most 50\n"
    "    (\"none\" when there is none).\n"
    "  quorvane-cli verify FILE\n"
    "    FILE이 이 프로그램과 같은 서명자의 유효한 서명을 가졌으면 \"ok\", 아니면 그 이유를\n"
    "    출력합니다.\n"
    "    Prints \"ok\" when FILE carries a valid signature of this program's own signer, the\n"
    "    reason otherwise.\n";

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

int run_quote(const std::string& market, const std::string& code) {
  setup_stderr_logging();
  const auto provider = provider_for(market);
  const auto quote = provider->get_quote(code);
  if (!quote) {
    std::cout << "none" << std::endl;
    return 1;
  }
  std::cout << quote_json(market, *quote) << std::endl;
  return 0;
}

int run_search(const std::string& keyword) {
  std::vector<TickerDirectory::SearchHit> hits;
  try {
    hits = kr_tickers().search(keyword);
  } catch (const std::exception& e) {
    std::cerr << "quorvane-cli: 종목 목록을 읽을 수 없습니다 / cannot read the ticker list: "
              << e.what() << std::endl;
    return 2;
  }
  if (hits.empty()) {
    std::cout << "none" << std::endl;
    return 1;
  }
  for (const auto& [name, code] : hits)
    std::cout << name << '\t' << code << '\n';
  std::cout << std::flush;
  return 0;
}

int run_verify(const std::string& file) {
  try {
    platform::verify_same_signer(file, platform::executable_path());
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc == 4 && command == "quote")
    return run_quote(argv[2], argv[3]);
  if (argc == 3 && command == "search")
    return run_search(argv[2]);
  if (argc == 3 && command == "verify")
    return run_verify(argv[2]);
  std::cerr << USAGE;
  return 2;
}
