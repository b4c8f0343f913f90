#pragma once

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// A UI command: a word alone ("REFRESH_MENU"), or an operation word with fields
// ("UPDATE_WATCH_NAME" with market, code and name; "SHOW_SERVER_NOTICE" with the notice).
struct UiCommand {
  std::string word;
  std::vector<std::string> fields;
  nlohmann::ordered_json notice;  // the notice object of "SHOW_SERVER_NOTICE"

  static UiCommand update_watch_name(std::string market, std::string code, std::string name);
  static UiCommand show_server_notice(nlohmann::ordered_json notice);
};

// Unbounded FIFO from any thread to the UI thread; posting never blocks.
class UiCommandQueue {
 public:
  void post(UiCommand cmd);
  void post(std::string word) { post(UiCommand{std::move(word), {}, {}}); }
  std::optional<UiCommand> try_pop();
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<UiCommand> q_;
};

}  // namespace quorvane
