// The settings window on the offscreen platform: its look, the drag that reorders the watch
// list, the opacity slider and the autostart box; then the window as the program opens it.
#include "app/stock_tray_app.h"
#include "gui/settings_window.h"
#include "support/app_harness.h"
#include "support/fake_dialogs.h"
#include "support/fake_sources.h"
#include "support/settings_harness.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace quorvane {
namespace {

using test::FakeDialogs;
using test::SettingsHarness;
using test::watch_item;

// The windows ask for "Malgun Gothic"; Debian's Korean font stands in for it.
class KoreanFont : public ::testing::Environment {
 public:
  // GoogleTest runs a global environment's set-up before the first test, so the substitution is in
  // force by the time a test builds a widget. The framework owns and deletes the environment
  // object.
  void SetUp() override { QFont::insertSubstitution("Malgun Gothic", "Noto Sans CJK KR"); }
};
::testing::Environment* const korean_font = ::testing::AddGlobalTestEnvironment(new KoreanFont);

// Walks the descendants and returns the first label whose text matches exactly. A miss records a
// non-fatal failure and returns null, so the caller still has to check the pointer before using
// it.
QLabel* label_with(QWidget& w, const std::string& text) {
  for (QLabel* l : w.findChildren<QLabel*>()) {
    if (l->text().toStdString() == text)
      return l;
  }
  ADD_FAILURE() << "no label " << text;
  return nullptr;
}

// The window-relative top and bottom (exclusive) of a widget.
int top_of(QWidget* w) {
  // Mapping to the window puts widgets of different nesting depth into one coordinate system, so
  // their edges can be subtracted from one another.
  return w->mapTo(w->window(), QPoint(0, 0)).y();
}
int bottom_of(QWidget* w) {
  // The edge is the first pixel below the widget: a top of 10 and a height of 20 give 30, where
  // QRect::bottom() would give 29. The space between two rows is then a plain difference, and 0
  // means that they touch.
  return top_of(w) + w->height();
}
int left_of(QWidget* w) {
  return w->mapTo(w->window(), QPoint(0, 0)).x();
}
int right_of(QWidget* w) {
  return left_of(w) + w->width();
}

// Checks the fixed geometry, the texts and starting values of the controls, and then the spacing
// between rows pixel by pixel. A change to the layout, a margin or the order of the buttons has to
// be matched in the tables below.
TEST(SettingsWindowTest, OpensCentredAndFixedWithItsRowsInOrder) {
  SettingsHarness h;
  *h.config.watchlist = {watch_item("KR", "005930", "삼성전자"), watch_item("KR", "000660", ""),
                         watch_item("US", "AAPL", "AAPL", false)};
  auto& w = h.open();
  EXPECT_EQ(w.windowTitle().toStdString(), "종목 설정");
  EXPECT_EQ(w.size(), QSize(540, 600));
  EXPECT_EQ(w.minimumSize(), QSize(540, 600));
  EXPECT_EQ(w.maximumSize(), QSize(540, 600));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // C++ division rounds towards zero, while the expected position rounds down. The difference
  // shows on a screen smaller than the window: for -5 this gives -((5 + 1) / 2) = -3, where plain
  // division gives -2. On a screen of 800 by 800 at the origin the window would stand at 130, 60.
  auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  EXPECT_EQ(w.pos(), QPoint(screen.x() + floor_half(screen.width() - 540),
                            screen.y() + floor_half(screen.height() - 600) - 40));
  EXPECT_TRUE(w.isVisible());

  // Entries: a blank, the name or the code, a blank and the code; switched-off ones in gray.
  EXPECT_EQ(h.list_texts(),
            (std::vector<std::string>{" 삼성전자 (005930)", " 000660 (000660)", " AAPL (AAPL)"}));
  // An entry that is switched on carries no brush of its own, so it takes the list's normal text
  // colour. Just the switched-off third entry gets an explicit gray.
  EXPECT_EQ(w.list()->item(0)->foreground().style(), Qt::NoBrush);
  EXPECT_EQ(w.list()->item(2)->foreground().color(), QColor("gray"));
  EXPECT_EQ(w.list()->selectionMode(), QAbstractItemView::SingleSelection);

  QLabel* title = label_with(w, "감시 종목");
  QLabel* opacity = label_with(w, "화면밝기");
  QLabel* percent = w.percent_label();
  ASSERT_TRUE(title && opacity);
  EXPECT_EQ(title->font().family().toStdString(), "Malgun Gothic");
  EXPECT_EQ(title->font().pointSize(), 11);
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(percent->text().toStdString(), "65%");
  EXPECT_TRUE(percent->alignment() & Qt::AlignRight);
  EXPECT_EQ(w.opacity_slider()->orientation(), Qt::Horizontal);
  EXPECT_EQ(w.opacity_slider()->minimum(), 1);
  EXPECT_EQ(w.opacity_slider()->maximum(), 100);
  EXPECT_EQ(w.autostart_box()->text().toStdString(), "로그인 시 자동 실행");
  // The look, as nothing switched it: the light theme at 9 pt, no mini chart.
  std::vector<std::string> themes;
  for (int i = 0; i < w.theme_box()->count(); ++i)
    themes.push_back(w.theme_box()->itemText(i).toStdString());
  EXPECT_EQ(themes, (std::vector<std::string>{"밝게", "어둡게", "단색", "시스템 설정"}));
  EXPECT_EQ(w.theme_box()->currentText().toStdString(), "밝게");
  std::vector<std::string> sizes;
  for (int i = 0; i < w.text_size_box()->count(); ++i)
    sizes.push_back(w.text_size_box()->itemText(i).toStdString());
  EXPECT_EQ(sizes, (std::vector<std::string>{"9", "11", "13"}));
  EXPECT_EQ(w.text_size_box()->currentText().toStdString(), "9");
  EXPECT_EQ(w.mini_chart_box()->text().toStdString(), "미니 차트");
  EXPECT_FALSE(w.mini_chart_box()->isChecked());
  std::vector<std::string> labels;
  for (QPushButton* b : w.buttons())
    labels.push_back(b->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"코드로 추가 (KR/US)", "종목명으로 추가 (KR)", "삭제",
                                              "활성/비활성", "보유·목표가", "KOSPI", "KOSDAQ",
                                              "선물(20분지연)", "닫기"}));
  // Labels and list boxes are QFrames too, so the search has to look at the shape. There is no
  // early exit, so with several horizontal lines the last one found would be measured.
  QFrame* separator = nullptr;
  for (QFrame* f : w.findChildren<QFrame*>()) {
    if (f->frameShape() == QFrame::HLine)
      separator = f;
  }
  ASSERT_NE(separator, nullptr);

  // From top to bottom, with the space between one row and the next. A row of buttons spans
  // its tallest button (Hangul labels may stand taller than Latin ones).
  const auto& b = w.buttons();
  using Row = std::vector<QWidget*>;
  // Widgets in one row may differ in height and so start at different heights. The row begins at
  // the smallest top and, in the next helper, ends at the largest bottom.
  auto row_top = [](const Row& r) {
    int t = top_of(r[0]);
    for (QWidget* x : r)
      t = std::min(t, top_of(x));
    return t;
  };
  auto row_bottom = [](const Row& r) {
    int e = bottom_of(r[0]);
    for (QWidget* x : r)
      e = std::max(e, bottom_of(x));
    return e;
  };
  // The indexes follow the order of the labels checked above: 0 to 4 are the first row, 5 to 7 the
  // second, and 8 is the close button. Inserting a button shifts the ones after it and breaks the
  // spacing checks as well.
  const Row first_row{b[0], b[1], b[2], b[3], b[4]}, second_row{b[5], b[6], b[7]};
  const Row look_row{w.theme_box(), w.text_size_box(), w.mini_chart_box()};
  struct Gap {
    const char* what;
    Row upper;
    Row lower;
    int space;
  };
  // The expected space is the top of the lower row minus the bottom of the upper one. For "list to
  // separator" that is 8 + 12 = 20 pixels; a negative result would mean that the two rows overlap.
  const std::vector<Gap> gaps = {
      {"title to list", {title}, {w.list()}, 8},
      {"list to separator", {w.list()}, {separator}, 8 + 12},
      {"separator to opacity", {separator}, {opacity}, 8},
      {"opacity label to percent", {opacity}, {percent}, 0},
      {"percent to slider", {percent}, {w.opacity_slider()}, 4},
      {"slider to the look", {w.opacity_slider()}, look_row, 4 + 6},
      {"the look to autostart", look_row, {w.autostart_box()}, 6},
      {"autostart to first row", {w.autostart_box()}, first_row, 6 + 6},
      {"first row to second row", first_row, second_row, 2},
      {"second row to close", second_row, {b[8]}, 6 + 8},
  };
  for (const auto& g : gaps)
    EXPECT_EQ(row_top(g.lower) - row_bottom(g.upper), g.space) << g.what;
  EXPECT_EQ(top_of(title), 10);
  // The window cannot grow, so a taller font or one more row has to fit in the 600 pixels. The
  // close button may end no lower than 582, which leaves 8 below it and a margin of 10.
  EXPECT_LE(bottom_of(b[8]) + 8, 600 - 10) << "everything fits";
  EXPECT_LE(right_of(b[4]), 540 - 10) << "the first row fits";
  for (QWidget* full :
       {static_cast<QWidget*>(w.list()), static_cast<QWidget*>(separator),
        static_cast<QWidget*>(percent), static_cast<QWidget*>(w.opacity_slider())}) {
    EXPECT_EQ(left_of(full), 10);
    EXPECT_EQ(right_of(full), 540 - 10);
  }
  for (QWidget* left : {static_cast<QWidget*>(title), static_cast<QWidget*>(opacity),
                        static_cast<QWidget*>(w.autostart_box()), static_cast<QWidget*>(b[0]),
                        static_cast<QWidget*>(b[5])})
    EXPECT_EQ(left_of(left), 10);
  EXPECT_EQ(right_of(b[8]), 540 - 10) << "닫기 at the right";
  // Buttons packed from the left: 6 px after the first, 12 px between the later ones.
  for (auto [from, to, space] :
       {std::tuple{0, 1, 6}, {1, 2, 12}, {2, 3, 12}, {3, 4, 12}, {5, 6, 6}, {6, 7, 12}}) {
    // The tuple holds two button indexes and the expected gap. The pair 4 and 5 is left out
    // because those two buttons stand in different rows.
    EXPECT_EQ(left_of(b[to]) - right_of(b[from]), space) << from << " to " << to;
  }
}

