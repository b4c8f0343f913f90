// The quote sources and the refreshes over them against servers that misbehave: every fault
// ends in an "error" entry and the source's failure line within the source's time-out, and
// leaves the sources good for the next request.
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "providers/provider_us.h"
#include "providers/source_settings.h"
#include "scheduler/refresh.h"
#include "support/fault_server.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace std::chrono;
using namespace std::string_literals;
using test::FaultConnection;
using test::FaultServer;
using test::FixtureServer;

// Time on top of a limit for the thread to be scheduled, the log line written and the entry
// stored, on a loaded machine under sanitizers: a sanity bound, not a measurement.
constexpr milliseconds MARGIN{4000};

const Quote KR_QUOTE{72300, 71800, 1234567};
const Quote US_QUOTE{189.5, 185.0, 51234567};

std::string chart_json() {
  return R"({"chart":{"result":[{"meta":{"regularMarketPrice":189.5,"previousClose":185.0,)"
         R"("regularMarketVolume":51234567}}],"error":null}})";
}

std::string good_body(const std::string& target) {
  if (target.rfind("/item/sise.naver", 0) == 0)
    return test::to_cp949(test::stock_page({}));
  if (target.rfind("/sise/sise_index.naver", 0) == 0)
    return test::index_page_a({});
  return chart_json();
}

// Twenty megabytes of blanks packed by gzip into some twenty kilobytes: the body limits must
// count what an answer unpacks to.
const std::string& gzip_bomb() {
  static const std::string packed = [] {
    test::TempDir dir;
    const auto file = dir.path() / "bomb.gz";
    if (std::system(
            ("head -c 20971520 /dev/zero | tr '\\0' ' ' | gzip -c > " + file.string()).c_str()) !=
        0)
      throw std::runtime_error("gzip failed");
    return test::read_file(file);
  }();
  return packed;
}

std::string head(int status, const std::string& reason, const std::string& fields) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html\r\nConnection: close\r\n" + fields + "\r\n";
}

