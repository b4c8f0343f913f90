#pragma once

#include "base/config.h"
#include "gui/settings_context.h"

#include <QDialog>
#include <QListWidget>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class ListBox;

// The window that shows the watch list to its editor: the owner of the editor's boxes, its list
// box (for the selection), and the refill of that list after a change.
struct WatchlistView {
  QWidget* owner = nullptr;
  std::function<ListBox*()> list;
  std::function<void()> refresh_list;
};

// The market of a code typed into the "add by code" box, after trimming and upper-casing: "KR"
// for six characters of digits and capital letters that start with a digit (the exchange also
// issues codes like 0126Z0), "US" for letters only; nullopt for anything else.
std::optional<std::string> typed_code_market(const std::string& code);

// The actions of the settings window's buttons: each changes the watch list, keeps the quote
// store in step, writes the configuration, refills the window's list and asks for a new tray
// menu. UI thread only.
class WatchlistEditor {
 public:
  // Adding by code or by name stops at this many items; the index buttons do not.
  static constexpr std::size_t MAX_ITEMS = 30;
  static constexpr std::size_t MAX_SEARCH_RESULTS = 50;
  static constexpr int RESULTS_WIDTH = 460;
  static constexpr int RESULTS_HEIGHT = 360;
  static constexpr int RESULTS_LINES = 15;

  WatchlistEditor(const SettingsContext& ctx, WatchlistView view);
  ~WatchlistEditor();
  WatchlistEditor(const WatchlistEditor&) = delete;
  WatchlistEditor& operator=(const WatchlistEditor&) = delete;

  void add_by_code();
  // Opens the search results dialog, whose button runs add_selected.
  void search_by_name();
  void add_selected();
  void add_index_item(const std::string& market, const std::string& code, const std::string& name);
  void remove_selected();
  void toggle_enabled();
  // Opens "보유 및 목표가" for the selected item and stores what the user saves.
  void edit_holding();

  // The open search results dialog and its list; null when none is open.
  QDialog* results_dialog() const { return results_.data(); }
  QListWidget* results_list() const;

 private:
  std::vector<WatchItem>& items_() const;
  bool listed_(const std::string& market, const std::string& code) const;
  std::optional<std::size_t> selected_row_() const;
  void append_(WatchItem item);
  void after_change_();
  void open_results_(std::vector<std::pair<std::string, std::string>> found);

  const SettingsContext& ctx_;
  WatchlistView view_;
  QPointer<QDialog> results_;
  QPointer<QListWidget> results_list_;
  std::vector<std::pair<std::string, std::string>> found_;  // (name, code), as listed
};

}  // namespace quorvane
