#pragma once

#include "base/config.h"
#include "base/ui_commands.h"
#include "scheduler/quote_store.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class Dialogs;

namespace platform {
class Autostart;
}

// Part of a Korean stock name -> (name, code) pairs in the ticker list's order. Throws when the
// list cannot be read.
using NameSearch =
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& keyword)>;

// What the settings window and its watch-list editing take from the program. Everything here is
// used on the UI thread only and outlives the window.
struct SettingsContext {
  AppConfig* config = nullptr;  // the live configuration
  // Hands the other threads a new whole snapshot of the configuration.
  std::function<void()> publish_config;
  // Publishes, then writes "config.json"; throws when it cannot write.
  std::function<void()> save_config;
  QuoteStore* quotes = nullptr;
  UiCommandQueue* ui_commands = nullptr;
  // Hands one full refresh to the worker pool.
  std::function<void()> refresh_all;
  // Starts the background lookup of an item's name; its result comes back as UPDATE_WATCH_NAME.
  std::function<void(const std::string& market, const std::string& code)> resolve_name;
  NameSearch search_kr;  // empty when the program has no ticker list
  Dialogs* dialogs = nullptr;
  platform::Autostart* autostart = nullptr;  // null: the box stays clear and does nothing
  // The configuration's idle opacity changed: the price window's opacity follows.
  std::function<void(double)> set_idle_opacity;
  // The theme or the text size changed: the price window takes them at once.
  std::function<void()> look_changed;
  // An item's holding or targets changed: the price window's rows are rebuilt now.
  std::function<void()> holdings_changed;
};

}  // namespace quorvane
