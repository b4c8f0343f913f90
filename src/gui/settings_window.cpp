/*
 * Builds the settings window and turns each control's change into a change of the live
 * configuration behind ctx_, which is then published or saved. The watch-list buttons hand over to
 * the editor, which reaches the list box and refresh_list through the view it is given, while
 * dragging rows is handled here in the event filter. Row numbers in the list box double as indices
 * into the watch list, so every change of the list has to be followed by a refill. Controls
 * receive their stored values before their signals are connected. The editor must exist before
 * build_ runs, and the list before the buttons.
 */
#include "gui/settings_window.h"

#include "base/logging.h"
#include "gui/platform/always_on_top.h"
#include "gui/platform/autostart_label.h"
#include "markets/market_table.h"
#include "platform/autostart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvane {

namespace {

QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Halves and rounds down, where plain integer division rounds towards zero: 5 gives 2, and -5
// gives -((5 + 1) / 2) = -3 instead of -2. Negative input occurs when the window is larger than
// the screen.
int floor_half(int v) {
  return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

// The slider's value for an opacity, rounded to a millionth first so that an opacity saved as
// 0.29 reads as 29 and not as the 28.999... its binary form gives.
double percent_of(double alpha) {
  // For 0.29 the rounding sees 28999999.99... and makes it 29000000, hence 29. A real fraction
  // survives: 0.655 gives 65.5, and the callers decide how to drop the half.
  return std::round(alpha * 100.0 * 1e6) / 1e6;
}

// Cuts the fraction off instead of rounding, as the slider's start value does, so 65.5 reads "65%"
// beside a slider at 65.
QString percent_text(double value) {
  return QString::number(std::trunc(value), 'f', 0) + "%";
}

// Packs the buttons to the left. The gap after the first button is 6 px, but later neighbours each
// bring their own 6, which makes 12 between them. The returned layout has no parent yet; the
// caller must add it to one, which then owns it.
QHBoxLayout* button_row(const std::vector<QPushButton*>& buttons) {
  // Every button but the first has 6 px on each side.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (i > 0)
      row->addSpacing(6);
    row->addWidget(buttons[i]);
    if (i > 0)
      row->addSpacing(6);
  }
  row->addStretch(1);
  return row;
}

// The cast is unchecked, so callers must have tested that the event is a mouse event first.
bool left_button(const QEvent* event) {
  return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

}  // namespace

// The window deletes itself when closed, so it has to be created with new, and a plain pointer to
// it dangles after that. The editor is given the member ctx_ because the parameter has been moved
// from. Its view fetches list_ through a call since the pointer is still null here and is set only
// in build_.
SettingsWindow::SettingsWindow(SettingsContext ctx, QWidget* parent)
    : QWidget(parent, Qt::Window), ctx_(std::move(ctx)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(q("종목 설정"));
  setFixedSize(WIDTH, HEIGHT);
  editor_ = std::make_unique<WatchlistEditor>(
      ctx_, WatchlistView{this, [this] { return list_; }, [this] { refresh_list(); }});
  build_();
  refresh_list();
}

SettingsWindow::~SettingsWindow() = default;

// Keeps exceptions from escaping into Qt's event loop, which cannot carry them. Nothing is rolled
// back: what the action changed in memory before it threw stays changed.
template <class F>
void SettingsWindow::guarded_(const char* what, F&& action) {
  try {
    action();
  } catch (...) {
    // A configuration that could not be written ends this one action; the window goes on.
    log_exception(std::string("settings: ") + what + " failed: " + exception_message());
  }
}

// The list area comes first for more than looks: build_buttons_ connects to list_ and would meet a
// null pointer otherwise. The stretch at the end takes the spare height, which keeps the sections
// together at the top.
void SettingsWindow::build_() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(0);
  build_list_area_(column);
  column->addWidget(build_opacity_area_());
  column->addSpacing(6);
  column->addWidget(build_look_area_());
  column->addSpacing(6);
  column->addWidget(build_autostart_box_(), 0, Qt::AlignLeft);
  column->addSpacing(6);
  build_buttons_(column);
  column->addStretch(1);
}