// Changes the theme, the text size and the mini chart while saving fails. The new look must still
// reach the configuration, the published snapshot and the listener, which holds only if writing
// the file is the last step.
TEST(SettingsWindowTest, TheLookIsTakenEvenWhenItCannotBeWritten) {
  SettingsHarness h;
  h.save_fails = true;
  auto& w = h.open();
  w.theme_box()->setFocus();
  QTest::keyClick(w.theme_box(), Qt::Key_Down);
  w.text_size_box()->setFocus();
  // End jumps from 9 straight to 13 without stopping at 11, so the text size counts as one change.
  // With the theme and the chart box that makes the three expected below.
  QTest::keyClick(w.text_size_box(), Qt::Key_End);
  w.mini_chart_box()->click();
  EXPECT_EQ(h.look_changes, 3) << "the price window is told before the write";
  EXPECT_EQ(h.config.theme, Theme::dark);
  EXPECT_EQ(h.config.text_point_size, 13);
  EXPECT_TRUE(h.config.mini_chart);
  EXPECT_EQ(h.published.load()->theme, Theme::dark) << "published before the write failed";
  EXPECT_EQ(h.published.load()->text_point_size, 13);
  EXPECT_FALSE(h.written());
  EXPECT_TRUE(w.isVisible()) << "a failed write ends only that action";
}

// The list's height is a multiple of its line height, not of its contents. Twenty entries force
// scrolling, and the empty list at the end must come out just as high.
TEST(SettingsWindowTest, ListShowsFourteenLinesWithAScrollBarAlongItsHeight) {
  SettingsHarness h;
  for (int i = 0; i < 20; ++i)
    h.config.watchlist->push_back(watch_item("KR", std::to_string(100000 + i), "종목"));
  auto& w = h.open();
  ListBox* list = w.list();
  const int line = list->line_height();
  EXPECT_EQ(list->viewport()->height(), 14 * line);
  // QRect::bottom() is inclusive, hence the -1. With lines of 20 pixels the viewport is 280 high,
  // the 14th entry ends at 279 and the 15th begins at 280, just out of sight.
  EXPECT_EQ(list->visualItemRect(list->item(13)).bottom(), 14 * line - 1) << "the 14th line fits";
  EXPECT_EQ(list->visualItemRect(list->item(14)).top(), 14 * line) << "the 15th does not";
  QScrollBar* bar = list->verticalScrollBar();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->height(), list->viewport()->height());
  // The bar's right edge must meet the inner side of the list's frame, with no strip left between
  // them.
  EXPECT_EQ(bar->mapTo(list, QPoint(bar->width(), 0)).x(), list->width() - list->frameWidth());
  EXPECT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  // At the end of its range the bar must leave the 20th entry flush with the bottom, neither cut
  // off nor followed by blank space.
  EXPECT_EQ(list->visualItemRect(list->item(19)).bottom(), 14 * line - 1) << "scrolls the list";
  // Empty, the list keeps its height.
  SettingsHarness empty;
  EXPECT_EQ(empty.open().list()->height(), list->height());
}

// Runs once with the close button and once with a plain close(), since both ways must end in
// destruction and not just in a hidden window.
TEST(SettingsWindowTest, OnTopForItsFirstMomentsAndClosingDestroysIt) {
  for (bool close_box : {false, true}) {
    SettingsHarness h;
    auto& w = h.open();
    EXPECT_TRUE(w.is_on_top()) << "on top right after it is shown";
    // The window gives up its place on top some time after it is shown, so the test keeps the
    // event loop running and polls for up to two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.win->is_on_top(); }, 2000));
    if (close_box)
      w.close();
    else
      h.click("닫기");
    // Destruction comes later, from the event loop. The wait looks at the harness's guarded
    // pointer, which turns null by itself; the reference w must not be used after this point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.win.isNull(); }, 2000)) << close_box;
  }
}

// ---- reordering by dragging ---------------------------------------------------------------

QPoint centre_of(ListBox* list, int row) {
  // The point is in viewport coordinates and depends on the scroll position, so it has to be taken
  // after any scrolling.
  return list->visualItemRect(list->item(row)).center();
}

// Replays drags as press, moves and release. A move onto another row swaps the dragged entry with
// the entry there, and the drag goes on from the new row. Each swap is saved at once and posts one
// menu refresh.
TEST(SettingsWindowTest, DraggingSwapsTheItemsItCrosses) {
  struct Case {
    const char* what;
    int items;
    std::vector<int> rows;  // pressed over the first, moved over the others, released at the last
    std::string order_after;
    int swaps;
    int selected_after;
  };
  // Going 0, 1, 2, 3 turns ABCDE into BACDE, BCADE and then BCDAE: three swaps. Jumping from 0 to
  // 3 swaps just A and D, giving DBCAE, and leaves B and C in place. Going 4, 3, 2, 3 gives ABCED,
  // ABECD and ABCED again, which counts as three swaps although the result is one swap away from
  // the start.
  const std::vector<Case> cases = {
      {"empty list", 0, {0, 2}, "", 0, -1},
      {"press and release on one entry", 5, {2}, "ABCDE", 0, 2},
      {"down over three entries one at a time", 5, {0, 1, 2, 3}, "BCDAE", 3, 3},
      {"a jump over several entries swaps just two", 5, {0, 3}, "DBCAE", 1, 3},
      {"a switched-off entry drags too", 5, {1, 2}, "ACBDE", 1, 2},
      {"up and back down", 5, {4, 3, 2, 3}, "ABCED", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsHarness h;
    for (int i = 0; i < c.items; ++i) {
      const std::string code(1, static_cast<char>('A' + i));
      // The second entry, B, is switched off, so the checks below can tell whether the gray
      // travels with the entry or stays on its row.
      h.config.watchlist->push_back(watch_item("US", code, code, i != 1));
    }
    auto& w = h.open();
    ListBox* list = w.list();
    QWidget* viewport = list->viewport();
    const int line = list->line_height();
    // Aims at the middle of a line, so rounding at the edges cannot pick a neighbour. The row is
    // computed and not asked of the list because the empty case has no item to ask for.
    auto y_of = [&](int row) { return row * line + line / 2; };  // before any scrolling
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(20, y_of(c.rows[0])));
    // A press on an entry starts a drag from its row. In the empty list there is nothing under the
    // pointer, so no drag begins and the later move has no effect.
    EXPECT_EQ(w.drag_from(), c.items ? std::optional<int>(c.rows[0]) : std::nullopt);
    for (size_t i = 1; i < c.rows.size(); ++i)
      QTest::mouseMove(viewport, QPoint(20, y_of(c.rows[i])));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(20, y_of(c.rows.back())));
    EXPECT_EQ(w.drag_from(), std::nullopt) << "the release ends the drag";

    std::string order;
    for (const auto& code : h.codes())
      order += code;
    EXPECT_EQ(order, c.order_after);
    EXPECT_EQ(h.saves, c.swaps);
    // Builds a list with the command repeated once per swap; with no swaps it is empty, so a plain
    // click must post nothing.
    EXPECT_EQ(h.commands(), std::vector<std::string>(c.swaps, "REFRESH_MENU"));
    EXPECT_EQ(h.written(), c.swaps > 0);
    if (c.swaps > 0) {
      std::string on_disk;
      const Json saved = h.on_disk();
      for (const auto& it : saved["watchlist"])
        on_disk += it["code"].get<std::string>();
      // The file must hold the order after the last swap, not that of an earlier one.
      EXPECT_EQ(on_disk, c.order_after);
    }
    const auto selected = list->selectedItems();
    EXPECT_EQ(selected.isEmpty() ? -1 : list->row(selected.front()), c.selected_after);
    // The list follows the watch list, the gray with its item.
    for (int row = 0; row < c.items; ++row) {
      const std::string code(1, c.order_after[static_cast<size_t>(row)]);
      EXPECT_EQ(list->item(row)->text().toStdString(), " " + code + " (" + code + ")");
      // Only B may have a brush of its own, wherever it has ended up.
      EXPECT_EQ(list->item(row)->foreground().style() != Qt::NoBrush, code == "B");
    }
    // Reordering changes no quotes, so it must not ask for them to be fetched again.
    EXPECT_EQ(h.refreshes, 0);
  }
}

