#include "base/config.h"

#include "base/logging.h"
#include "base/paths.h"
#include "markets/market_table.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "util/json_nesting.h"
#include "util/text.h"
#include "util/utf8.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

std::mutex config_save_mutex;  // one writer of config.json at a time

const Json& member_or(const Json& obj, const char* key, const Json& fallback) {
  auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}

double number_member(const Json& obj, const char* key, double fallback) {
  auto it = obj.find(key);
  if (it == obj.end())
    return fallback;
  try {
    return config_conv::to_number(*it);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("\"") + key + "\": " + e.what());
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + path_text(path) + " for reading");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad())
    throw std::runtime_error("cannot read " + path_text(path));
  return ss.str();
}

std::string local_stamp() {
  const std::tm tm = platform::local_tm(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Moves an unreadable config file out of the way, so that saving the default cannot destroy it.
fs::path set_aside(const fs::path& path) {
  const fs::path base = path_from_utf8(path_text(path.filename()) + ".broken-" + local_stamp());
  fs::path target = path.parent_path() / base;
  for (int n = 2; fs::exists(target); ++n) {
    target = path.parent_path() / path_from_utf8(path_text(base) + "-" + std::to_string(n));
  }
  fs::rename(path, target);
  return target;
}

// The temporary file that the process `pid` writes before renaming it over `path`.
fs::path temporary_path(const fs::path& path, unsigned long pid) {
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(pid);
  return tmp;
}

// Deletes the temporary files that processes killed during a save left beside `path`; those of
// running processes (another copy of the program in the middle of a save) stay.
void remove_abandoned_temporaries(const fs::path& path) {
  // UTF-8 names: string() would throw for a name outside the ANSI code page on Windows.
  const std::string prefix = path_text(path.filename()) + ".tmp-";
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    try {
      const std::string name = path_text(it->path().filename());
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        continue;
      unsigned long pid = 0;
      const char* first = name.data() + prefix.size();
      const char* last = name.data() + name.size();
      const auto [end_of_number, err] = std::from_chars(first, last, pid);
      if (err != std::errc() || end_of_number != last || platform::process_running(pid))
        continue;
      std::error_code gone;
      fs::remove(it->path(), gone);
    } catch (...) {
      // A clean-up never stops a start.
    }
  }
}

// A holding or target value: a JSON number that is positive and finite. Text, true and false
// are no amounts, even when they could be read as one.
std::optional<double> positive_amount(const Json& v) {
  if (!v.is_number())
    return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || !(d > 0))
    return std::nullopt;
  return d;
}

// Reads the optional "holding" and "targets" of a watch item object into `item`. What cannot be
// kept is dropped and named in `dropped`; null and missing members are simply not set.
void read_holding_and_targets(const Json& el, WatchItem& item, std::vector<std::string>& dropped) {
  if (auto f = el.find("holding"); f != el.end() && !f->is_null()) {
    if (!f->is_object()) {
      dropped.push_back("holding (not an object)");
    } else {
      std::optional<double> quantity, avg_price;
      bool complete = true;
      for (const auto& [key, out] : {std::pair{"quantity", &quantity}, {"avg_price", &avg_price}}) {
        auto m = f->find(key);
        if (m != f->end())
          *out = positive_amount(*m);
        if (!*out) {
          dropped.push_back(std::string("holding.") + key +
                            (m == f->end() ? " (missing)" : " (not a positive finite number)"));
          complete = false;
        }
      }
      if (complete && is_index_market(item.market))
        dropped.push_back("holding (an index item holds no shares)");
      else if (complete)
        item.holding = Holding{*quantity, *avg_price};
    }
  }
  if (auto f = el.find("targets"); f != el.end() && !f->is_null()) {
    if (!f->is_object()) {
      dropped.push_back("targets (not an object)");
      return;
    }
    for (const auto& [key, out] :
         {std::pair{"above", &item.targets.above}, {"below", &item.targets.below}}) {
      auto m = f->find(key);
      if (m == f->end() || m->is_null())
        continue;
      *out = positive_amount(*m);
      if (!*out)
        dropped.push_back(std::string("targets.") + key + " (not a positive finite number)");
    }
  }
}

