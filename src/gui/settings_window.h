#pragma once

#include "gui/list_box.h"
#include "gui/settings_context.h"
#include "gui/watchlist_editor.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QVBoxLayout;
class QLabel;
class QPushButton;
class QSlider;

namespace quorvane {

// "종목 설정": the watch list (reordered by dragging), the price window's idle opacity, its theme,
// text size and mini chart, the autostart switch and the editing buttons. One at a time; it is
// destroyed when closed.
class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int WIDTH = 540;
  static constexpr int HEIGHT = 600;
  static constexpr int LIST_LINES = 14;
  static constexpr int CREATE_TOPMOST_MS = 200;

  // Builds the contents and fills the list; not placed or shown yet.
  SettingsWindow(SettingsContext ctx, QWidget* parent);
  ~SettingsWindow() override;

  // Opening's last steps: centred on the primary screen, 40 px above its middle; then shown,
  // raised, on top for 200 ms and focused.
  void place();
  void show_first();
  // A second opening: restored if minimised, raised and focused.
  void bring_forward();

  // Refills the list box from the watch list; the selection is lost.
  void refresh_list();

  WatchlistEditor& editor() { return *editor_; }
  ListBox* list() const { return list_; }
  QSlider* opacity_slider() const { return slider_; }
  QLabel* percent_label() const { return percent_; }
  QCheckBox* autostart_box() const { return autostart_box_; }
  // "테마", "글자 크기" and "미니 차트": each choice is applied to the price window and saved.
  QComboBox* theme_box() const { return theme_box_; }
  QComboBox* text_size_box() const { return size_box_; }
  QCheckBox* mini_chart_box() const { return mini_chart_box_; }
  // The buttons, as the window shows them: the first row, the second row, then "닫기".
  // "보유·목표가" is enabled only while an item is selected.
  const std::vector<QPushButton*>& buttons() const { return buttons_; }
  // The list entry where the current drag started; nullopt when no drag is under way.
  std::optional<int> drag_from() const { return drag_from_; }
  bool is_on_top() const { return on_top_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window's sections, top to bottom.
  void build_();
  void build_list_area_(QVBoxLayout* column);
  QWidget* build_opacity_area_();
  QWidget* build_look_area_();
  QCheckBox* build_autostart_box_();
  void build_buttons_(QVBoxLayout* column);
  void on_look_changed_();
  void on_opacity_changed_(int value);
  void on_autostart_clicked_(bool on);
  // Drag steps on the list box; `y` is in the list's viewport.
  void drag_press_(int y);
  void drag_move_(int y);
  void set_on_top_(bool on);
  void update_selection_buttons_();
  // Runs a button's action; a failure (a save that could not write) ends only that action.
  template <class F>
  void guarded_(const char* what, F&& action);

  SettingsContext ctx_;
  std::unique_ptr<WatchlistEditor> editor_;
  ListBox* list_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* percent_ = nullptr;
  QCheckBox* autostart_box_ = nullptr;
  QComboBox* theme_box_ = nullptr;
  QComboBox* size_box_ = nullptr;
  QCheckBox* mini_chart_box_ = nullptr;
  std::vector<QPushButton*> buttons_;
  QPushButton* holding_button_ = nullptr;
  std::optional<int> drag_from_;
  bool on_top_ = false;
};

}  // namespace quorvane