// A drag is judged by the row under the pointer and not by the distance moved: 190 pixels sideways
// inside the first entry swap nothing.
TEST(SettingsWindowTest, MovesWithinOneEntryOrAfterTheReleaseChangeNothing) {
  SettingsHarness h;
  for (const char* code : {"A", "B", "C"})
    h.config.watchlist->push_back(watch_item("US", code, code));
  auto& w = h.open();
  QWidget* viewport = w.list()->viewport();
  const QRect first = w.list()->visualItemRect(w.list()->item(0));
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(10, first.top() + 1));
  QTest::mouseMove(viewport, QPoint(200, first.bottom() - 1));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(200, first.bottom() - 1));
  // A move with no button held is no drag.
  QMouseEvent stray(QEvent::MouseMove, QPointF(20, centre_of(w.list(), 2).y()), QPointF(),
                    Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // The event is delivered directly and synchronously, so the checks can follow at once. It
  // carries no pressed button, and the earlier release has already ended the drag.
  QApplication::sendEvent(viewport, &stray);
  EXPECT_EQ(h.codes(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(h.saves, 0);
  EXPECT_TRUE(h.commands().empty());
}

// Drags an entry while the list is scrolled to its end. If a swap reset the scroll position, the
// next move would land on a different row than the one under the pointer.
TEST(SettingsWindowTest, DraggingInAScrolledListKeepsTheViewUnderThePointer) {
  SettingsHarness h;
  for (int i = 0; i < 25; ++i)
    h.config.watchlist->push_back(watch_item("KR", std::to_string(100000 + i), ""));
  auto& w = h.open();
  ListBox* list = w.list();
  QScrollBar* bar = list->verticalScrollBar();
  bar->setValue(bar->maximum());
  const int scrolled = bar->value();
  ASSERT_GT(scrolled, 0);
  // Taken after scrolling. With 25 entries and 14 visible lines, rows 11 to 24 are in view, so row
  // 20 is the tenth line and two more steps down stay inside the viewport.
  const int y = centre_of(list, 20).y();
  const int line = list->line_height();
  // Each refill is laid out, as between a person's pointer moves.
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, QPoint(20, y));
  QTest::mouseMove(list->viewport(), QPoint(20, y + line));
  QApplication::processEvents();
  QTest::mouseMove(list->viewport(), QPoint(20, y + 2 * line));
  QApplication::processEvents();
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(20, y + 2 * line));
  EXPECT_EQ(bar->value(), scrolled);
  // Entry 100020 swaps with 100021 and then with 100022. Both of those move up one place, and two
  // swaps mean two saves.
  EXPECT_EQ((*h.config.watchlist)[22].code, "100020") << "the item travelled two places";
  EXPECT_EQ((*h.config.watchlist)[20].code, "100021");
  EXPECT_EQ((*h.config.watchlist)[21].code, "100022");
  EXPECT_EQ(h.saves, 2);
}

// ---- opacity ------------------------------------------------------------------------------

TEST(SettingsWindowTest, SliderOpensAtTheStoredOpacityWithoutTakingItOver) {
  struct Case {
    double alpha;
    int value;
    std::string label;
  };
  // These values pin down the conversion. In floating point 0.29 * 100 is slightly below 29 and
  // 0.57 * 100 slightly below 57, so cutting off the product would show 28 and 56. Rounding to the
  // nearest would show 66 for 0.655, where 65 is expected.
  const std::vector<Case> cases = {
      {0.65, 65, "65%"},  {0.655, 65, "65%"}, {0.29, 29, "29%"},
      {1.0, 100, "100%"}, {0.01, 1, "1%"},    {0.57, 57, "57%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    SettingsHarness h;
    h.config.price_alpha_idle = c.alpha;
    auto& w = h.open();
    // Setting the starting value must not count as a change by the user. Otherwise merely opening
    // the window would turn a stored 0.655 into 0.65.
    EXPECT_EQ(w.opacity_slider()->value(), c.value);
    EXPECT_EQ(w.percent_label()->text().toStdString(), c.label);
    EXPECT_EQ(h.config.price_alpha_idle, c.alpha) << "kept until the user moves the slider";
    EXPECT_TRUE(h.idle_opacities.empty());
    EXPECT_EQ(h.saves, 0);
  }
}

// Returns where the style draws the handle, in the slider's own coordinates, so that a test can
// grab it. The option is filled by hand because QSlider's own method for that is protected. It
// reflects the slider at the time of the call, so it has to be asked again after the value
// changes.
QRect slider_handle(QSlider* s) {
  QStyleOptionSlider opt;
  opt.initFrom(s);
  opt.orientation = s->orientation();
  opt.minimum = s->minimum();
  opt.maximum = s->maximum();
  opt.sliderPosition = s->sliderPosition();
  opt.sliderValue = s->value();
  opt.singleStep = s->singleStep();
  opt.pageStep = s->pageStep();
  opt.upsideDown = false;
  opt.subControls = QStyle::SC_All;
  return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
}

// Separates applying from saving: moving the handle updates the label, the configuration, the
// snapshot and the price window, while the file waits for the release.
TEST(SettingsWindowTest, SliderAppliesAtOnceAndWritesOnRelease) {
  SettingsHarness h;
  h.config.price_alpha_idle = 0.655;
  auto& w = h.open();
  QSlider* slider = w.opacity_slider();
  const QPoint handle = slider_handle(slider).center();
  QTest::mousePress(slider, Qt::LeftButton, {}, handle);
  QTest::mouseMove(slider, QPoint(handle.x() + 40, handle.y()));
  // Dragging to the far left stops at the slider's minimum of 1, so the opacity becomes 0.01 and
  // cannot reach 0, which would make the window invisible.
  QTest::mouseMove(slider, QPoint(0, handle.y()));
  EXPECT_EQ(slider->value(), 1);
  EXPECT_EQ(w.percent_label()->text().toStdString(), "1%");
  EXPECT_DOUBLE_EQ(h.config.price_alpha_idle, 0.01);
  EXPECT_DOUBLE_EQ(h.published.load()->price_alpha_idle, 0.01);
  ASSERT_FALSE(h.idle_opacities.empty());
  EXPECT_GT(h.idle_opacities.size(), 1u) << "every change is applied";
  EXPECT_DOUBLE_EQ(h.idle_opacities.back(), 0.01);
  EXPECT_EQ(h.saves, 0) << "nothing written while the button is held";
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(0, handle.y()));
  EXPECT_EQ(h.saves, 1);
  EXPECT_EQ(h.on_disk()["price_alpha_idle"], 0.01);

  // The keyboard changes it too; the file follows with the next save of anything.
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_DOUBLE_EQ(h.config.price_alpha_idle, 1.0);
  EXPECT_EQ(w.percent_label()->text().toStdString(), "100%");
  EXPECT_EQ(h.saves, 1);
  // This button saves the whole configuration, and the opacity set by keyboard goes to the file
  // with it.
  h.click("KOSPI");
  EXPECT_EQ(h.on_disk()["price_alpha_idle"], 1.0);
}