void SettingsWindow::build_list_area_(QVBoxLayout* column) {
  auto* title = new QLabel(q("감시 종목"), this);
  QFont title_font(QStringLiteral("Malgun Gothic"));
  title_font.setPointSize(11);
  title_font.setBold(true);
  title->setFont(title_font);
  column->addWidget(title, 0, Qt::AlignLeft);

  column->addSpacing(8);
  list_ = new ListBox(LIST_LINES, this);
  // Pinned to its preferred height, so that spare room goes to the stretch at the bottom of the
  // window and not into the list.
  list_->setFixedHeight(list_->sizeHint().height());
  // An item view receives its mouse events on the viewport, so a filter on the list itself would
  // miss the presses and moves that make up a drag.
  list_->viewport()->installEventFilter(this);
  column->addWidget(list_);
  column->addSpacing(8);

  // Adds to the 8 px above, giving 20 px between the list and the separator.
  column->addSpacing(12);
  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  column->addWidget(separator);
  column->addSpacing(8);
}

QWidget* SettingsWindow::build_look_area_() {
  auto* area = new QWidget(this);
  auto* row = new QHBoxLayout(area);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(new QLabel(q("테마"), area));
  theme_box_ = new QComboBox(area);
  // Each entry carries the theme's key as its data. Finding the stored theme and reading the
  // user's choice both go by that key, so the visible label can change freely.
  for (Theme t : ALL_THEMES)
    theme_box_->addItem(q(theme_label(t)), QString::fromLatin1(theme_key(t)));
  theme_box_->setCurrentIndex(
      theme_box_->findData(QString::fromLatin1(theme_key(ctx_.config->theme))));
  row->addWidget(theme_box_);
  row->addSpacing(12);
  row->addWidget(new QLabel(q("글자 크기"), area));
  size_box_ = new QComboBox(area);
  for (int points : TEXT_POINT_SIZES)
    size_box_->addItem(QString::number(points), points);
  size_box_->setCurrentIndex(size_box_->findData(ctx_.config->text_point_size));
  row->addWidget(size_box_);
  row->addSpacing(12);
  mini_chart_box_ = new QCheckBox(q("미니 차트"), area);
  mini_chart_box_->setChecked(ctx_.config->mini_chart);
  row->addWidget(mini_chart_box_);
  row->addStretch(1);
  // Connected after the boxes show the stored values: opening the window changes nothing.
  connect(theme_box_, &QComboBox::activated, this,
          [this] { guarded_("saving the theme", [this] { on_look_changed_(); }); });
  // The activated signal comes only from the user's choice, also when the same entry is picked
  // again. Setting the box from code therefore saves nothing.
  connect(size_box_, &QComboBox::activated, this,
          [this] { guarded_("saving the text size", [this] { on_look_changed_(); }); });
  // For the same reason this is clicked and not toggled, which setChecked would also fire.
  connect(mini_chart_box_, &QCheckBox::clicked, this,
          [this] { guarded_("saving the mini chart", [this] { on_look_changed_(); }); });
  return area;
}

QCheckBox* SettingsWindow::build_autostart_box_() {
  // Read before the box exists, so it shows the state from the start.
  bool autostart_on = false;
  if (ctx_.autostart != nullptr) {
    try {
      autostart_on = ctx_.autostart->is_enabled();
    } catch (const std::exception& e) {
      // An entry that cannot be read is shown as absent.
      spdlog::warn("settings: autostart state unreadable: {}", e.what());
    }
  }
  autostart_box_ = new QCheckBox(q(platform::autostart_label()), this);
  // This does not emit clicked, so showing the state never writes it back to the system.
  autostart_box_->setChecked(autostart_on);
  connect(autostart_box_, &QCheckBox::clicked, this,
          [this](bool on) { on_autostart_clicked_(on); });
  return autostart_box_;
}

