/*
 * Builds the commands that carry data and queues commands across threads, holding one mutex for
 * every queue access.
 */
#include "app/ui_commands.h"

namespace quorvane {

UiCommand UiCommand::update_watch_name(std::string market, std::string code, std::string name) {
  // Fields are positional: market 0, code 1, name 2.
  return UiCommand{"UPDATE_WATCH_NAME", {std::move(market), std::move(code), std::move(name)}, {}};
}

UiCommand UiCommand::show_server_notice(nlohmann::ordered_json notice) {
  return UiCommand{"SHOW_SERVER_NOTICE", {}, std::move(notice)};
}

void UiCommandQueue::post(UiCommand cmd) {
  std::lock_guard lk(mu_);
  q_.push_back(std::move(cmd));
}

std::optional<UiCommand> UiCommandQueue::try_pop() {
  std::lock_guard lk(mu_);
  if (q_.empty())
    return std::nullopt;
  // Moved out before pop_front destroys it, under one lock, so two callers never take the same
  // command.
  UiCommand c = std::move(q_.front());
  q_.pop_front();
  return c;
}

// The count can be outdated as soon as the lock is released.
size_t UiCommandQueue::size() const {
  std::lock_guard lk(mu_);
  return q_.size();
}

}  // namespace quorvane
