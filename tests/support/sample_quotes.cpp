/*
 * Answers quote requests of a test server with made-up but repeatable pages and chart JSON, and
 * builds matching watch items and a configuration. A request for a Korean stock or an index
 * reaches a handler that reads the "code" parameter, fills a page description and sends it; the US
 * bodies are built once, when their paths are registered. The unreliable variant puts such answers
 * behind a counter that spoils or delays some of them. The item builder and the server share the
 * ticker list, so each ticker handed out has a path that answers it.
 */
#include "support/sample_quotes.h"

#include "support/fixture_pages.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace quorvane::test {

namespace {

struct KrMove {
  const char* price;
  const char* prev_close;
};

// Fixed moves of the sample stocks; other codes get one made from their digits.
const std::map<std::string, KrMove>& kr_moves() {
  static const std::map<std::string, KrMove> moves{
      {"005930", {"71,800", "70,000"}},    // rising
      {"000660", {"172,500", "178,000"}},  // falling
      {"035420", {"188,100", "188,100"}},  // unchanged
  };
  return moves;
}

// A ticker's position decides its quote: us_chart_body gets the index, so a new order gives new
// prices.
const std::vector<std::string>& us_tickers() {
  static const std::vector<std::string> tickers{"AAPL",  "MSFT", "NVDA", "TSLA", "AMZN",
                                                "GOOGL", "META", "NFLX", "AMD",  "INTC"};
  return tickers;
}

const std::vector<std::string>& index_codes() {
  static const std::vector<std::string> codes{"KOSPI",  "KOSDAQ", "FUT",
                                              "KPI200", "KPI100", "KVALUE"};
  return codes;
}

// A comma goes before a digit when the number of digits left, this one included, is a multiple of
// three: in 71800 that is at i = 2, giving "71,800". The value must not be negative, since a minus
// sign would count as a digit.
std::string with_commas(long v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      out += ',';
    out += digits[i];
  }
  return out;
}

// The page as the site sends it: real-size and in CP949, or small and in UTF-8.
void set_page(httplib::Response& res, const std::string& utf8, bool full_size) {
  // The header's charset and the bytes change together; the caller sets the page's own meta
  // charset from the same flag.
  if (full_size)
    res.set_content(to_cp949(utf8), "text/html;charset=euc-kr");
  else
    res.set_content(utf8, "text/html; charset=utf-8");
}

void answer_kr(const httplib::Request& req, httplib::Response& res, bool full_size) {
  const std::string code = req.get_param_value("code");
  VenueBlock block;
  if (auto it = kr_moves().find(code); it != kr_moves().end()) {
    block.price = it->second.price;
    block.prev_close = it->second.prev_close;
  } else {
    // The leading "0" lets an empty or non-numeric code parse as 0 instead of throwing. The base
    // lies between 10,000 and 99,999, and the price is a fiftieth, so 2%, above it: code 000100
    // gives base 10,100 and price 10,302.
    const long base = 10'000 + std::stol("0" + code) % 90'000;
    block.price = with_commas(base + base / 50);
    block.prev_close = with_commas(base);
  }
  StockPage page;
  page.meta_charset = full_size ? "euc-kr" : "utf-8";
  page.full_size = full_size;
  page.krx = block;
  set_page(res, stock_page(page), full_size);
}

void answer_index(const httplib::Request& req, httplib::Response& res, bool full_size) {
  const std::string code = req.get_param_value("code");
  if (code == "KOSPI" || code == "KOSDAQ") {
    IndexPageA page;
    page.meta_charset = full_size ? "euc-kr" : "utf-8";
    page.full_size = full_size;
    page.now_value = code == "KOSPI" ? "2,612.34" : "845.12";
    page.amount_span = code == "KOSPI" ? "12.34" : "3.05";
    page.percent = code == "KOSPI" ? " +0.47%" : " -0.36%";
    set_page(res, index_page_a(page), full_size);
  } else {
    IndexPageB page;
    // Other codes share one page, sent as UTF-8 whatever full_size says.
    page.meta_charset = "utf-8";
    res.set_content(index_page_b(page), "text/html; charset=utf-8");
  }
}

