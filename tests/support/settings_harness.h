/*
 * Opens a settings window for a test and records what it does to the program around it. A test
 * fills the public members first, calls open(), drives the window by button text and list row,
 * then reads the counters, the queued commands or the written file. The window's context points
 * into the harness, so the harness has to stay in place while the window lives.
 */
#pragma once

#include "gui/settings_window.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::test {

inline WatchItem watch_item(std::string market, std::string code, std::string name = "",
                            bool enabled = true) {
  WatchItem w;
  w.market = std::move(market);
  w.code = std::move(code);
  w.name = std::move(name);
  w.enabled = enabled;
  return w;
}

// A settings window on the offscreen platform over real parts: the configuration written to a
// temporary "config.json", a quote store, a command queue, a published snapshot; the modal boxes
// and the autostart entry are fakes, the full refresh and the name lookup are counted.
class SettingsHarness {
 public:
  // Gives the configuration a list, empty at first, since codes() dereferences it.
  SettingsHarness() { config.watchlist.emplace(); }
  // Runs before the members go, so the window cannot reach dead ones. The QPointer turns null if
  // the window was deleted earlier, and deleting null does nothing.
  ~SettingsHarness() { delete win.data(); }

  SettingsWindow& open() {
    SettingsContext ctx;
    ctx.config = &config;
    ctx.publish_config = [this] { published.publish(config); };
    ctx.save_config = [this] {
      // A save that fails has already published the configuration, but leaves `saves`,
      // `quotes_at_save` and the file as they were.
      published.publish(config);
      if (save_fails)
        throw std::runtime_error("disk full");
      // What the other threads could see when the file was written.
      quotes_at_save.push_back(quotes.snapshot());
      ++saves;
      save_config(config, config_path());
    };
    ctx.quotes = &quotes;
    ctx.ui_commands = &queue;
    ctx.refresh_all = [this] { ++refreshes; };
    ctx.resolve_name = [this](const std::string& market, const std::string& code) {
      resolved.emplace_back(market, code);
    };
    ctx.search_kr = search;
    ctx.dialogs = &dialogs;
    // Read once here, so a test sets it before open(); save_fails is read at each save.
    ctx.autostart = with_autostart ? &autostart : nullptr;
    ctx.set_idle_opacity = [this](double a) { idle_opacities.push_back(a); };
    ctx.holdings_changed = [this] { ++holdings_changes; };
    ctx.look_changed = [this] { ++look_changes; };
    win = new SettingsWindow(std::move(ctx), nullptr);
    win->place();
    win->show_first();
    return *win;
  }

  std::filesystem::path config_path() const { return dir.path() / "config.json"; }
  bool written() const { return std::filesystem::exists(config_path()); }
  // Throws when nothing has been saved, as read_file does for a missing file.
  Json on_disk() const { return Json::parse(read_file(config_path())); }
  // Empties the queue, so a second call gives just the commands queued since.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    while (auto c = queue.try_pop())
      out.push_back(command_word(c->kind));
    return out;
  }
  std::vector<std::string> list_texts() const {
    std::vector<std::string> out;
    for (int i = 0; i < win->list()->count(); ++i)
      out.push_back(win->list()->item(i)->text().toStdString());
    return out;
  }
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& it : *config.watchlist)
      out.push_back(it.code);
    return out;
  }
  QPushButton* button(const std::string& text) const {
    for (QPushButton* b : win->buttons()) {
      if (b->text().toStdString() == text)
        return b;
    }
    // Records the failure without leaving the function, so a return value still follows.
    ADD_FAILURE() << "no button " << text;
    return nullptr;
  }
  void click(const std::string& text) { button(text)->click(); }
  void select(int row) { win->list()->setCurrentRow(row); }

  TempDir dir;
  AppConfig config;
  ConfigCell published;
  QuoteStore quotes;
  UiCommandQueue queue;
  FakeDialogs dialogs;
  FakeAutostart autostart;
  bool with_autostart = true;
  NameSearch search;
  bool save_fails = false;
  int saves = 0;
  int refreshes = 0;
  int holdings_changes = 0;
  int look_changes = 0;
  std::vector<std::map<CacheKey, CacheEntry>> quotes_at_save;
  std::vector<std::pair<std::string, std::string>> resolved;
  std::vector<double> idle_opacities;
  QPointer<SettingsWindow> win;
};

}  // namespace quorvane::test