// Whether the loader would keep `item`'s holding and targets as they are.
bool loadable_amounts(const WatchItem& item) {
  auto ok = [](std::optional<double> v) { return !v || (std::isfinite(*v) && *v > 0); };
  if (item.holding &&
      (is_index_market(item.market) || !ok(item.holding->quantity) || !ok(item.holding->avg_price)))
    return false;
  return ok(item.targets.above) && ok(item.targets.below);
}

// A stored geometry member as a whole number: a finite JSON number, its fraction cut off, kept
// within half of int's range so that sums of positions and sizes cannot overflow. Anything else
// (text, true/false, null) makes the whole pair count as absent.
std::optional<int> whole(const Json& v) {
  if (!v.is_number())
    return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d))
    return std::nullopt;
  constexpr double lo = std::numeric_limits<int>::min() / 2;
  constexpr double hi = std::numeric_limits<int>::max() / 2;
  return static_cast<int>(std::clamp(std::trunc(d), lo, hi));
}

std::optional<std::pair<int, int>> stored_pair(const Json& m, const char* a, const char* b) {
  if (!m.is_object() || !m.contains(a) || !m.contains(b))
    return std::nullopt;
  auto x = whole(m.at(a));
  auto y = whole(m.at(b));
  if (!x || !y)
    return std::nullopt;
  return std::make_pair(*x, *y);
}

// "theme": one of the themes' keys; anything else is the default theme, with a warning.
Theme theme_member(const Json& data) {
  auto it = data.find("theme");
  if (it == data.end() || it->is_null())
    return DEFAULT_THEME;
  if (it->is_string()) {
    if (const std::optional<Theme> t = theme_from_key(it->get_ref<const std::string&>()))
      return *t;
  }
  spdlog::warn("config: \"theme\" {} is no theme; \"{}\" is used", config_conv::to_text(*it),
               theme_key(DEFAULT_THEME));
  return DEFAULT_THEME;
}

// "text_size": one of the offered point sizes; anything else is the default, with a warning.
int text_size_member(const Json& data) {
  auto it = data.find("text_size");
  if (it == data.end() || it->is_null())
    return DEFAULT_TEXT_POINT_SIZE;
  if (it->is_number_integer() || it->is_number_unsigned()) {
    const auto points = it->get<std::int64_t>();
    if (points >= 0 && points <= 100 && is_text_point_size(static_cast<int>(points)))
      return static_cast<int>(points);
  }
  spdlog::warn("config: \"text_size\" {} is none of 9, 11, 13; {} is used",
               config_conv::to_text(*it), DEFAULT_TEXT_POINT_SIZE);
  return DEFAULT_TEXT_POINT_SIZE;
}

}  // namespace

WindowGeometry::WindowGeometry(Json position, Json size)
    : position_(std::move(position)), size_(std::move(size)) {}

std::optional<WindowPosition> WindowGeometry::position() const {
  const auto p = stored_pair(position_, "x", "y");
  if (!p)
    return std::nullopt;
  return WindowPosition{p->first, p->second};
}

std::optional<WindowSize> WindowGeometry::size() const {
  const auto p = stored_pair(size_, "w", "h");
  if (!p)
    return std::nullopt;
  return WindowSize{p->first, p->second};
}

void WindowGeometry::store(WindowPosition position, WindowSize size) {
  position_ = Json{{"x", position.x}, {"y", position.y}};
  size_ = Json{{"w", size.width}, {"h", size.height}};
}

WatchItem::WatchItem(std::string code, std::string name, std::string market, bool enabled,
                     bool notify)
    : code(std::move(code)),
      name(std::move(name)),
      market(std::move(market)),
      enabled(enabled),
      notify(notify) {}

