#pragma once

#include "presentation/palette.h"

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

inline constexpr double DEFAULT_ALPHA_IDLE = 0.65;
inline constexpr double DEFAULT_NOTIFY_THRESHOLD_PCT = 1.5;
inline constexpr const char* DEFAULT_WINDOW_MODE = "minimal";

// A top-left corner and an inner size of a window, in screen pixels.
struct WindowPosition {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPosition&) const = default;
};
struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The price window's last position and size. Each is kept as the file held it, so that a value
// the window cannot use is written back unchanged until the window stores its own.
class WindowGeometry {
 public:
  WindowGeometry() = default;
  // The values as read; null is "nothing".
  WindowGeometry(Json position, Json size);

  // The stored corner: only when the value is an object with the members "x" and "y", both finite
  // numbers, their fractions cut off.
  std::optional<WindowPosition> position() const;
  // Likewise the stored size, from "w" and "h".
  std::optional<WindowSize> size() const;
  void store(WindowPosition position, WindowSize size);

  // The values as the file holds them.
  const Json& position_value() const { return position_; }
  const Json& size_value() const { return size_; }

  bool operator==(const WindowGeometry&) const = default;

 private:
  Json position_;
  Json size_;
};

// The persisted settings.
struct AppConfig {
  std::optional<std::vector<WatchItem>> watchlist;
  WindowGeometry price_window;
  double price_alpha_idle = DEFAULT_ALPHA_IDLE;  // the one idle opacity of the program
  double notify_threshold_pct = DEFAULT_NOTIFY_THRESHOLD_PCT;
  std::string price_window_mode = DEFAULT_WINDOW_MODE;
  // The look of the price window and the watch; written to the file only when not the default,
  // so that a file of someone who never changed them stays what it was.
  Theme theme = DEFAULT_THEME;
  int text_point_size = DEFAULT_TEXT_POINT_SIZE;  // one of TEXT_POINT_SIZES
  bool mini_chart = false;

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
