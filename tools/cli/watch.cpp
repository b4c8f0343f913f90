#include "watch.h"

#include "base/config.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/signals.h"
#include "platform/env.h"
#include "providers/holdings.h"
#include "providers/markets.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "providers/provider_us.h"
#include "providers/quote_texts.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace quorvane::cli {

namespace {

constexpr const char* WATCH_USAGE =
    "  quorvane-cli watch [--config FILE] [--interval SECONDS] [--once] [--json]\n";

struct WatchOptions {
  std::optional<std::filesystem::path> config;
  double interval = 5;
  bool once = false;
  bool json = false;
};

std::optional<double> parse_seconds(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0)
    return std::nullopt;
  return value;
}

std::optional<WatchOptions> parse_options(const std::vector<std::string>& args) {
  WatchOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--once") {
      o.once = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--config" && i + 1 < args.size()) {
      o.config = path_from_utf8(args[++i]);
    } else if (a == "--interval" && i + 1 < args.size()) {
      const auto seconds = parse_seconds(args[++i]);
      if (!seconds)
        return std::nullopt;
      o.interval = *seconds;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The configuration's bytes as they are; nothing is created, repaired or saved.
std::string read_config_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw std::runtime_error("설정 파일이 없습니다 / no configuration file: " + path_text(path));
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || bytes.fail())
    throw std::runtime_error("설정 파일을 읽을 수 없습니다 / cannot read " + path_text(path));
  return std::move(bytes).str();
}

struct Sources {
  QuoteProviderKR kr;
  QuoteProviderUS us;
  QuoteProviderIndex index;

  QuoteProvider& for_market(const std::string& market) {
    switch (quote_source_for(market)) {
      case QuoteSourceKind::us:
        return us;
      case QuoteSourceKind::index:
        return index;
      case QuoteSourceKind::kr:
        break;
    }
    return kr;
  }
};

struct Line {
  const WatchItem* item;
  std::optional<Quote> quote;
};

// One round: every item's quote, and the USD/KRW rate while a US item holds shares.
struct Round {
  std::vector<Line> lines;
  std::optional<double> usd_krw;
};

std::future<std::optional<Quote>> fetch_async(QuoteProvider& source, const std::string& code) {
  return std::async(std::launch::async, [source = &source, code] {
    try {
      return source->get_quote(code);
    } catch (...) {
      return std::optional<Quote>();  // a source that raises counts as no quote
    }
  });
}

// Every quote at once, one thread each (the list holds a few dozen at most).
Round fetch_all(const std::vector<WatchItem>& items, Sources& sources) {
  std::vector<std::future<std::optional<Quote>>> pending;
  pending.reserve(items.size());
  for (const WatchItem& item : items)
    pending.push_back(fetch_async(sources.for_market(item.market), item.code));
  std::optional<std::future<std::optional<Quote>>> rate;
  if (needs_usd_krw(items))
    rate = fetch_async(sources.us, USD_KRW_SYMBOL);
  Round round;
  round.lines.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    round.lines.push_back({&items[i], pending[i].get()});
  if (rate) {
    if (const std::optional<Quote> q = rate->get())
      round.usd_krw = q->price;
  }
  return round;
}

// The held items' last quotes, for the totals.
std::vector<HeldQuote> held_quotes(const std::vector<Line>& lines) {
  std::vector<HeldQuote> held;
  for (const Line& l : lines) {
    if (l.item->holding)
      held.push_back({l.item->market, *l.item->holding, l.quote});
  }
  return held;
}

bool any_held(const std::vector<Line>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const Line& l) { return l.item->holding.has_value(); });
}

std::string shown_name(const WatchItem& item) {
  return item.name.empty() ? item.code : item.name;
}

std::string pad(const std::string& text, std::size_t width, bool right) {
  const std::size_t w = display_width(text);
  const std::string fill(w < width ? width - w : 0, ' ');
  return right ? fill + text : text + fill;
}

constexpr std::array<const char*, 6> TITLES = {"종목명", "현재가", "등락",
                                               "등락률", "거래량", "평가손익"};

// A text in the terminal colour of "#c00000" (red) or "#0040c0" (blue); others stay plain.
std::string tinted(const std::string& text, const std::string& tint) {
  if (tint != "#c00000" && tint != "#0040c0")
    return text;
  return (tint == "#c00000" ? "\x1b[31m" : "\x1b[34m") + text + "\x1b[0m";
}