namespace config_conv {

std::string trim(const std::string& s) {
  return std::string(strip_space(s));
}

std::string to_text(const Json& v) {
  if (v.is_string())
    return v.get<std::string>();
  if (v.is_null())
    return {};
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool truth(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

double to_number(const Json& v) {
  double d = 0;
  if (v.is_boolean())
    return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    std::string s = v.get<std::string>();
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t b = 0, e = s.size();
    while (b < e && ws(s[b]))
      ++b;
    while (e > b && ws(s[e - 1]))
      --e;
    std::string t = s.substr(b, e - b);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+')
      ++first;
    // Only decimal notation: no hex, no "inf" or "nan" (they could never be written back).
    bool decimal = first != last;
    for (const char* p = first; p != last; ++p) {
      char c = *p;
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) {
        decimal = false;
      }
    }
    auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
    if (!decimal || ec != std::errc() || ptr != last) {
      throw std::runtime_error("could not convert string to number: '" + s + "'");
    }
  } else {
    throw std::runtime_error(std::string("not a number: ") + v.type_name());
  }
  if (!std::isfinite(d))
    throw std::runtime_error("number out of range");
  return d;
}

}  // namespace config_conv

namespace {

// An index's watch item: its code is the market code, its name the table's.
WatchItem index_item(std::string_view market) {
  const std::string code(market);
  return WatchItem{code, std::string(market_display_name(market)), code, true, false};
}

}  // namespace

AppConfig AppConfig::default_config() {
  AppConfig c;
  c.watchlist = std::vector<WatchItem>{
      index_item("KOSPI"),
      index_item("KOSDAQ"),
  };
  return c;
}

void ConfigCell::publish(const AppConfig& config) {
  auto snap = std::make_shared<const AppConfig>(config);
  std::lock_guard lk(mu_);
  snap_ = std::move(snap);
}

ConfigSnapshot ConfigCell::load() const {
  std::lock_guard lk(mu_);
  return snap_;
}

AppConfig parse_config(const std::string& bytes) {
  using config_conv::to_text;
  using config_conv::trim;
  using config_conv::truth;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    throw std::runtime_error("Unexpected UTF-8 BOM");
  }
  if (auto bad_at = utf8::first_invalid(bytes)) {
    throw std::runtime_error("not valid UTF-8 at byte " + std::to_string(*bad_at));
  }
  check_json_nesting(bytes);
  Json data = Json::parse(bytes);
  if (!data.is_object())
    throw std::runtime_error("top level is not an object");

  static const Json absent;
  AppConfig config;
  std::vector<WatchItem> items;
  const Json& wl = member_or(data, "watchlist", absent);
  if (truth(wl)) {
    if (!wl.is_array())
      throw std::runtime_error("\"watchlist\" is not an array");
    for (const Json& el : wl) {
      if (!el.is_object())
        throw std::runtime_error("watch list element is not an object");
      WatchItem it;
      if (auto f = el.find("code"); f != el.end())
        it.code = trim(to_text(*f));
      if (auto f = el.find("name"); f != el.end())
        it.name = trim(to_text(*f));
      if (auto f = el.find("market"); f != el.end())
        it.market = trim(to_text(*f));
      if (it.market.empty())
        it.market = "KR";
      if (auto f = el.find("enabled"); f != el.end())
        it.enabled = truth(*f);
      if (auto f = el.find("notify"); f != el.end())
        it.notify = truth(*f);
      if (it.code.empty())
        continue;
      std::vector<std::string> dropped;
      read_holding_and_targets(el, it, dropped);
      if (!dropped.empty()) {
        std::string what;
        for (const std::string& d : dropped)
          what += (what.empty() ? "" : ", ") + d;
        spdlog::warn("config: watch item {} {} ({}): dropped {}", it.market, it.code, it.name,
                     what);
      }
      items.push_back(std::move(it));
    }
  }
  config.watchlist = std::move(items);
  config.price_window = WindowGeometry(member_or(data, "price_window_pos", absent),
                                       member_or(data, "price_window_size", absent));
  config.price_alpha_idle = number_member(data, "price_alpha_idle", DEFAULT_ALPHA_IDLE);
  config.notify_threshold_pct =
      number_member(data, "notify_threshold_pct", DEFAULT_NOTIFY_THRESHOLD_PCT);
  if (auto f = data.find("price_window_mode"); f != data.end())
    config.price_window_mode = to_text(*f);
  config.theme = theme_member(data);
  config.text_point_size = text_size_member(data);
  if (auto f = data.find("mini_chart"); f != data.end())
    config.mini_chart = truth(*f);
  return config;
}