// Fills buttons_ in the order the buttons appear, which the accessor in the header promises; a new
// button has to be made at its place in that order.
void SettingsWindow::build_buttons_(QVBoxLayout* column) {
  // The text serves as the label and, through guarded_, as the action's name in the log. Only the
  // pointer is captured, so it must stay valid as long as the button does.
  auto make_button = [this](const char* text, auto action) {
    auto* b = new QPushButton(q(text), this);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, text, action] { guarded_(text, action); });
    buttons_.push_back(b);
    return b;
  };
  // A raw pointer is enough for the handlers: the editor already exists here and is a member of
  // the window that owns the buttons.
  WatchlistEditor* ed = editor_.get();
  const std::vector<QPushButton*> first = {
      make_button("코드로 추가 (KR/US)", [ed] { ed->add_by_code(); }),
      make_button("종목명으로 추가 (KR)", [ed] { ed->search_by_name(); }),
      make_button("삭제", [ed] { ed->remove_selected(); }),
      make_button("활성/비활성", [ed] { ed->toggle_enabled(); }),
      make_button("보유·목표가", [ed] { ed->edit_holding(); }),
  };
  // Relies on the holding button being the last one in the first row. A button added after it
  // would be the one that gets enabled and disabled with the selection.
  holding_button_ = first.back();
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { update_selection_buttons_(); });
  // The indices the window offers, in the market table's order.
  std::vector<QPushButton*> second;
  for (const Market& m : MARKETS) {
    // A market without a button text is not offered here.
    if (m.settings_button.empty())
      continue;
    // The table's texts are literals, so data() ends in a terminator.
    second.push_back(make_button(m.settings_button.data(), [ed, &m] {
      // An index is a market of its own, so the market's code is passed both as the market and as
      // the item's code.
      const std::string code(m.code);
      ed->add_index_item(code, code, std::string(m.name));
    }));
  }
  column->addSpacing(6);
  column->addLayout(button_row(first));
  column->addSpacing(2);
  column->addLayout(button_row(second));
  column->addSpacing(6);

  // Together with the 6 px above, this leaves 14 px before the close button.
  column->addSpacing(8);
  auto* close_button = new QPushButton(q("닫기"), this);
  close_button->setAutoDefault(false);
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  buttons_.push_back(close_button);
  column->addWidget(close_button, 0, Qt::AlignRight);
  column->addSpacing(8);
}

// The order inside matters: the label and the slider are set from the configuration first, and
// only then is the slider's signal connected.
QWidget* SettingsWindow::build_opacity_area_() {
  auto* area = new QWidget(this);
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new QLabel(q("화면밝기"), area), 0, Qt::AlignLeft);
  percent_ = new QLabel(area);
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  column->addWidget(percent_);
  column->addSpacing(4);
  slider_ = new QSlider(Qt::Horizontal, area);
  // Starting at 1 keeps the slider from making the price window fully transparent; its lowest
  // opacity is 0.01.
  slider_->setRange(1, 100);
  // The stored opacity is shown, not taken over: a value like 0.655 stays until the user moves
  // the slider.
  const double value = percent_of(ctx_.config->price_alpha_idle);
  percent_->setText(percent_text(value));
  // A stored 0.655 puts the slider at 65. The clamp affects the slider only, not the label or the
  // configuration.
  slider_->setValue(static_cast<int>(std::clamp(std::trunc(value), 1.0, 100.0)));
  // Connected any earlier, the setValue above would already have replaced the stored 0.655 with
  // 0.65.
  connect(slider_, &QSlider::valueChanged, this, [this](int v) { on_opacity_changed_(v); });
  // The filter watches for the mouse button's release, which is when the opacity is written to
  // disk.
  slider_->installEventFilter(this);
  column->addWidget(slider_);
  column->addSpacing(4);
  return area;
}

// The layout is settled before the size is read. On a 1920 x 1080 screen at the origin, the 540 x
// 600 window lands at x = 1380 / 2 = 690 and y = 480 / 2 - 40 = 200.
void SettingsWindow::place() {
  if (layout() != nullptr)
    layout()->activate();
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect g = screen != nullptr ? screen->geometry() : QRect();
  move(g.left() + floor_half(g.width() - width()),
       g.top() + floor_half(g.height() - height()) - 40);
}

void SettingsWindow::show_first() {
  show();
  raise();
  set_on_top_(true);
  // The timer is tied to this window, so closing it within the 200 ms cancels the call instead of
  // reaching a destroyed object.
  QTimer::singleShot(CREATE_TOPMOST_MS, this, [this] { set_on_top_(false); });
  activateWindow();
}

// Raising does not restore a minimised window, so that has to happen first.
void SettingsWindow::bring_forward() {
  if (isMinimized())
    showNormal();
  raise();
  activateWindow();
}

// on_top_ records what was asked for, not whether the platform complied.
void SettingsWindow::set_on_top_(bool on) {
  on_top_ = on;
  platform::set_always_on_top(this, on);
}

// Adds one line for each item, disabled ones included, because the editor and the drag code use
// the row as the index into the watch list. Leaving an item out would make them act on the wrong
// one. An item without a name shows its code twice, as in "AAPL (AAPL)".
void SettingsWindow::refresh_list() {
  list_->clear();
  for (const WatchItem& item : *ctx_.config->watchlist) {
    const std::string& shown = item.name.empty() ? item.code : item.name;
    list_->add_line(QString::fromStdString(" " + shown + " (" + item.code + ")"),
                    item.enabled ? QColor() : QColor(QStringLiteral("gray")));
  }
  // Called directly because the first fill, with nothing selected before or after, brings no
  // selection signal to disable the button.
  update_selection_buttons_();
}