// The totals line under the table, as the price window's footer reads.
std::string footer_line(const FooterTexts& f, bool colour) {
  if (!colour)
    return f.line() + "\n";
  std::string out =
      f.value + " · " + tinted(f.pnl, f.pnl_colour) + " · " + tinted(f.today, f.today_colour);
  if (!f.missing.empty())
    out += " · " + f.missing;
  return out + "\n";
}

std::string table(const Round& round, bool colour) {
  const std::vector<Line>& lines = round.lines;
  // The sixth column and the footer only while an item holds shares.
  const bool held = any_held(lines);
  const std::size_t columns = held ? 6 : 5;
  struct Cells {
    std::array<std::string, 6> text;
    std::string colour;
    std::string pnl_colour;
  };
  std::vector<Cells> rows;
  for (const Line& l : lines) {
    Cells c{{shown_name(*l.item), "-", "-", "-", "-", ""}, "black", "black"};
    if (l.item->holding)
      c.text[5] = "-";
    if (l.quote) {
      const RowTexts t =
          format_row(l.item->market, l.quote->price, l.quote->prev_close, l.quote->volume);
      c.text[1] = t.price;
      c.text[2] = t.diff;
      c.text[3] = t.pct;
      if (t.vol)
        c.text[4] = *t.vol;
      c.colour = t.colour;
      if (l.item->holding) {
        const ProfitText p =
            profit_text(l.item->market, holding_figures(*l.item->holding, *l.quote).pnl);
        c.text[5] = p.text;
        c.pnl_colour = p.colour;
      }
    }
    rows.push_back(std::move(c));
  }
  std::array<std::size_t, 6> widths{};
  for (std::size_t col = 0; col < columns; ++col) {
    widths[col] = display_width(TITLES[col]);
    for (const Cells& r : rows)
      widths[col] = std::max(widths[col], display_width(r.text[col]));
  }
  auto line = [&](const std::array<std::string, 6>& cells, const std::string& tint,
                  const std::string& pnl_tint) {
    std::string out;
    for (std::size_t col = 0; col < columns; ++col) {
      if (col > 0)
        out += "  ";
      std::string cell = pad(cells[col], widths[col], col > 0);
      // Price, change and percent take the move's colour, the profit its own, as in the price
      // window.
      if (colour && col >= 1 && col <= 3)
        cell = tinted(cell, tint);
      else if (colour && col == 5)
        cell = tinted(cell, pnl_tint);
      out += cell;
    }
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
    return out + "\n";
  };
  std::string out =
      line({TITLES[0], TITLES[1], TITLES[2], TITLES[3], TITLES[4], TITLES[5]}, "black", "black");
  for (const Cells& r : rows)
    out += line(r.text, r.colour, r.pnl_colour);
  if (held)
    out += footer_line(footer_texts(portfolio_totals(held_quotes(lines), round.usd_krw)), colour);
  return out;
}

// An amount as JSON: a whole number where it is one (won, share counts), a decimal otherwise.
nlohmann::ordered_json json_amount(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15)
    return static_cast<std::int64_t>(v);
  return v;
}

double two_decimals(double v) {
  return std::round(v * 100) / 100 + 0.0;
}

// A held item's figures in its own currency: whole won, or dollars with two decimals.
void add_holding(nlohmann::ordered_json& j, const WatchItem& item, const std::optional<Quote>& q) {
  const Holding& h = *item.holding;
  const std::string& m = item.market;
  j["quantity"] = json_amount(h.quantity);
  j["avg_price"] = json_amount(h.avg_price);
  if (!q) {
    j["value"] = nullptr;
    j["cost"] = json_amount(round_money(m, h.avg_price * h.quantity));
    j["pnl"] = nullptr;
    j["pnl_pct"] = nullptr;
    j["today_pnl"] = nullptr;
    return;
  }
  const HoldingFigures f = holding_figures(h, *q);
  j["value"] = json_amount(round_money(m, f.value));
  j["cost"] = json_amount(round_money(m, f.cost));
  j["pnl"] = json_amount(round_money(m, f.pnl));
  j["pnl_pct"] = two_decimals(f.pnl_pct);
  j["today_pnl"] = json_amount(round_money(m, f.today_pnl));
}

std::string total_line(const Round& round) {
  const PortfolioTotals t = portfolio_totals(held_quotes(round.lines), round.usd_krw);
  nlohmann::ordered_json total;
  total["currency"] = "KRW";
  total["value"] = json_amount(round_money("KR", t.value));
  total["cost"] = json_amount(round_money("KR", t.cost));
  total["pnl"] = json_amount(round_money("KR", t.pnl));
  if (t.pnl_pct)
    total["pnl_pct"] = two_decimals(*t.pnl_pct);
  else
    total["pnl_pct"] = nullptr;
  total["today_pnl"] = json_amount(round_money("KR", t.today_pnl));
  if (t.usd_krw)
    total["usd_krw"] = *t.usd_krw;
  else
    total["usd_krw"] = nullptr;
  total["missing_us"] = t.missing_us;
  nlohmann::ordered_json j;
  j["total"] = std::move(total);
  return j.dump() + "\n";
}

std::string json_lines(const Round& round) {
  const std::vector<Line>& lines = round.lines;
  std::string out;
  for (const Line& l : lines) {
    nlohmann::ordered_json j;
    j["market"] = l.item->market;
    j["code"] = l.item->code;
    j["name"] = shown_name(*l.item);
    if (!l.quote) {
      j["price"] = nullptr;
      j["prev_close"] = nullptr;
      j["change"] = nullptr;
      j["pct"] = nullptr;
      j["volume"] = nullptr;
    } else {
      const Quote& q = *l.quote;
      if (quote_source_for(l.item->market) == QuoteSourceKind::kr) {
        // Korean stock values are exact whole numbers of won.
        j["price"] = static_cast<std::int64_t>(q.price);
        j["prev_close"] = static_cast<std::int64_t>(q.prev_close);
        j["change"] = static_cast<std::int64_t>(q.price) - static_cast<std::int64_t>(q.prev_close);
      } else {
        j["price"] = q.price;
        j["prev_close"] = q.prev_close;
        j["change"] = std::round((q.price - q.prev_close) * 100) / 100;
      }
      j["pct"] = std::round(row_percent(q.price, q.prev_close) * 100) / 100;
      if (q.volume)
        j["volume"] = *q.volume;
      else
        j["volume"] = nullptr;
    }
    if (l.item->holding)
      add_holding(j, *l.item, l.quote);
    out += j.dump() + "\n";
  }
  if (any_held(lines))
    out += total_line(round);
  return out;
}

// Sleeps `seconds` in short steps; false as soon as Ctrl-C (or SIGTERM) arrived.
bool sleep_unless_interrupted(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (take_quit_signal())
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return !take_quit_signal();
}

}  // namespace

int run_watch(const std::vector<std::string>& args) {
  const std::optional<WatchOptions> options = parse_options(args);
  if (!options) {
    std::cerr << "사용법 / usage:\n"
              << WATCH_USAGE << "  (quorvane-cli --help: 모든 명령 / every command)\n";
    return 2;
  }
  // Before the configuration: what its loader warns about belongs on stderr, not in the table.
  setup_stderr_logging();
  AppConfig config;
  try {
    const std::filesystem::path path =
        options->config ? *options->config : settle_paths_from_env().config_path;
    config = parse_config(read_config_bytes(path));
  } catch (const std::exception& e) {
    std::cerr << "quorvane-cli: " << e.what() << std::endl;
    return 2;
  }
  std::vector<WatchItem> items;
  if (config.watchlist) {
    for (const WatchItem& item : *config.watchlist) {
      if (item.enabled)
        items.push_back(item);
    }
  }
  install_quit_signals();
  const bool terminal = platform::stdout_is_terminal();
  Sources sources;
  for (bool first = true;; first = false) {
    const Round round = fetch_all(items, sources);
    std::string out;
    if (options->json) {
      out = json_lines(round);
    } else {
      // A terminal shows the newest table alone; elsewhere the tables follow each other.
      if (terminal && !options->once)
        out = "\x1b[H\x1b[2J";
      else if (!first)
        out = "\n";
      out += table(round, terminal);
    }
    std::cout << out << std::flush;
    if (options->once || !sleep_unless_interrupted(options->interval))
      return 0;
  }
}

}  // namespace quorvane::cli