std::string us_chart_body(size_t i) {
  // Even positions rise by 1.23% and odd ones fall by 1.24%: i = 0 gives 100 and 101.23, i = 1
  // gives 125 and 123.45.
  const double prev = 100.0 + 25.0 * static_cast<double>(i);
  const double price = prev * (i % 2 == 0 ? 1.0123 : 0.9876);
  nlohmann::json meta{{"regularMarketPrice", price},
                      {"previousClose", prev},
                      {"regularMarketVolume", 1'000'000 + 12'345 * static_cast<long>(i)}};
  // The extra pair of braces makes "result" an array with one object, the same shape as the
  // exchange rate's JSON in serve_sample_quotes.
  nlohmann::json body{{"chart", {{"result", {{{"meta", meta}}}}, {"error", nullptr}}}};
  return body.dump();
}

}  // namespace

const std::vector<SampleItem>& sample_items() {
  static const std::vector<SampleItem> items{
      {"005930", "삼성전자", "KR"}, {"000660", "SK하이닉스", "KR"}, {"035420", "NAVER", "KR"},
      {"AAPL", "Apple", "US"},      {"KOSPI", "코스피", "KOSPI"},
  };
  return items;
}

std::vector<SampleItem> many_sample_items(size_t count) {
  // Every item distinct: Korean codes fill in once the tickers and indices are used up.
  std::vector<SampleItem> items;
  size_t us = 0, index = 0, kr = 0;
  // Each pass adds one item, so the loop ends at exactly `count`. The order starts 000100, AAPL,
  // KOSPI, 000137, MSFT, KOSDAQ.
  for (size_t i = 0; items.size() < count; ++i) {
    if (i % 3 == 1 && us < us_tickers().size()) {
      const std::string& t = us_tickers()[us++];
      items.push_back({t, t, "US"});
    } else if (i % 3 == 2 && index < index_codes().size()) {
      const std::string& c = index_codes()[index++];
      items.push_back({c, c, c});
    } else {
      char code[7];
      // Steps of 37 from 100 miss the three codes with fixed moves. The buffer holds six digits
      // and the terminator, so the codes stay distinct up to 999988, the 27,025th.
      std::snprintf(code, sizeof code, "%06zu", 100 + 37 * kr++);
      items.push_back({code, std::string("종목") + code, "KR"});
    }
  }
  return items;
}

void serve_sample_quotes(FixtureServer& server, bool full_size) {
  server.on("/item/sise.naver", [full_size](const httplib::Request& req, httplib::Response& res) {
    answer_kr(req, res, full_size);
  });
  server.on("/sise/sise_index.naver",
            [full_size](const httplib::Request& req, httplib::Response& res) {
              answer_index(req, res, full_size);
            });
  for (size_t i = 0; i < us_tickers().size(); ++i)
    server.serve("/v8/finance/chart/" + us_tickers()[i], us_chart_body(i), 200, "application/json");
  server.serve("/v8/finance/chart/KRW=X",
               R"({"chart":{"result":[{"meta":{"regularMarketPrice":1385.2,)"
               R"("previousClose":1381.4}}],"error":null}})",
               200, "application/json");
}

void serve_unreliable_quotes(FixtureServer& server) {
  using namespace std::chrono_literals;
  // Shared by the handlers of every path, so the cycle runs over all requests and not per quote;
  // atomic because requests may be answered on several threads.
  auto count = std::make_shared<std::atomic<unsigned long>>(0);
  auto unreliable = [&server, count](FixtureServer::Handler good) {
    return [&server, count, good](const httplib::Request& req, httplib::Response& res) {
      switch ((*count)++ % 10) {
        case 0:
          res.status = 503;
          res.set_content("<html><body>Service Unavailable</body></html>", "text/html");
          return;
        case 1:
          res.status = 404;
          res.set_content("<html><body>Not Found</body></html>", "text/html");
          return;
        case 2:
          res.set_content("<html><body><p>점검 중입니다</p></body></html>",
                          "text/html; charset=utf-8");
          return;
        case 3:
          server.hold(8s);  // every source has given up long before
          break;
        case 4:
          std::this_thread::sleep_for(1500ms);
          break;
        default:
          break;
      }
      // The stall and the slow answer come through here too: they delay a good answer and do not
      // replace it.
      good(req, res);
    };
  };
  server.on("/item/sise.naver", unreliable([](const httplib::Request& req, httplib::Response& res) {
              answer_kr(req, res, false);
            }));
  server.on("/sise/sise_index.naver",
            unreliable([](const httplib::Request& req, httplib::Response& res) {
              answer_index(req, res, false);
            }));
  for (size_t i = 0; i < us_tickers().size(); ++i) {
    const std::string body = us_chart_body(i);
    server.on("/v8/finance/chart/" + us_tickers()[i],
              unreliable([body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/json");
              }));
  }
}

std::string sample_config(const std::vector<SampleItem>& items, double alpha_idle, bool holdings) {
  // (quantity, average price) of the sample holdings.
  static const std::map<std::string, std::pair<double, double>> held{
      {"005930", {10, 68500}}, {"000660", {3, 180000}}, {"AAPL", {4, 95.5}}};
  nlohmann::json list = nlohmann::json::array();
  for (const SampleItem& it : items) {
    nlohmann::json item{{"code", it.code},
                        {"name", it.name},
                        {"market", it.market},
                        {"enabled", true},
                        {"notify", false}};
    // Found by code alone, and the target is set in the same branch, so without `holdings` neither
    // appears. Against the fixed quotes 005930 is in profit (68,500 to 71,800) and 000660 at a
    // loss (180,000 to 172,500).
    if (auto h = held.find(it.code); holdings && h != held.end()) {
      item["holding"] = {{"quantity", h->second.first}, {"avg_price", h->second.second}};
      if (it.code == "005930")
        item["targets"] = {{"above", 75000}};
    }
    list.push_back(std::move(item));
  }
  nlohmann::json config{{"watchlist", list}, {"price_alpha_idle", alpha_idle}};
  return config.dump(2);
}

}  // namespace quorvane::test