// ---- autostart ----------------------------------------------------------------------------

TEST(SettingsWindowTest, AutostartBoxShowsAndSwitchesTheEntry) {
  // The two clicks go there and back, so the box must end where it started, and the recorded
  // writes show what was asked of the autostart entry on the way.
  struct Case {
    const char* what;
    bool attached, enabled, read_fails, write_fails;
    bool ticked;
    std::vector<bool> writes;  // after two clicks
  };
  // In the unreadable case the entry exists, yet the box opens clear, so the first click asks for
  // true. In the case of failing writes both attempts are still recorded and the box still follows
  // the clicks. With nothing attached the box can be ticked but writes nothing.
  const std::vector<Case> cases = {
      {"entry present", true, true, false, false, true, {false, true}},
      {"entry absent", true, false, false, false, false, {true, false}},
      {"unreadable: shown clear", true, true, true, false, false, {true, false}},
      {"failing writes keep the user's state", true, false, false, true, false, {true, false}},
      {"no autostart at all", false, true, false, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsHarness h;
    h.with_autostart = c.attached;
    h.autostart.enabled = c.enabled;
    h.autostart.read_fails = c.read_fails;
    h.autostart.write_fails = c.write_fails;
    auto& w = h.open();
    QCheckBox* box = w.autostart_box();
    EXPECT_EQ(box->isChecked(), c.ticked);
    // Just the read on opening is meant to fail; the clicks that follow run with reading restored.
    h.autostart.read_fails = false;
    // A check box reacts to clicks on its mark and text, not on blank space beyond them, so the
    // click goes near the left edge.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_EQ(box->isChecked(), !c.ticked);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_EQ(box->isChecked(), c.ticked);
    EXPECT_EQ(h.autostart.writes, c.writes);
    // With nothing attached the fake keeps its true while the box ends clear, and a failing write
    // need not reach the entry. The two are compared only where writes can take effect.
    if (c.attached && !c.write_fails) {
      EXPECT_EQ(h.autostart.enabled, c.ticked);
    }
    EXPECT_TRUE(h.dialogs.asked.empty()) << "failures are not shown";
    EXPECT_EQ(h.saves, 0);
  }
}

// ---- the window in the program ------------------------------------------------------------

class SettingsInTheApp : public test::AppHarness {
 protected:
  // Writes the configuration file first and then builds the application with fakes in place of the
  // outside world. The application's dependencies own the fakes; the fixture keeps plain pointers
  // to them, which are good only as long as that application lives and are set anew by the next
  // call.
  StockTrayApp& make_app(const std::string& config_text) {
    write_config(config_text);
    return AppHarness::make_app([this](AppDeps& deps) {
      deps.toast = nullptr;  // a desktop without a notifier
      deps.lookup_name = [](const std::string&, const std::string& code, QuoteProvider*) {
        return code == "005930" ? std::string("삼성전자") : std::string();
      };
      kr_source = test::install_fake_sources(deps).kr;
      // The price of 71,000 against 70,000 before gives the rise of +1,000 that the look tests
      // expect in the first row.
      kr_source->answer("005930", Quote{71000, 70000, 10});
      auto d = std::make_unique<FakeDialogs>();
      dialogs = d.get();
      deps.dialogs = std::move(d);
      auto a = std::make_unique<test::FakeAutostart>();
      autostart = a.get();
      autostart->enabled = true;
      deps.autostart = std::move(a);
      if (desktop)
        deps.desktop_scheme = desktop;
    });
  }
  // Counts among the top-level widgets, which include hidden and minimized ones, so a second
  // window cannot go unnoticed because it is out of sight.
  static int settings_windows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      n += qobject_cast<SettingsWindow*>(w) != nullptr;
    return n;
  }
  // Needs an open settings window. An unknown text gives null, so a changed label has to be
  // changed in the callers too.
  QPushButton* button(const std::string& text) {
    for (QPushButton* b : app->settings_window()->buttons()) {
      if (b->text().toStdString() == text)
        return b;
    }
    return nullptr;
  }

  FakeDialogs* dialogs = nullptr;
  test::FakeAutostart* autostart = nullptr;
  test::FakeSource* kr_source = nullptr;
  std::function<DesktopScheme()> desktop;  // the platform's answer when empty
};