// What the bare server does for each code: the code's part before "_" names the fault.
void misbehave(FaultConnection& c) {
  const std::string code = c.code();
  const std::string fault = code.substr(0, code.find('_'));
  const std::string body = good_body(c.target());
  const std::string part = body.substr(0, body.size() / 2);
  if (c.target().empty()) {
    c.hold(seconds(60));  // no request: a TLS client waits for a handshake that never comes
  } else if (fault == "RESET") {
    c.send(head(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + part);
    c.hold(milliseconds(100));
    c.reset();
  } else if (fault == "SHORT") {
    // Orderly close before the announced length.
    c.send(head(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + part);
  } else if (fault == "CUT") {
    // A chunked body whose last chunk never comes.
    std::ostringstream chunk;
    chunk << std::hex << part.size() << "\r\n" << part << "\r\n";
    c.send(head(200, "OK", "Transfer-Encoding: chunked\r\n") + chunk.str());
  } else if (fault == "STALL") {
    c.send(head(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n"));
    c.hold(seconds(60));
  } else if (fault == "BODYSTALL") {
    c.send(head(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + part);
    c.hold(seconds(60));
  } else if (fault == "SILENT") {
    c.hold(seconds(60));
  } else if (fault == "DRIP") {
    // A body that never ends, one byte at a time, each well within the wait limit.
    c.send(head(200, "OK", "Transfer-Encoding: chunked\r\n"));
    while (c.send("1\r\n \r\n") && c.hold(milliseconds(200))) {
    }
  } else if (fault == "HEADDRIP") {
    // Headers that never end.
    c.send("HTTP/1.1 200 OK\r\n");
    while (c.send("X-Pad: a\r\n") && c.hold(milliseconds(200))) {
    }
  } else if (fault == "GARBAGE") {
    c.send("\x16\x03\x01\x00\xff no http here \xfe\xff\r\n\r\n"s);
  } else if (fault == "BOMB") {
    const std::string& packed = gzip_bomb();
    c.send(head(200, "OK",
                "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
                    "\r\n") +
           packed);
  } else if (fault == "BADGZIP") {
    c.send(head(200, "OK", "Content-Encoding: gzip\r\nContent-Length: 64\r\n") +
           std::string(64, '\x1f'));
  } else if (fault == "LOOP") {
    c.send(head(302, "Found", "Location: " + c.target() + "\r\nContent-Length: 0\r\n"));
  } else if (fault == "S429") {
    c.send(head(429, "Too Many Requests", "Retry-After: 1\r\nContent-Length: 17\r\n") +
           "Too Many Requests");
  } else if (fault == "S503") {
    c.send(head(503, "Service Unavailable", "Retry-After: 1\r\nContent-Length: 11\r\n") +
           "unavailable");
  } else {
    c.send(head(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
  }
}

// The three sources with every address pointed at one base URL.
struct Sources {
  std::unique_ptr<QuoteProviderKR> kr;
  std::unique_ptr<QuoteProviderUS> us;
  std::unique_ptr<QuoteProviderIndex> index;

  explicit Sources(const std::string& base_url) {
    NetSettings s;
    s.naver_url = base_url;
    s.yahoo_url = base_url;
    s.ca_file = test::test_ca().ca_file.string();
    kr = std::make_unique<QuoteProviderKR>(s);
    us = std::make_unique<QuoteProviderUS>(s);
    index = std::make_unique<QuoteProviderIndex>(s);
  }
  QuoteProvider* for_market(const std::string& market) const {
    if (market == "US")
      return us.get();
    if (market == "KR")
      return kr.get();
    return index.get();
  }
};

// One watch item per source for each code ("KR", "US" and the index market "KOSPI").
std::vector<WatchItem> items_for(const std::vector<std::string>& codes) {
  std::vector<WatchItem> out;
  for (const std::string& code : codes) {
    for (const char* market : {"KR", "US", "KOSPI"})
      out.push_back({code, code, market, true, false});
  }
  return out;
}

// The refreshes of the application over one set of sources: their own store, queue and
// watch list; the pool is shared and large enough that no fetch waits for a thread.
struct Refreshes {
  QuoteStore quotes;
  UiCommandQueue ui_commands;
  std::atomic<bool> running{true};
  ConfigCell config;
  RealClock clock;
  RealRandom random;
  Sources sources;
  std::atomic<int> ended{0};
  RefreshScheduler scheduler;

  Refreshes(const std::string& base_url, ThreadPool& pool, std::vector<WatchItem> items)
      : sources(base_url),
        scheduler(RefreshContext{
            quotes, ui_commands, pool, running, [this] { return config.load(); },
            [this](const std::string& m) { return sources.for_market(m); },
            [](const WatchItem&, double, double) {},
            [](const std::string&, system_clock::time_point) { return false; }, clock, random}) {
    AppConfig c;
    c.watchlist = std::move(items);
    config.publish(c);
  }

  std::vector<WatchItem> items() const { return *config.load()->watchlist; }
  CacheEntry entry(const WatchItem& item) const {
    return quotes.get({item.market, item.code}).value_or(CacheEntry::loading());
  }
  // Items whose entry is not yet an "error" entry with its time.
  std::vector<std::string> not_failed(const std::vector<WatchItem>& which) const {
    std::vector<std::string> out;
    for (const WatchItem& item : which) {
      const CacheEntry e = entry(item);
      if (e.status != CacheEntry::Status::error || !e.rev || e.quote)
        out.push_back(item.market + " " + item.code);
    }
    return out;
  }
  size_t menu_posts() {
    size_t n = 0;
    while (auto c = ui_commands.try_pop())
      n += c->kind == UiCommandKind::refresh_menu;
    return n;
  }
};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v)
    out += s + "; ";
  return out;
}

// How many failure lines each item of `items` should have left in `log`: exactly one each.
void expect_one_failure_line_each(const test::LogCapture& log,
                                  const std::vector<WatchItem>& items) {
  size_t kr = 0, us = 0;
  std::map<std::string, size_t> index;
  for (const WatchItem& item : items) {
    if (item.market == "KR")
      ++kr;
    else if (item.market == "US")
      ++us;
    else
      ++index[item.code];
  }
  EXPECT_EQ(log.with_first_line("KR sise parse failed").size(), kr);
  EXPECT_EQ(log.with_first_line("US Yahoo Chart API failed").size(), us);
  for (const auto& [code, n] : index)
    EXPECT_EQ(log.with_first_line("Index sise_index parse failed: " + code).size(), n) << code;
  for (const auto& r : log.records()) {
    if (r.message.rfind("REFRESH ", 0) != 0) {
      EXPECT_EQ(r.level, spdlog::level::err) << r.message;
    }
  }
}

// Every kind of broken exchange at once, for each source, as a full refresh meets them:
// refused, reset, cut short, stalled before or after the headers or inside the body, a TLS
// peer that never answers, an unknown CA, a certificate for another host, no HTTP at all, a
// redirect loop, storms of 429 and 503, a broken or hugely unpacking compressed body, and
// bodies or headers that drip without end.
TEST(NetworkFaults, EveryFaultEndsInAnErrorEntryAndOneFailureLine) {
  gzip_bomb();  // made before the clock starts
  FaultServer raw(misbehave);
  test::RefusedPort refused;
  auto serve_good_pages = [](FixtureServer& s) {
    s.on("/item/sise.naver", [](const httplib::Request& r, httplib::Response& res) {
      res.set_content(good_body(r.path), "text/html");
    });
    s.on("/sise/sise_index.naver", [](const httplib::Request& r, httplib::Response& res) {
      res.set_content(good_body(r.path), "text/html");
    });
    s.serve("/v8/finance/chart/GOOD", chart_json(), 200, "application/json");
  };
  FixtureServer unknown_ca(FixtureServer::Scheme::https, &test::untrusted_ca());
  serve_good_pages(unknown_ca);
  FixtureServer other_host(FixtureServer::Scheme::https, &test::other_host_cert());
  serve_good_pages(other_host);

  const std::vector<std::string> bounded_by_wait = {
      "RESET",  "SHORT",  "CUT",    "STALL",  "BODYSTALL", "SILENT", "GARBAGE", "LOOP",    "S429_1",
      "S429_2", "S429_3", "S429_4", "S503_1", "S503_2",    "S503_3", "S503_4",  "BADGZIP", "BOMB"};
  const std::vector<std::string> endless = {"DRIP", "HEADDRIP"};
  std::vector<std::string> raw_codes = bounded_by_wait;
  raw_codes.insert(raw_codes.end(), endless.begin(), endless.end());

  std::vector<std::unique_ptr<Refreshes>> all;
  test::LogCapture log;
  ThreadPool pool(96);  // joined before the refreshes its jobs use go
  all.push_back(std::make_unique<Refreshes>(raw.url(), pool, items_for(raw_codes)));
  Refreshes& on_raw = *all.back();
  // The same bare server under https: the handshake gets no answer.
  all.push_back(std::make_unique<Refreshes>("https://127.0.0.1:" + std::to_string(raw.port()), pool,
                                            items_for({"GOOD"})));
  all.push_back(std::make_unique<Refreshes>(refused.url(), pool, items_for({"GOOD"})));
  all.push_back(std::make_unique<Refreshes>(unknown_ca.url(), pool, items_for({"GOOD"})));
  all.push_back(std::make_unique<Refreshes>(other_host.url(), pool, items_for({"GOOD"})));

  const auto start = steady_clock::now();
  const auto left_until = [&](milliseconds limit) {
    return duration_cast<milliseconds>(start + limit - steady_clock::now());
  };
  for (auto& r : all)
    r->scheduler.refresh_all([&ended = r->ended] { ++ended; });

  // Everything a wait limit bounds has failed by the longest wait limit plus the margin.
  const auto wait_bounded = [&] {
    std::vector<std::string> open;
    for (auto& r : all) {
      std::vector<WatchItem> items;
      for (const WatchItem& item : r->items()) {
        if (std::find(endless.begin(), endless.end(), item.code) == endless.end())
          items.push_back(item);
      }
      for (auto& s : r->not_failed(items))
        open.push_back(s);
    }
    return open;
  };
  const milliseconds longest_wait = std::max(NAVER_TIMEOUT, YAHOO_TIMEOUT);
  EXPECT_TRUE(
      test::eventually([&] { return wait_bounded().empty(); }, left_until(longest_wait + MARGIN)))
      << "still not failed: " << joined(wait_bounded());

  // A body or header block that keeps coming is cut off by the whole-request limit.
  const std::vector<WatchItem> endless_items = items_for(endless);
  EXPECT_TRUE(test::eventually([&] { return on_raw.not_failed(endless_items).empty(); },
                               left_until(QUOTE_REQUEST_LIMIT + MARGIN)))
      << "still not failed: " << joined(on_raw.not_failed(endless_items));
  raw.release();

  // Each refresh ended once and asked for one menu refresh.
  for (auto& r : all) {
    ASSERT_TRUE(test::eventually([&] { return r->ended.load() == 1; }, seconds(20)));
    EXPECT_EQ(r->menu_posts(), 1u);
  }
  std::vector<WatchItem> everything;
  for (auto& r : all) {
    for (const WatchItem& item : r->items())
      everything.push_back(item);
  }
  expect_one_failure_line_each(log, everything);
  // The lines say what went wrong.
  size_t loops = 0, drips = 0, unpacked = 0;
  for (const auto& r : log.records()) {
    if (r.level != spdlog::level::err)
      continue;
    if (r.message.find("LOOP") != std::string::npos) {
      ++loops;
      EXPECT_NE(r.message.find("redirects"), std::string::npos) << r.message;
    }
    unpacked += r.message.find("response body too large") != std::string::npos;
    if (r.message.find("DRIP") != std::string::npos) {
      ++drips;
      EXPECT_NE(r.message.find("took too long"), std::string::npos) << r.message;
    }
  }
  EXPECT_EQ(loops, 3u);
  EXPECT_EQ(drips, 6u);
  EXPECT_EQ(unpacked, 3u);

  // No fault left a source broken: the same sources answer the next good request.
  log.clear();
  EXPECT_EQ(on_raw.sources.kr->get_quote("OK"), KR_QUOTE);
  EXPECT_EQ(on_raw.sources.us->get_quote("OK"), US_QUOTE);
  EXPECT_TRUE(on_raw.sources.index->get_quote("OK"));
  EXPECT_TRUE(log.records().empty());
  pool.join();
}

// Pages with bytes that fit no encoding are decoded with replacement characters: the quote on
// them is read as usual, and a price the bad bytes spoil is no quote, quietly, as on any page
// without a price. JSON with such bytes is no JSON: a failure with its line.
TEST(NetworkFaults, InvalidBytesInEveryEncoding) {
  const std::string bad_utf8 = "\xff\xfe\xc3\x28\xe2\x82\xf0\x28\x8c\xbc\xed\xa0\x80";
  const std::string bad_cp949 = "\x81\x20\xc8\x41\xfe\xff\xa1";
  test::StockPage utf8_stock;
  utf8_stock.meta_charset = "utf-8";
  const std::string stock_utf8 = test::stock_page(utf8_stock);
  const std::string stock_cp949 = test::to_cp949(test::stock_page({}));
  test::IndexPageA utf8_index;
  utf8_index.meta_charset = "utf-8";
  const std::string index_utf8 = test::index_page_a(utf8_index);
  const std::string index_cp949 = test::to_cp949(test::index_page_a({}));
  // Bad bytes after the opening of the body and again before its end.
  auto spoil = [](std::string page, const std::string& bad) {
    page.insert(page.find("<body>") + 6, bad);
    page.insert(page.rfind("</body>"), bad + bad);
    return page;
  };
  std::string spoiled_price = stock_cp949;
  for (size_t at = 0; (at = spoiled_price.find(">72,300<", at)) != std::string::npos;)
    spoiled_price.replace(at, 8,
                          ">72,\xff"
                          "300<");
  std::map<std::string, std::string> bodies = {
      {"/item/sise.naver?code=U8", spoil(stock_utf8, bad_utf8)},
      {"/item/sise.naver?code=CP", spoil(stock_cp949, bad_cp949)},
      {"/item/sise.naver?code=CPU8", spoil(stock_cp949, bad_utf8)},
      {"/item/sise.naver?code=U8CP", spoil(stock_utf8, bad_cp949)},
      {"/item/sise.naver?code=PRICE", spoiled_price},
      {"/sise/sise_index.naver?code=U8", spoil(index_utf8, bad_utf8)},
      {"/sise/sise_index.naver?code=CP", spoil(index_cp949, bad_cp949)},
      {"/v8/finance/chart/U8", R"({"chart":{"result":[{"meta":{"currency":")" + bad_utf8 +
                                   R"(","regularMarketPrice":189.5,"previousClose":185.0}}]}})"},
      {"/v8/finance/chart/CP", test::to_cp949(R"({"chart":{"result":[{"meta":{"shortName":"삼성",)"
                                              R"("regularMarketPrice":1,"previousClose":1}}]}})")},
  };
  FaultServer server([&](FaultConnection& c) {
    const auto it = bodies.find(c.target());
    const std::string body = it == bodies.end() ? std::string() : it->second;
    c.send(head(it == bodies.end() ? 404 : 200, "X",
                "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           body);
  });
  Sources sources(server.url());
  test::LogCapture log;
  struct Case {
    QuoteProvider* source;
    const char* code;
    std::optional<Quote> expected;
    const char* failure_line;  // nullptr: none
  };
  const Quote index_quote = *parse_index_page(test::index_page_a({}));
  const std::vector<Case> cases = {
      {sources.kr.get(), "U8", KR_QUOTE, nullptr},
      {sources.kr.get(), "CP", KR_QUOTE, nullptr},
      {sources.kr.get(), "CPU8", KR_QUOTE, nullptr},
      {sources.kr.get(), "U8CP", KR_QUOTE, nullptr},
      {sources.kr.get(), "PRICE", std::nullopt, nullptr},
      {sources.index.get(), "U8", index_quote, nullptr},
      {sources.index.get(), "CP", index_quote, nullptr},
      {sources.us.get(), "U8", std::nullopt, "US Yahoo Chart API failed"},
      {sources.us.get(), "CP", std::nullopt, "US Yahoo Chart API failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source->class_name()) + " " + c.code);
    log.clear();
    EXPECT_EQ(c.source->get_quote(c.code), c.expected);
    if (c.failure_line) {
      EXPECT_EQ(log.with_first_line(c.failure_line).size(), 1u);
      EXPECT_EQ(log.records().size(), 1u);
    } else {
      EXPECT_TRUE(log.records().empty());
    }
  }
}

}  // namespace
}  // namespace quorvane
