#pragma once

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace quorvane {

// What another thread asks the UI thread to do.
enum class UiCommandKind {
  open_settings,
  open_price_window,
  toggle_price,
  refresh_menu,
  check_upgrade,
  quit,
  update_watch_name,
  show_server_notice,
};

// The command's word as log lines print it ("REFRESH_MENU").
const char* command_word(UiCommandKind kind);

// The fields of "UPDATE_WATCH_NAME": the looked-up name of the item (market, code).
struct WatchNameUpdate {
  std::string market;
  std::string code;
  std::string name;
  bool operator==(const WatchNameUpdate&) const = default;
};

// A UI command: a kind alone, or a kind with its fields.
struct UiCommand {
  UiCommandKind kind = UiCommandKind::refresh_menu;
  // WatchNameUpdate for update_watch_name; the notice object for show_server_notice.
  std::variant<std::monostate, WatchNameUpdate, nlohmann::ordered_json> fields;

  static UiCommand refresh_menu() { return {UiCommandKind::refresh_menu, {}}; }
  static UiCommand update_watch_name(std::string market, std::string code, std::string name);
  static UiCommand show_server_notice(nlohmann::ordered_json notice);
};

// Unbounded FIFO from any thread to the UI thread; posting never blocks.
class UiCommandQueue {
 public:
  // Called on the posting thread, under the queue's lock, each time a post finds the queue
  // empty: how the UI thread learns there is work without polling. It must only hand the news
  // on (never post or pop). Clearing it waits for a call in progress.
  void set_on_first(std::function<void()> on_first);
  void post(UiCommand command);
  void post(UiCommandKind kind) { post(UiCommand{kind, {}}); }
  std::optional<UiCommand> try_pop();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<UiCommand> queue_;
  std::function<void()> on_first_;
};

}  // namespace quorvane