void SettingsWindow::update_selection_buttons_() {
  if (holding_button_ != nullptr)
    holding_button_->setEnabled(!list_->selectedItems().isEmpty());
}

// Runs for every step of the slider, so it publishes without writing the file: 65 becomes 0.65 and
// shows on the price window at once. The write follows in eventFilter when the mouse button is
// released.
void SettingsWindow::on_opacity_changed_(int value) {
  const double alpha = value / 100.0;
  percent_->setText(percent_text(value));
  ctx_.config->price_alpha_idle = alpha;
  ctx_.publish_config();
  if (ctx_.set_idle_opacity)
    ctx_.set_idle_opacity(alpha);
}

// Serves all three controls and reads all of them again, whichever was changed. A key that names
// no theme leaves the current one in place.
void SettingsWindow::on_look_changed_() {
  AppConfig& config = *ctx_.config;
  if (const std::optional<Theme> t =
          theme_from_key(theme_box_->currentData().toString().toStdString()))
    config.theme = *t;
  config.text_point_size = size_box_->currentData().toInt();
  config.mini_chart = mini_chart_box_->isChecked();
  // Shown before it is written: a disk that refuses the file still leaves the window switched.
  if (ctx_.look_changed)
    ctx_.look_changed();
  ctx_.save_config();
}

void SettingsWindow::on_autostart_clicked_(bool on) {
  if (ctx_.autostart == nullptr)
    return;
  try {
    ctx_.autostart->set_enabled(on);
  } catch (const std::exception& e) {
    // Not shown to the user; the box keeps the state the user gave it.
    spdlog::warn("settings: autostart could not be {}: {}", on ? "set" : "cleared", e.what());
  }
}

// Starts a drag at the row nearest to the pointer. The event filter swallows the press, so the
// list never selects the row by itself and it is done here. A negative row means there is nothing
// to drag, and later moves are then ignored.
void SettingsWindow::drag_press_(int y) {
  const int row = list_->nearest_row(y);
  if (row < 0) {
    drag_from_.reset();
    return;
  }
  drag_from_ = row;
  list_->setCurrentRow(row);
  list_->setFocus(Qt::MouseFocusReason);
}

// Swaps the dragged item with the one under the pointer; the rows between are not shifted. With A
// B C D, a jump from row 0 to row 2 gives C B A D, and going on to row 3 gives C B D A.
void SettingsWindow::drag_move_(int y) {
  if (!drag_from_)
    return;
  // Moves within the same row stop here, so the configuration is saved once for each row change
  // and not for each mouse event.
  const int to = list_->nearest_row(y);
  if (to < 0 || to == *drag_from_)
    return;
  auto& items = *ctx_.config->watchlist;
  const auto from = static_cast<std::size_t>(*drag_from_);
  if (from >= items.size() || static_cast<std::size_t>(to) >= items.size())
    return;
  std::swap(items[from], items[static_cast<std::size_t>(to)]);
  // The drag now continues from the item's new place; with the old row, the next move would pick
  // up the item it was swapped with.
  drag_from_ = to;
  // Publishes before it writes: readers get the list with both items swapped, never half.
  ctx_.save_config();
  refresh_list();
  // The refill dropped the selection, so the dragged item is selected again at its new row.
  list_->setCurrentRow(to);
  ctx_.ui_commands->post(UiCommandKind::refresh_menu);
}

// Returning true ends the event here, which keeps the list from starting its own selection. The
// slider's release is only observed and passed on, because the slider needs it to finish its own
// drag.
bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == list_->viewport()) {
    // The list's own press and drag selection are replaced by reordering.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        left_button(event)) {
      drag_press_(static_cast<QMouseEvent*>(event)->position().toPoint().y());
      return true;
    }
    // A move event reports no single button, so the held ones are tested through buttons() and not
    // with left_button.
    if (type == QEvent::MouseMove &&
        (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
      const int y = static_cast<QMouseEvent*>(event)->position().toPoint().y();
      guarded_("reordering", [this, y] { drag_move_(y); });
      return true;
    }
    if (type == QEvent::MouseButtonRelease && left_button(event)) {
      drag_from_.reset();
      return true;
    }
  } else if (watched == slider_ && type == QEvent::MouseButtonRelease && left_button(event)) {
    guarded_("saving the opacity", [this] { ctx_.save_config(); });
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvane
