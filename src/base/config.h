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

// One entry of the watch list, identified by its (market, code) pair.
struct WatchItem {
  std::string code;
  std::string name;
  std::string market = "KR";
  bool enabled = true;
  bool notify = false;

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
// refuses (not UTF-8, not JSON, a byte-order mark, a bad number, a bad watch list).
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