// ---- the look -------------------------------------------------------------------------------

QColor text_colour(const QWidget* w) {
  return w->palette().color(QPalette::WindowText);
}
QColor background(const QWidget* w) {
  return w->palette().color(QPalette::Window);
}
QColor qt(const Rgb& c) {
  // Converts a palette entry to Qt's type, so that it can be compared with a colour read from a
  // widget.
  return QColor(c.r, c.g, c.b);
}

// What the price window shows of its look: the first row's cells and the header's titles, the
// backgrounds, the banner, the footer, the width the columns need.
struct Seen {
  QColor price, name, title, window, header, rows, banner, banner_text, footer_line;
  QString diff;
  int point_size = 0;
  int title_point_size = 0;
  int footer_point_size = 0;
  int content_width = 0;
  // The comparison covers the whole record, so one check can show that a look is restored
  // completely, including the sizes and the difference text.
  bool operator==(const Seen&) const = default;
};
// Reads the values from the live widgets and not from the configuration, so a theme that was
// stored but not applied is noticed. Row 0 has to exist, which means the watch list must not be
// empty.
Seen seen(PriceWindow& w) {
  const PriceTable& table = *w.rows()->table();
  Seen s;
  s.price = table.colour(0, PRICE_COLUMN);
  s.name = table.colour(0, NAME_COLUMN);
  s.title = table.title_colour();
  s.window = background(&w);
  s.header = background(w.header_row());
  s.rows = background(w.body()->rows_container());
  s.banner = w.notice_strip()->background_colour();
  s.banner_text = w.notice_strip()->text_colour();
  s.footer_line = text_colour(w.rows()->footer_label());
  s.diff = table.text(0, DIFF_COLUMN);
  s.point_size = table.font_of_rows().pointSize();
  s.title_point_size = table.title_font().pointSize();
  s.footer_point_size = w.rows()->footer_label()->font().pointSize();
  s.content_width = w.rows()->content_width();
  return s;
}

// A choice made as the user makes it: the box focused, the arrow key moving to the next entry.
void choose_next(QComboBox* box) {
  // A closed combo box takes the key only with focus; Down then selects the following entry and
  // reports the change at once. Calls add up: from the first theme, one gives dark and a second
  // gives the colourless one.
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Down);
}

const char* const HELD_SAMSUNG = R"({"watchlist": [{"code": "005930", "name": "삼성전자",
    "holding": {"quantity": 10, "avg_price": 70000}}]})";

// Walks through dark, both larger text sizes and the colourless theme, then back to the defaults,
// checking the price window and the file on the way. The steps build on one another, so their
// order matters.
TEST_F(SettingsInTheApp, ThemeAndTextSizeReachThePriceWindowAtOnceAndAreSaved) {
  auto& a = make_app(HELD_SAMSUNG);
  a.start();  // the window at 300 ms, the first full refresh at 500 ms
  // Waits for the first quote and not just for the window. The record taken next is compared again
  // at the end, and a row still without a price would differ from it for reasons unrelated to the
  // look.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return a.price_window() != nullptr &&
               a.price_window()->rows()->table()->text(0, PRICE_COLUMN) == "71,000";
      },
      5000));
  PriceWindow& w = *a.price_window();
  const Seen light = seen(w);
  // The window of always: red rise, the widget's black names, gray titles, white, amber banner.
  EXPECT_EQ(light.price, QColor("#c00000"));
  EXPECT_EQ(light.title, QColor("#888888"));
  EXPECT_EQ(light.window, QColor("white"));
  EXPECT_EQ(light.banner, QColor("#fff3cd"));
  EXPECT_EQ(light.diff, "+1,000");
  EXPECT_EQ(light.point_size, 9);

  a.open_settings();
  SettingsWindow& settings = *a.settings_window();
  choose_next(settings.theme_box());  // 어둡게
  ASSERT_EQ(settings.theme_box()->currentText().toStdString(), "어둡게");
  // At once: no repaint beat, no event loop turn in between.
  const Palette& dark = palette_for(Theme::dark);
  Seen now = seen(w);
  EXPECT_EQ(now.price, qt(dark.rise));
  EXPECT_EQ(now.name, qt(dark.text));
  EXPECT_EQ(now.title, qt(dark.header_text));
  EXPECT_EQ(now.footer_line, qt(dark.text));
  for (const QColor& bg : {now.window, now.header, now.rows})
    EXPECT_EQ(bg, qt(dark.background));
  EXPECT_EQ(now.banner, qt(dark.banner_background));
  EXPECT_EQ(now.banner_text, qt(dark.banner_text));
  EXPECT_EQ(now.content_width, light.content_width) << "the same text size";
  EXPECT_EQ(a.config().theme, Theme::dark);
  EXPECT_EQ(a.config_snapshot()->theme, Theme::dark) << "published";
  EXPECT_EQ(Json::parse(test::read_file(paths.config_path))["theme"], "dark");

  // Larger text: the columns need more room at once, the rows, titles and footer alike.
  int width = now.content_width;
  for (int points : {11, 13}) {
    SCOPED_TRACE(points);
    choose_next(settings.text_size_box());
    now = seen(w);
    EXPECT_EQ(now.point_size, points);
    EXPECT_EQ(now.title_point_size, points);
    EXPECT_EQ(now.footer_point_size, points);
    EXPECT_GT(now.content_width, width);
    width = now.content_width;
    EXPECT_EQ(w.minimumWidth(), width) << "the window no narrower than its texts";
    EXPECT_GE(w.width(), width);
    EXPECT_EQ(Json::parse(test::read_file(paths.config_path))["text_size"], points);
  }

  // The colourless theme: grays, and the arrow tells the direction.
  choose_next(settings.theme_box());  // 단색
  now = seen(w);
  EXPECT_EQ(now.price, qt(palette_for(Theme::mono).rise));
  EXPECT_EQ(now.diff, "▲+1,000");
  EXPECT_EQ(now.point_size, 13) << "the size stays";

  // Back to the defaults: the window and the file are what they were.
  settings.theme_box()->setFocus();
  // Home returns to the first entry, the default, in one change, whatever was chosen before.
  QTest::keyClick(settings.theme_box(), Qt::Key_Home);
  settings.text_size_box()->setFocus();
  QTest::keyClick(settings.text_size_box(), Qt::Key_Home);
  EXPECT_EQ(seen(w), light);
  EXPECT_EQ(w.minimumWidth(), 0) << "at 9 pt it may be squeezed, as always";
  const Json file = Json::parse(test::read_file(paths.config_path));
  // Default values are left out of the file rather than written, so a look that was switched and
  // switched back leaves no trace there.
  EXPECT_FALSE(file.contains("theme"));
  EXPECT_FALSE(file.contains("text_size"));
}

// Builds one application for each answer of the desktop, with the theme set to follow it.
TEST_F(SettingsInTheApp, TheDesktopsSchemeChoosesLightOrDarkAndNoAnswerIsLight) {
  struct Case {
    DesktopScheme desktop;
    Theme painted;
  };
  for (const Case& c :
       {Case{DesktopScheme::dark, Theme::dark}, Case{DesktopScheme::light, Theme::light},
        Case{DesktopScheme::unknown, Theme::light}}) {
    SCOPED_TRACE(theme_key(c.painted));
    int asked = 0;
    // Has to be set before make_app, which hands it to the application. The counter is captured by
    // reference and lives for one round of the loop.
    desktop = [&asked, c] {
      ++asked;
      return c.desktop;
    };
    auto& a = make_app(R"({"watchlist": [{"code": "005930", "name": "삼성전자"}],
                           "theme": "system"})");
    a.open_price_window();
    PriceWindow& w = *a.price_window();
    EXPECT_EQ(w.theme_palette(), palette_for(c.painted));
    EXPECT_GE(asked, 1);
    a.open_settings();
    EXPECT_EQ(a.settings_window()->theme_box()->currentText().toStdString(), "시스템 설정");
    // Ends this round's application before the counter its callback refers to goes out of scope,
    // and clears the way for the next one.
    app.reset();
  }
}

// Opens and closes the settings without touching anything, then compares the file byte for byte
// and the price window as a whole.
TEST_F(SettingsInTheApp, NothingSwitchedLeavesTheFileAndTheWindowAsTheyWere) {
  int asked = 0;
  desktop = [&asked] {
    ++asked;
    // The desktop answers dark on purpose: if it were consulted by mistake, the light window would
    // visibly change as well as the counter.
    return DesktopScheme::dark;
  };
  auto& a = make_app(HELD_SAMSUNG);
  a.start();  // the window at 300 ms, the first full refresh at 500 ms
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return a.price_window() != nullptr &&
               a.price_window()->rows()->table()->text(0, PRICE_COLUMN) == "71,000";
      },
      5000));
  PriceWindow& w = *a.price_window();
  // The file as the program of always leaves it once the window stored its place.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The price window stores its position on its own a little later. Reading the file before
        // that save is done would make the comparison below fail although the settings window
        // changed nothing.
        return !w.save_pending() &&
               !Json::parse(test::read_file(paths.config_path))["price_window_pos"].is_null();
      },
      3000));
  const std::string file = test::read_file(paths.config_path);
  const Seen before = seen(w);
  EXPECT_EQ(before.point_size, 9);
  EXPECT_EQ(w.minimumWidth(), 0);
  EXPECT_EQ(before.name, QApplication::palette().color(QPalette::WindowText))
      << "the names in the widget's own colour";
  EXPECT_EQ(w.rows()->table()->colour(0, VOLUME_COLUMN), before.name);
  a.open_settings();
  a.settings_window()->close();
  // Gives the closed window time to be destroyed, and any late write time to reach the file,
  // before the two are compared.
  QTest::qWait(50);
  EXPECT_EQ(seen(w), before);
  EXPECT_EQ(test::read_file(paths.config_path), file);
  for (const char* key : {"theme", "text_size", "mini_chart"})
    EXPECT_EQ(file.find(key), std::string::npos) << key;
  EXPECT_EQ(asked, 0) << "the desktop is asked only for \"시스템 설정\"";
}

// Unticking removes the key from the file instead of storing false, as with the other defaults.
TEST_F(SettingsInTheApp, TheMiniChartBoxIsSavedOnlyWhileTicked) {
  auto& a = make_app(R"({"watchlist": []})");
  a.open_settings();
  QCheckBox* box = a.settings_window()->mini_chart_box();
  box->click();
  EXPECT_TRUE(a.config().mini_chart);
  EXPECT_EQ(Json::parse(test::read_file(paths.config_path))["mini_chart"], true);
  box->click();
  EXPECT_FALSE(a.config().mini_chart);
  EXPECT_FALSE(Json::parse(test::read_file(paths.config_path)).contains("mini_chart"));
}

TEST_F(SettingsInTheApp, OneWindowAtATimeRestoredByASecondOpening) {
  auto& a = make_app(R"({"watchlist": [{"code": "005930", "name": "삼성전자"}]})");
  a.start();  // the window icon
  a.ui_commands().post(UiCommandKind::open_settings);
  a.ui_commands().post(UiCommandKind::open_settings);
  // Both commands are queued before either is handled. The second is then handled with the window
  // already open and must bring up that one instead of building another.
  a.drain_ui_commands();
  SettingsWindow* win = a.settings_window();
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(settings_windows(), 1);
  EXPECT_TRUE(win->isVisible());
  EXPECT_FALSE(win->windowIcon().isNull());
  EXPECT_TRUE(win->autostart_box()->isChecked()) << "the entry handed to the program";

  win->showMinimized();
  ASSERT_TRUE(win->isMinimized());
  a.ui_commands().post(UiCommandKind::open_settings);
  a.drain_ui_commands();
  // The same pointer shows that the minimized window was restored, not replaced.
  EXPECT_EQ(a.settings_window(), win);
  EXPECT_FALSE(win->isMinimized());
  EXPECT_EQ(settings_windows(), 1);

  // Closed, it is gone; the next opening builds a new one from the current watch list.
  button("닫기")->click();
  // Closing takes effect through the event loop, so the test waits for the application's pointer
  // to turn null; a command drained earlier might still meet the old window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a.settings_window() == nullptr; }, 2000));
  a.ui_commands().post(UiCommandKind::open_settings);
  a.drain_ui_commands();
  ASSERT_NE(a.settings_window(), nullptr);
  EXPECT_EQ(a.settings_window()->list()->count(), 1);
}

