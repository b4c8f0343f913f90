#include "watch.h"

#include "base/config.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/signals.h"
#include "platform/env.h"
#include "providers/markets.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "providers/provider_us.h"
#include "providers/quote_texts.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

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
      o.config = std::filesystem::path(args[++i]);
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

// Every item's quote at once, one thread each (the list holds a few dozen at most).
std::vector<Line> fetch_all(const std::vector<WatchItem>& items, Sources& sources) {
  std::vector<std::future<std::optional<Quote>>> pending;
  pending.reserve(items.size());
  for (const WatchItem& item : items) {
    QuoteProvider* source = &sources.for_market(item.market);
    pending.push_back(std::async(std::launch::async, [source, code = item.code] {
      try {
        return source->get_quote(code);
      } catch (...) {
        return std::optional<Quote>();  // a source that raises counts as no quote
      }
    }));
  }
  std::vector<Line> lines;
  lines.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    lines.push_back({&items[i], pending[i].get()});
  return lines;
}

std::string shown_name(const WatchItem& item) {
  return item.name.empty() ? item.code : item.name;
}

std::string pad(const std::string& text, std::size_t width, bool right) {
  const std::size_t w = display_width(text);
  const std::string fill(w < width ? width - w : 0, ' ');
  return right ? fill + text : text + fill;
}

constexpr std::array<const char*, 5> TITLES = {"종목명", "현재가", "등락", "등락률", "거래량"};

std::string table(const std::vector<Line>& lines, bool colour) {
  struct Cells {
    std::array<std::string, 5> text;
    std::string colour;
  };
  std::vector<Cells> rows;
  for (const Line& l : lines) {
    Cells c{{shown_name(*l.item), "-", "-", "-", "-"}, "black"};
    if (l.quote) {
      const RowTexts t =
          format_row(l.item->market, l.quote->price, l.quote->prev_close, l.quote->volume);
      c.text[1] = t.price;
      c.text[2] = t.diff;
      c.text[3] = t.pct;
      if (t.vol)
        c.text[4] = *t.vol;
      c.colour = t.colour;
    }
    rows.push_back(std::move(c));
  }
  std::array<std::size_t, 5> widths{};
  for (std::size_t col = 0; col < 5; ++col) {
    widths[col] = display_width(TITLES[col]);
    for (const Cells& r : rows)
      widths[col] = std::max(widths[col], display_width(r.text[col]));
  }
  auto line = [&](const std::array<std::string, 5>& cells, const std::string& tint) {
    std::string out;
    for (std::size_t col = 0; col < 5; ++col) {
      if (col > 0)
        out += "  ";
      std::string cell = pad(cells[col], widths[col], col > 0);
      // Only price, change and percent take the move's colour, as in the price window.
      if (colour && col >= 1 && col <= 3 && tint != "black")
        cell = (tint == "#c00000" ? "\x1b[31m" : "\x1b[34m") + cell + "\x1b[0m";
      out += cell;
    }
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
    return out + "\n";
  };
  std::string out = line({TITLES[0], TITLES[1], TITLES[2], TITLES[3], TITLES[4]}, "black");
  for (const Cells& r : rows)
    out += line(r.text, r.colour);
  return out;
}

std::string json_lines(const std::vector<Line>& lines) {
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
    out += j.dump() + "\n";
  }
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
  setup_stderr_logging();
  install_quit_signals();
  const bool terminal = platform::stdout_is_terminal();
  Sources sources;
  for (bool first = true;; first = false) {
    const std::vector<Line> lines = fetch_all(items, sources);
    std::string out;
    if (options->json) {
      out = json_lines(lines);
    } else {
      // A terminal shows the newest table alone; elsewhere the tables follow each other.
      if (terminal && !options->once)
        out = "\x1b[H\x1b[2J";
      else if (!first)
        out = "\n";
      out += table(lines, terminal);
    }
    std::cout << out << std::flush;
    if (options->once || !sleep_unless_interrupted(options->interval))
      return 0;
  }
}

}  // namespace quorvane::cli
