/*
 * Commands travel from the posting threads to the UI thread through one mutex-guarded deque. A
 * post that finds the deque empty also runs the wake-up callback, still holding the lock, and
 * try_pop hands commands back in posting order.
 */
#include "base/ui_commands.h"

namespace quorvane {

const char* command_word(UiCommandKind kind) {
  switch (kind) {
    case UiCommandKind::open_settings:
      return "OPEN_SETTINGS";
    case UiCommandKind::open_price_window:
      return "OPEN_PRICE_WINDOW";
    case UiCommandKind::toggle_price:
      return "TOGGLE_PRICE";
    case UiCommandKind::refresh_menu:
      return "REFRESH_MENU";
    case UiCommandKind::check_upgrade:
      return "CHECK_UPGRADE";
    case UiCommandKind::quit:
      return "QUIT";
    case UiCommandKind::update_watch_name:
      return "UPDATE_WATCH_NAME";
    case UiCommandKind::show_server_notice:
      return "SHOW_SERVER_NOTICE";
  }
  return "UNKNOWN";
}

UiCommand UiCommand::update_watch_name(std::string market, std::string code, std::string name) {
  return {UiCommandKind::update_watch_name,
          WatchNameUpdate{std::move(market), std::move(code), std::move(name)}};
}

UiCommand UiCommand::show_server_notice(nlohmann::ordered_json notice) {
  return {UiCommandKind::show_server_notice, std::move(notice)};
}

void UiCommandQueue::set_on_first(std::function<void()> on_first) {
  std::lock_guard lock(mutex_);
  on_first_ = std::move(on_first);
}

// The callback runs for the change from empty to non-empty only: three posts in a row on an empty
// queue give one call. The reader therefore has to pop until it gets nullopt, or the commands left
// behind stay unannounced.
void UiCommandQueue::post(UiCommand command) {
  std::lock_guard lock(mutex_);
  const bool was_empty = queue_.empty();
  queue_.push_back(std::move(command));
  if (was_empty && on_first_)
    on_first_();
}

// Never waits for a command: an empty queue gives nullopt at once.
std::optional<UiCommand> UiCommandQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty())
    return std::nullopt;
  UiCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

size_t UiCommandQueue::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace quorvane