TEST_F(SettingsInTheApp, RightClickOnThePriceWindowOpensIt) {
  auto& a = make_app(R"({"watchlist": []})");
  a.open_price_window();
  QTest::mouseClick(a.price_window(), Qt::RightButton, {}, QPoint(5, 5));
  // The click only puts a command into the queue; draining the queue opens the window.
  a.drain_ui_commands();
  EXPECT_NE(a.settings_window(), nullptr);
}

TEST_F(SettingsInTheApp, SliderSetsThePriceWindowsOpacityAtOnce) {
  auto& a = make_app(R"({"watchlist": [], "price_alpha_idle": 0.65})");
  a.open_price_window();
  a.open_settings();
  QSlider* slider = a.settings_window()->opacity_slider();
  EXPECT_EQ(slider->value(), 65);
  const std::string before = test::read_file(paths.config_path);
  QTest::keyClick(slider, Qt::Key_Home);  // the left end
  // Qt keeps a window's opacity in steps of 1/255, so 0.01 comes back as about 0.008. The
  // tolerance allows for that step.
  EXPECT_NEAR(a.price_window()->windowOpacity(), 0.01, 0.005);
  EXPECT_DOUBLE_EQ(a.config().price_alpha_idle, 0.01);
  EXPECT_DOUBLE_EQ(a.config_snapshot()->price_alpha_idle, 0.01);
  EXPECT_EQ(test::read_file(paths.config_path), before);
  // The price window's own idle state takes the new value too.
  a.price_window()->pointer_entered();
  // The far-off point lies outside the window, so the pointer counts as gone and the idle opacity
  // is applied again. An old value cached by the price window would show here.
  a.price_window()->pointer_left(QPoint(-10000, -10000));
  EXPECT_NEAR(a.price_window()->windowOpacity(), 0.01, 0.005);
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(1, 1));
  // The key press changed the opacity without writing the file; the release of the mouse button
  // does the writing.
  EXPECT_EQ(Json::parse(test::read_file(paths.config_path))["price_alpha_idle"], 0.01);
}

TEST_F(SettingsInTheApp, AddingByCodeLooksTheNameUpAndRefreshesEverything) {
  auto& a = make_app(R"({"watchlist": []})");
  a.open_settings();
  // The answer has to be queued before the click, because the dialog is asked for while the click
  // is being handled.
  dialogs->text_answers.push_back("005930");
  button("코드로 추가 (KR/US)")->click();
  ASSERT_EQ(a.config().watchlist->size(), 1u);
  EXPECT_EQ(a.config_snapshot()->watchlist->size(), 1u) << "published with the change";
  // The full refresh fetches it; the lookup comes back through the queue.
  ASSERT_TRUE(kr_source->wait_finished("005930", 1));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto e = a.quotes().get({"KR", "005930"});
        return e && e->status == CacheEntry::Status::ok;
      },
      5000));
  // The application was not started here, so the test drains the queue by hand. Waiting for two
  // commands makes sure that the looked-up name is among them, and one drain is enough.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a.ui_commands().size() >= 2; }, 5000));
  a.drain_ui_commands();
  EXPECT_EQ((*a.config().watchlist)[0].name, "삼성전자");
  EXPECT_EQ(Json::parse(test::read_file(paths.config_path))["watchlist"][0]["name"], "삼성전자");
  // The entry was drawn before the name was known, so the code stands in both places.
  EXPECT_EQ(a.settings_window()->list()->item(0)->text().toStdString(), " 005930 (005930)")
      << "the open list is not refilled for a found name";
}

// Reorders the list on the GUI thread while a second thread keeps taking snapshots. A reader must
// see the list either before a swap or after it.
TEST_F(SettingsInTheApp, OtherThreadsSeeEveryReorderWhole) {
  auto& a = make_app(R"({"watchlist": [{"code": "A", "market": "US"}, {"code": "B", "market": "US"},
                        {"code": "C", "market": "US"}, {"code": "D", "market": "US"}]})");
  a.open_settings();
  ListBox* list = a.settings_window()->list();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, broken{0};
  std::thread reader([&] {
    while (!stop) {
      // Holding the snapshot in a local keeps it alive for the whole check, even if a newer one is
      // published meanwhile.
      const auto snap = a.config_snapshot();
      std::multiset<std::string> codes;
      for (const auto& it : *snap->watchlist)
        codes.insert(it.code);
      // The multiset ignores the order, which may change, but notices a lost or doubled entry: a
      // half-done swap such as A, A, C, D would count as broken.
      if (codes != std::multiset<std::string>{"A", "B", "C", "D"})
        ++broken;
      ++reads;
    }
  });
  const int line = list->line_height();
  // A round makes three swaps, 30 in all, and shifts the order by one place. Four rounds restore
  // it, so ten have the effect of two: ABCD, BCDA, CDAB.
  for (int round = 0; round < 10; ++round) {
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, QPoint(20, line / 2));
    for (int row = 1; row < 4; ++row)
      QTest::mouseMove(list->viewport(), QPoint(20, row * line + line / 2));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(20, 3 * line + line / 2));
  }
  // Makes sure that the reader really ran; otherwise a count of zero broken snapshots would prove
  // nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads > 100; }, 5000));
  stop = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  // Ten rounds of moving the first item to the end bring the order round to C D A B.
  std::string order;
  for (const auto& it : *a.config_snapshot()->watchlist)
    order += it.code;
  EXPECT_EQ(order, "CDAB");
}

}  // namespace
}  // namespace quorvane
