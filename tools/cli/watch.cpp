#include "watch.h"

#include "base/config.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/signals.h"
#include "markets/market_table.h"
#include "markets/sessions.h"
#include "platform/apps_theme.h"
#include "platform/env.h"
#include "presentation/columns.h"
#include "presentation/holding_texts.h"
#include "presentation/palette.h"
#include "presentation/row_texts.h"
#include "presentation/session_texts.h"
#include "providers/holdings.h"
#include "providers/sources.h"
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
    "  quorvane-cli watch [--config FILE] [--interval SECONDS] [--once] [--json]\n"
    "                     [--theme light|dark|mono]\n";

struct WatchOptions {
  std::optional<std::filesystem::path> config;
  double interval = 5;
  bool once = false;
  bool json = false;
  std::optional<Theme> theme;  // the configuration's when not given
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
    } else if (a == "--theme" && i + 1 < args.size()) {
      const std::optional<Theme> theme = theme_from_key(args[++i]);
      // "system" is the desktop's to answer, which a terminal cannot ask.
      if (!theme || *theme == Theme::system)
        return std::nullopt;
      o.theme = theme;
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

struct Line {
  const WatchItem* item;
  std::optional<Quote> quote;
  SessionState session;  // the item's market's, as the round began
};

// One round: every item's quote, and the USD/KRW rate while a US item holds shares.
struct Round {
  std::vector<Line> lines;
  std::optional<double> usd_krw;
};

std::future<std::optional<Quote>> fetch_async(QuoteProvider& source, const std::string& code,
                                              bool extended = false) {
  return std::async(std::launch::async, [source = &source, code, extended] {
    try {
      return extended ? source->get_extended_quote(code) : source->get_quote(code);
    } catch (...) {
      return std::optional<Quote>();  // a source that raises counts as no quote
    }
  });
}

// Every quote at once, one thread each (the list holds a few dozen at most).
Round fetch_all(const std::vector<WatchItem>& items, const Sources& sources) {
  std::vector<std::future<std::optional<Quote>>> pending;
  std::vector<SessionState> sessions;
  pending.reserve(items.size());
  const auto now = std::chrono::system_clock::now();
  for (const WatchItem& item : items) {
    sessions.push_back(session_at(item.market, now));
    // In a pre- or after-market session the source is asked for the extended-hours price too.
    const SessionKind kind = sessions.back().kind;
    pending.push_back(
        fetch_async(*sources.for_market(item.market), item.code,
                    kind == SessionKind::pre_market || kind == SessionKind::after_market));
  }
  std::optional<std::future<std::optional<Quote>>> rate;
  if (needs_usd_krw(items))
    rate = fetch_async(*sources.for_market(usd_krw_item().market), USD_KRW_SYMBOL);
  Round round;
  round.lines.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    round.lines.push_back({&items[i], pending[i].get(), sessions[i]});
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

// How the table is painted: the theme's palette, and whether the output takes colour at all (a
// terminal does, a file or a pipe does not).
struct Paint {
  const Palette* palette;
  Theme theme;
  bool colour;
};

// A rise or fall in the theme's terminal colour. The light theme keeps the terminal's own red and
// blue, as the watch always showed them; the dark theme takes its palette's colours, made for a
// dark background; the colourless theme paints nothing (its arrows carry the direction, and its
// grays would vanish on a dark terminal).
std::string tinted(const std::string& text, Direction d, const Paint& paint) {
  if (!paint.colour || d == Direction::flat || paint.theme == Theme::mono)
    return text;
  if (paint.theme == Theme::light)
    return (d == Direction::rise ? "\x1b[31m" : "\x1b[34m") + text + "\x1b[0m";
  const Rgb& c = paint.palette->colour(d);
  return "\x1b[38;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
         std::to_string(c.b) + "m" + text + "\x1b[0m";
}

// The totals line under the table, as the price window's footer reads.
std::string footer_line(const FooterTexts& f, const Paint& paint) {
  std::string out = f.value + " · " + tinted(f.pnl, f.pnl_direction, paint) + " · " +
                    tinted(f.today, f.today_direction, paint);
  if (!f.missing.empty())
    out += " · " + f.missing;
  return out + "\n";
}

std::string table(const Round& round, const Paint& paint) {
  const std::vector<Line>& lines = round.lines;
  // The holdings' column and the footer only while an item holds shares.
  const bool held = any_held(lines);
  const std::size_t columns = shown_columns(held);
  struct Cells {
    std::array<std::string, MAX_COLUMNS> text;
    Direction direction = Direction::flat;
    Direction pnl_direction = Direction::flat;
  };
  std::vector<Cells> rows;
  for (const Line& l : lines) {
    const std::string tag = session_tag(l.session, l.quote ? l.quote->extended : std::nullopt,
                                        market_of(l.item->market).decimals);
    Cells c{{shown_name(*l.item) + (tag.empty() ? "" : " " + tag), "-", "-", "-", "-", ""}};
    if (l.item->holding)
      c.text[PNL_COLUMN] = "-";
    if (l.quote) {
      const RowTexts t = format_row(l.item->market, l.quote->price, l.quote->prev_close,
                                    l.quote->volume, *paint.palette);
      c.text[PRICE_COLUMN] = t.price;
      c.text[DIFF_COLUMN] = t.diff;
      c.text[PCT_COLUMN] = t.pct;
      if (t.vol)
        c.text[VOLUME_COLUMN] = *t.vol;
      c.direction = t.direction;
      if (l.item->holding) {
        const ProfitText p =
            profit_text(l.item->market, holding_figures(*l.item->holding, *l.quote).pnl);
        c.text[PNL_COLUMN] = p.text;
        c.pnl_direction = p.direction;
      }
    }
    rows.push_back(std::move(c));
  }
  std::array<std::size_t, MAX_COLUMNS> widths{};
  for (std::size_t col = 0; col < columns; ++col) {
    widths[col] = display_width(COLUMNS[col].title);
    for (const Cells& r : rows)
      widths[col] = std::max(widths[col], display_width(r.text[col]));
  }
  auto line = [&](const std::array<std::string, MAX_COLUMNS>& cells, Direction move,
                  Direction pnl) {
    std::string out;
    for (std::size_t col = 0; col < columns; ++col) {
      if (col > 0)
        out += "  ";
      std::string cell = pad(cells[col], widths[col], COLUMNS[col].right_aligned);
      // Price, change and percent take the move's colour, the profit its own, as in the price
      // window.
      if (col == PRICE_COLUMN || col == DIFF_COLUMN || col == PCT_COLUMN)
        cell = tinted(cell, move, paint);
      else if (col == PNL_COLUMN)
        cell = tinted(cell, pnl, paint);
      out += cell;
    }
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
    return out + "\n";
  };
  std::array<std::string, MAX_COLUMNS> titles;
  for (std::size_t col = 0; col < MAX_COLUMNS; ++col)
    titles[col] = COLUMNS[col].title;
  std::string out = line(titles, Direction::flat, Direction::flat);
  for (const Cells& r : rows)
    out += line(r.text, r.direction, r.pnl_direction);
  if (held)
    out += footer_line(footer_texts(portfolio_totals(held_quotes(lines), round.usd_krw)), paint);
  return out;
}

// The theme of the table: the one asked for, else the configuration's; "시스템 설정" follows what
// the platform can tell without a desktop session (light when it cannot tell).
Theme watch_theme(const WatchOptions& options, const AppConfig& config) {
  if (options.theme)
    return *options.theme;
  if (config.theme != Theme::system)
    return config.theme;
  const std::optional<bool> light = platform::apps_use_light_theme();
  return resolve_theme(Theme::system, !light   ? DesktopScheme::unknown
                                      : *light ? DesktopScheme::light
                                               : DesktopScheme::dark);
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
    j["session"] = session_key(l.session.kind);
    if (!l.quote) {
      j["price"] = nullptr;
      j["prev_close"] = nullptr;
      j["change"] = nullptr;
      j["pct"] = nullptr;
      j["volume"] = nullptr;
    } else {
      const Quote& q = *l.quote;
      if (market_of(l.item->market).decimals == 0) {
        // Korean stock values are exact whole numbers of won.
        j["price"] = static_cast<std::int64_t>(q.price);
        j["prev_close"] = static_cast<std::int64_t>(q.prev_close);
        j["change"] = static_cast<std::int64_t>(q.price) - static_cast<std::int64_t>(q.prev_close);
      } else {
        j["price"] = q.price;
        j["prev_close"] = q.prev_close;
        j["change"] = std::round((q.price - q.prev_close) * 100) / 100;
      }
      j["pct"] = std::round(percent_move(q.price, q.prev_close) * 100) / 100;
      if (q.volume)
        j["volume"] = *q.volume;
      else
        j["volume"] = nullptr;
      if (q.extended && (l.session.kind == SessionKind::pre_market ||
                         l.session.kind == SessionKind::after_market))
        j["extended"] = {
            {"price", q.extended->price}, {"change", q.extended->change}, {"pct", q.extended->pct}};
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
  const Theme theme = watch_theme(*options, config);
  const Paint paint{&palette_for(theme), theme, terminal};
  const Sources sources = make_sources();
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
      out += table(round, paint);
    }
    std::cout << out << std::flush;
    if (options->once || !sleep_unless_interrupted(options->interval))
      return 0;
  }
}

}  // namespace quorvane::cli