std::string config_to_text(const AppConfig& config) {
  if (!std::isfinite(config.price_alpha_idle) || !std::isfinite(config.notify_threshold_pct)) {
    throw std::invalid_argument("refusing to save a configuration with a non-finite number");
  }
  if (!is_text_point_size(config.text_point_size))
    throw std::invalid_argument("refusing to save a text size the loader would not take: " +
                                std::to_string(config.text_point_size));
  Json root = Json::object();
  Json wl = Json::array();
  if (config.watchlist) {
    for (const auto& it : *config.watchlist) {
      if (!loadable_amounts(it)) {
        throw std::invalid_argument("refusing to save a holding or target the loader would drop: " +
                                    it.market + " " + it.code);
      }
      Json o = Json::object();
      o["code"] = it.code;
      o["name"] = it.name;
      o["market"] = it.market;
      o["enabled"] = it.enabled;
      o["notify"] = it.notify;
      // Written only when set: a list without them stays the file it always was.
      if (it.holding)
        o["holding"] =
            Json{{"quantity", it.holding->quantity}, {"avg_price", it.holding->avg_price}};
      if (!it.targets.empty()) {
        Json t = Json::object();
        if (it.targets.above)
          t["above"] = *it.targets.above;
        if (it.targets.below)
          t["below"] = *it.targets.below;
        o["targets"] = std::move(t);
      }
      wl.push_back(std::move(o));
    }
  }
  root["watchlist"] = std::move(wl);
  root["price_window_pos"] = config.price_window.position_value();
  root["price_window_size"] = config.price_window.size_value();
  root["price_alpha_idle"] = config.price_alpha_idle;
  root["notify_threshold_pct"] = config.notify_threshold_pct;
  root["price_window_mode"] = config.price_window_mode;
  // Written only when switched on or away from the default, as holdings are.
  if (config.theme != DEFAULT_THEME)
    root["theme"] = theme_key(config.theme);
  if (config.text_point_size != DEFAULT_TEXT_POINT_SIZE)
    root["text_size"] = config.text_point_size;
  if (config.mini_chart)
    root["mini_chart"] = true;
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

void save_config(const AppConfig& config, const fs::path& path) {
  std::lock_guard lk(config_save_mutex);
  std::string text = config_to_text(config);
  const std::string eol = platform::text_line_end();
  if (eol != "\n") {
    std::string out;
    for (char c : text) {
      if (c == '\n') {
        out += eol;
      } else {
        out += c;
      }
    }
    text.swap(out);
  }
  // One temporary file per process (saves within it take turns): a process killed during a
  // save leaves at most this one behind, and the next start knows it for a dead one's.
  const fs::path tmp = temporary_path(path, platform::current_process_id());
  try {
    // The file is made anew and exclusively: whatever is left at its name (this process id's
    // file from a killed process, or a link planted there) goes first and is never written to.
    std::error_code gone;
    fs::remove(tmp, gone);
    platform::write_file_synced(tmp, text);
    platform::replace_file(tmp, path);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
}

AppConfig load_config(const fs::path& path) {
  remove_abandoned_temporaries(path);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    AppConfig config = AppConfig::default_config();
    save_config(config, path);
    return config;
  }
  try {
    return parse_config(read_all(path));
  } catch (...) {
    log_exception("config load failed: " + exception_message());
  }
  fs::path aside = set_aside(path);
  spdlog::warn("config: unreadable file kept as {}", path_text(aside));
  AppConfig config = AppConfig::default_config();
  save_config(config, path);
  return config;
}

}  // namespace quorvane
