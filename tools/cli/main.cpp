// quorvane-cli: the program's quote sources from the command line, for people and for
// end-to-end tests. Log records go to stderr.
//
//   quorvane-cli quote MARKET CODE [--extended]
//                                    one line of JSON, or "none" (exit 1); --extended asks for
//                                    the pre- and after-market prices too
//   quorvane-cli search KEYWORD      "name<TAB>code" lines from the shipped ticker list, at most
//                                    50, or "none" (exit 1); exit 2 when the list is unreadable
//   quorvane-cli verify FILE [--as PRODUCT VERSION]
//                                    "ok PRODUCT VERSION PLATFORM" when FILE is signed by this
//                                    program's own signer, or the reason it is not (exit 1); with
//                                    --as, what the updater of PRODUCT at VERSION would decide
//   quorvane-cli watch [--config FILE] [--interval SECONDS] [--once] [--json]
//                      [--theme light|dark|mono]
//                                    the enabled watch items with their quotes, again and again
#include "base/logging.h"
#include "base/paths.h"
#include "markets/market_table.h"
#include "platform/code_signature.h"
#include "platform/env.h"
#include "providers/sources.h"
#include "service/release_trust.h"
#include "tickers/ticker_directory.h"
#include "watch.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr const char* USAGE_QUOTE =
    "사용법 / usage:\n"
    "  quorvane-cli quote MARKET CODE [--extended]\n"
    "    시세 하나를 JSON 한 줄로 출력합니다 (없으면 \"none\").\n"
    "    Prints one quote as a line of JSON (\"none\" when there is none).\n";
constexpr const char* USAGE_REST =
    "    --extended: 미국 종목의 프리·애프터마켓 시세도 요청해, 있으면 \"extended\"로 더합니다.\n"
    "    --extended: also asks for a US ticker's pre- and after-market prices and adds the\n"
    "    latest as \"extended\" when there is one.\n"
    "  quorvane-cli search KEYWORD\n"
    "    이름에 KEYWORD가 들어 있는 종목을 \"이름<TAB>코드\" 한 줄씩, 최대 50개 출력합니다\n"
    "    (없으면 \"none\").\n"
    "    Prints the stocks whose name holds KEYWORD, one \"name<TAB>code\" line each, at most 50\n"
    "    (\"none\" when there is none).\n"
    "    KEYWORD가 초성만으로 되어 있으면 (ㅅㅅㅈㅈ) 이름의 초성에서 찾습니다.\n"
    "    A KEYWORD of initial consonants only (ㅅㅅㅈㅈ) is looked for in the names' initials.\n"
    "  quorvane-cli watch [--config FILE] [--interval SECONDS] [--once] [--json]\n"
    "                     [--theme light|dark|mono]\n"
    "    설정(config.json)의 활성 종목 시세를 표로 출력하고 SECONDS초(기본 5)마다 다시\n"
    "    출력합니다 (Ctrl-C로 끝냄). 설정 파일은 읽기만 합니다.\n"
    "    Prints the enabled items of config.json with their quotes as a table, again every\n"
    "    SECONDS (default 5) until Ctrl-C; --once prints one table, --json one JSON line per\n"
    "    item. The configuration file is only read.\n"
    "    보유 종목이 있으면 평가손익 열과 원화 합계 줄을 더합니다 (--json: 종목 줄의 보유 수치와\n"
    "    \"total\" 줄).\n"
    "    With holdings, a profit column and a line of totals in won are added (--json: the\n"
    "    holding's figures on the item's line and a \"total\" line).\n"
    "    --theme: 터미널의 색 (기본: 설정의 테마). dark는 어두운 배경의 색, mono는 색 없이\n"
    "    ▲/▼로 방향을 보입니다. 터미널이 아니면 색이 없습니다.\n"
    "    --theme: the terminal's colours (default: the configuration's theme); dark takes the\n"
    "    colours made for a dark background, mono none, with ▲/▼ for the direction. Output that\n"
    "    is not a terminal is never coloured.\n"
    "  quorvane-cli verify FILE [--as PRODUCT VERSION]\n"
    "    FILE이 이 프로그램과 같은 서명자의 유효한 서명을 가졌으면 \"ok 제품 버전 플랫폼\",\n"
    "    아니면 그 이유를 출력합니다. --as를 주면 VERSION으로 실행 중인 PRODUCT의 업데이트가\n"
    "    FILE을 설치할지도 판단합니다.\n"
    "    Prints \"ok PRODUCT VERSION PLATFORM\" when FILE carries a valid signature of this\n"
    "    program's own signer, the reason otherwise. With --as, also what the update of PRODUCT\n"
    "    running at VERSION would decide about installing FILE.\n";

// The market table's codes: "KR, US, KOSPI, ...".
std::string market_codes() {
  std::string out;
  for (const Market& m : MARKETS) {
    if (m.code.empty())
      continue;
    out += (out.empty() ? "" : ", ") + std::string(m.code);
  }
  return out;
}

std::string quote_json(const std::string& market, const Quote& q) {
  nlohmann::ordered_json j;
  if (market_of(market).decimals == 0) {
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
  if (q.extended) {
    j["extended"] = {
        {"price", q.extended->price}, {"change", q.extended->change}, {"pct", q.extended->pct}};
  }
  return j.dump();
}

int run_quote(const std::string& market, const std::string& code, bool extended) {
  setup_stderr_logging();
  const Sources sources = make_sources();
  QuoteProvider* provider = sources.for_market(market);
  const auto quote = extended ? provider->get_extended_quote(code) : provider->get_quote(code);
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

// `as`: the product and version of the running program whose updater decides; none checks
// the signature alone.
int run_verify(const std::string& file, const std::optional<platform::SignedRelease>& as) {
  platform::SignedRelease release;
  try {
    const platform::HeldFile held{path_from_utf8(file)};
    release = platform::verify_release(held, platform::executable_path());
  } catch (const platform::SignatureError& e) {
    std::cout << e.what() << std::endl;
    return 1;
  } catch (const std::filesystem::filesystem_error&) {
    // The file cannot be opened: the same answer as the signature check gives.
    std::cout << "파일을 읽을 수 없습니다" << std::endl;
    return 1;
  }
  if (as) {
    // The server's announcement is the updater's business; here the signed version stands.
    if (const auto refusal = release_refusal(release, *as, std::nullopt)) {
      std::cout << *refusal << std::endl;
      return 1;
    }
  }
  std::cout << "ok " << release.product << ' ' << release.version << ' ' << release.platform
            << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** raw_argv) {
  // UTF-8 in and out, also in a Windows console.
  platform::use_utf8_console();
  const std::vector<std::string> argv = platform::utf8_arguments(argc, raw_argv);
  argc = static_cast<int>(argv.size());
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc == 4 && command == "quote")
    return run_quote(argv[2], argv[3], false);
  if (argc == 5 && command == "quote" && std::string(argv[4]) == "--extended")
    return run_quote(argv[2], argv[3], true);
  if (argc == 3 && command == "search")
    return run_search(argv[2]);
  if (argc == 3 && command == "verify")
    return run_verify(argv[2], std::nullopt);
  if (argc == 6 && command == "verify" && std::string(argv[3]) == "--as")
    return run_verify(argv[2],
                      platform::SignedRelease{argv[4], platform::release_platform(), argv[5]});
  if (command == "watch")
    return cli::run_watch(std::vector<std::string>(argv.begin() + 2, argv.end()));
  std::cerr << USAGE_QUOTE << "    MARKET: " << market_codes() << "\n" << USAGE_REST;
  return 2;
}
