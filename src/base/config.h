#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

using Json = nlohmann::ordered_json;

// Shares held of a watch item: how many, bought at what average price. Both are positive and
// finite; the quantity may be fractional (US shares are sold in parts).
struct Holding {
  double quantity = 0;
  double avg_price = 0;

  bool operator==(const Holding&) const = default;
};

// The prices at which an item raises a toast: at or above `above`, at or below `below`. Each is
// positive and finite when set.
struct Targets {
  std::optional<double> above;
  std::optional<double> below;

  bool empty() const { return !above && !below; }
  bool operator==(const Targets&) const = default;
};

// One entry of the watch list, identified by its (market, code) pair.
struct WatchItem {
  std::string code;
  std::string name;
  std::string market = "KR";
  bool enabled = true;
  bool notify = false;
  std::optional<Holding> holding;  // never on an index item
  Targets targets;

  WatchItem() = default;
  // An item without holding and targets.
  WatchItem(std::string code, std::string name, std::string market, bool enabled = true,
            bool notify = false);

  bool operator==(const WatchItem&) const = default;
};

// The persisted settings.
struct AppConfig {
  std::optional<std::vector<WatchItem>> watchlist;
  Json price_window_pos;   // any JSON value as read; null is "nothing"
  Json price_window_size;  // any JSON value as read; null is "nothing"
  double price_alpha_idle = 0.65;
  double notify_threshold_pct = 1.5;
  std::string price_window_mode = "minimal";

  static AppConfig default_config();
  bool operator==(const AppConfig&) const = default;
};

// An immutable copy of the configuration that the UI thread publishes for the other threads.
using ConfigSnapshot = std::shared_ptr<const AppConfig>;

// Holds the newest published snapshot; readers get a whole one, never a half-changed list.
class ConfigCell {
 public:
  void publish(const AppConfig& config);
  ConfigSnapshot load() const;

 private:
  mutable std::mutex mu_;
  ConfigSnapshot snap_ = std::make_shared<const AppConfig>();
};

// The file text of a configuration, exactly as save_config writes it (LF line ends).
std::string config_to_text(const AppConfig& config);

// Parses a configuration file's bytes; throws std::runtime_error on every content the loader
// refuses (not UTF-8, not JSON, a byte-order mark, a bad number, a bad watch list). A holding or
// target that is not a positive finite number, and a holding on an index item, are dropped with
// one WARNING per item; the rest of the item and of the file load as usual.
AppConfig parse_config(const std::string& bytes);

// Reads `path`, after deleting the temporary files that saves of processes no longer running left
// beside it. A missing file gives the default configuration, saved at once. An unreadable
// file is logged, set aside beside it as "config.json.broken-YYYYMMDD-HHMMSS" and replaced by
// the default configuration. Throws only when it has to write and cannot.
AppConfig load_config(const std::filesystem::path& path);

// Writes `config` to `path` through a temporary file in the same folder, put on the disk and then
// renamed over it, so that a failed write, a killed process or a power cut leaves either the
// previous file or the new one, whole. One writer at a time. Throws on failure, with the system's
// reason (a full disk, a read-only folder).
void save_config(const AppConfig& config, const std::filesystem::path& path);

// The conversions of the loader, exposed for tests.
namespace config_conv {
std::string to_text(const Json& v);
bool truth(const Json& v);
double to_number(const Json& v);  // throws std::runtime_error
std::string trim(const std::string& s);
}  // namespace config_conv

}  // namespace quorvane
