// The notice banner at the top of the price window: its marquee, its close glyph and the way the
// application hands it the current server notice. Real widgets on the offscreen platform.
#include "app/stock_tray_app.h"
#include "gui/notice_banner.h"
#include "gui/price_window.h"
#include "support/app_harness.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

// ink() compares pixels with this colour for exact equality, so a smoothed edge that is only
// slightly off the background already counts as ink.
const QColor BACKGROUND("#fff3cd");
const QColor BROWN("#856404");
const QColor RED("#cc0000");

// The width of the banner's text as the marquee must measure it: 9 point "Malgun Gothic".
int text_width(const QString& text) {
  // The expected positions are computed with this font, so it has to match the one the banner
  // paints with. horizontalAdvance counts the blanks at both ends as well, which an ink box would
  // not.
  QFont f(QStringLiteral("Malgun Gothic"));
  f.setPointSize(9);
  return QFontMetrics(f).horizontalAdvance(text);
}

// The bounding box of the pixels of `img` within `area` that are not the banner's background.
QRect ink(const QImage& img, const QRect& area) {
  // The box starts null, and uniting a null rectangle with a pixel gives that pixel, so an area
  // without ink returns an empty rectangle. QRect::right() is the last column inside: ink up to
  // column 393 gives 393, hence the "+ 1" wherever callers compare with a width.
  QRect box;
  const QRect a = area.intersected(img.rect());
  for (int y = a.top(); y <= a.bottom(); ++y) {
    for (int x = a.left(); x <= a.right(); ++x) {
      if (img.pixelColor(x, y) != BACKGROUND)
        box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// Whether any pixel in `area` is clearly red rather than the banner's brown.
bool has_red(const QImage& img, const QRect& area) {
  // Red (204, 0, 0) passes all three tests, while brown (133, 100, 4) already fails the first,
  // since 133 is not above 144. A pixel half red and half background has a green of about 121 and
  // fails too, so only well covered strokes count.
  const QRect a = area.intersected(img.rect());
  for (int y = a.top(); y <= a.bottom(); ++y) {
    for (int x = a.left(); x <= a.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() > 0x90 && c.green() < 0x60 && c.red() > 2 * c.green())
        return true;
    }
  }
  return false;
}

// QWidget::grab renders a widget that was never shown, so the strips in the marquee tests need no
// window. RGB32 makes each pixel opaque, which the exact comparison in ink() relies on.
QImage picture(QWidget& w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// ---- the marquee on a strip of its own ------------------------------------------------------

TEST(NoticeBannerMarquee, StartsAtTheRightEdgeOr200WhileTheStripHasNoWidth) {
  struct Case {
    const char* what;
    int width;
    int first_x;  // after the first step, which runs at once
  };
  // Showing a notice places the text at the right edge and steps once: 300 - 2 = 298. With a width
  // of 0 the start is 200 instead, giving 198.
  const std::vector<Case> cases = {
      {"no width yet", 0, 198},
      {"laid out", 300, 298},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NoticeBanner b;
    b.resize(c.width, 0);
    EXPECT_FALSE(b.shown());
    EXPECT_FALSE(b.animating());
    b.show_notice(QStringLiteral("점검 안내"));
    EXPECT_EQ(b.height(), NoticeBanner::SHOWN_HEIGHT);
    EXPECT_EQ(b.text(), QStringLiteral("  점검 안내  "));
    EXPECT_EQ(b.scroll_x(), c.first_x);
    EXPECT_TRUE(b.animating()) << "the next step is armed";
    b.step();
    EXPECT_EQ(b.scroll_x(), c.first_x - 2);
  }
}

TEST(NoticeBannerMarquee, TheTextLeavesTheStripCompletelyThenReentersAtTheCurrentWidth) {
  struct Case {
    const char* what;
    QString message;
    int width;
    int width_at_wrap;  // the strip is resized to this during the run
    bool wider_than_strip;
  };
  const QString long_text = QString::fromUtf8(
      "서버 점검 안내: 오늘 밤 11시부터 새벽 2시까지 시세 조회가 원활하지 않을 수 있습니다. "
      "이용에 불편을 드려 죄송합니다.");
  const std::vector<Case> cases = {
      {"a text wider than the strip", long_text, 300, 300, true},
      {"a short text", QStringLiteral("a"), 300, 300, false},
      {"no message: four blanks", QString(), 300, 300, false},
      {"the window narrowed during the run", QStringLiteral("공지"), 300, 120, false},
      {"the window widened during the run", long_text, 300, 640, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NoticeBanner b;
    b.resize(c.width, 0);
    b.show_notice(c.message);
    // Measured from the banner's own text, so the two blanks on each side are included; even an
    // empty message has a width to scroll.
    const int tw = text_width(b.text());
    ASSERT_EQ(tw > c.width, c.wider_than_strip) << "the case's premise";
    b.resize(c.width_at_wrap, b.height());
    int prev = b.scroll_x();
    int steps = 1;
    // A step to the left lowers scroll_x, so the loop ends at the first step that raises it, which
    // is the wrap. The cap of 10000 ends the loop if no wrap comes.
    while (b.scroll_x() <= prev && steps < 10000) {
      prev = b.scroll_x();
      b.step();
      ++steps;
      if (b.scroll_x() <= prev) {
        ASSERT_EQ(b.scroll_x(), prev - 2) << "2 px a step";
      }
    }
    // The right end was still on the strip one step before; now it has passed the left edge.
    EXPECT_GE(prev + tw, 0);
    EXPECT_LT(prev - 2 + tw, 0);
    EXPECT_EQ(b.scroll_x(), c.width_at_wrap) << "starts again at the strip's width of now";
    // Step n stands at 300 - 2n. With a text 50 px wide the last position is -50, reached at step
    // 175, and step 176 wraps: (300 - 2 + 50) / 2 + 2 = 176.
    EXPECT_EQ(steps, (c.width - 2 - prev) / 2 + 2);
    EXPECT_TRUE(b.animating());
  }
}

TEST(NoticeBannerMarquee, PaintsTheTextFromScrollXAndTheGlyph6PxFromTheRightEdge) {
  NoticeBanner b;
  b.resize(400, 0);
  b.show_notice(QStringLiteral("WWWW"));
  const int tw = text_width(b.text());
  const QRect glyph = b.glyph_rect();
  for (int width : {400, 260, 520}) {
    SCOPED_TRACE(width);
    b.resize(width, b.height());
    ASSERT_EQ(b.glyph_rect().right() + 1, width - 6);
    // No step has run since the notice was shown, so the text still begins at 398. At width 400
    // its leading blanks fill the last pixels, at 260 it lies beyond the edge, and at 520 it
    // begins 82 px left of this zone.
    const QRect glyph_ink = ink(picture(b), QRect(width - 40, 0, 40, b.height()));
    ASSERT_FALSE(glyph_ink.isEmpty()) << "the glyph is drawn";
    EXPECT_LE(glyph_ink.right() + 1, width - 6);
    EXPECT_GE(glyph_ink.right() + 1, width - 6 - 4) << "within its bearing of the right end";
    EXPECT_NEAR(glyph_ink.center().y(), 11, 2);
    EXPECT_FALSE(has_red(picture(b), glyph_ink)) << "brown while the pointer is elsewhere";
  }
  b.resize(400, b.height());
  // Away from the glyph, only the text is on the strip: from scroll_x on, within its width.
  for (int i = 0; i < 3; ++i) {
    // Sixty steps move the text 120 px, so the three rounds look at 278, 158 and 38. The text must
    // fit left of the 40 px glyph zone, or its right end would be cut from the measured ink.
    for (int s = 0; s < 60; ++s)
      b.step();
    SCOPED_TRACE(b.scroll_x());
    const QRect text_ink = ink(picture(b), QRect(0, 0, 400 - 40, b.height()));
    ASSERT_FALSE(text_ink.isEmpty());
    // The ink of "WWWW" lies between the blanks, give or take a pixel of smoothing.
    const int blanks = text_width(QStringLiteral("  "));
    EXPECT_NEAR(text_ink.left(), b.scroll_x() + blanks, 1);
    EXPECT_NEAR(text_ink.right() + 1, b.scroll_x() + tw - blanks, 1);
    EXPECT_NEAR(text_ink.center().y(), 11, 2);
  }
  EXPECT_EQ(glyph.size(), b.glyph_rect().size());
  b.hide_notice();
  EXPECT_EQ(b.height(), 0);
  EXPECT_FALSE(b.animating());
}

// ---- the banner inside the price window -----------------------------------------------------

WatchItem item(std::string code, std::string name) {
  WatchItem w;
  w.market = "KR";
  w.code = std::move(code);
  w.name = std::move(name);
  return w;
}

// The window's context holds pointers to config, quotes and queue, so these members outlive win,
// which TearDown destroys first. The banner pointer is borrowed from the window and is valid only
// as long as win is.
class BannerInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    config.watchlist.emplace();
    config.watchlist->push_back(item("005930", "삼성전자"));
    config.price_window.store({100, 100}, {420, 260});
    config.price_alpha_idle = 0.5;
    PriceWindowContext ctx;
    ctx.config = &config;
    ctx.save_config = [] {};
    ctx.quotes = &quotes;
    ctx.ui_commands = &queue;
    ctx.tray_available = [] { return true; };
    win = std::make_unique<PriceWindow>(std::move(ctx), nullptr);
    win->restore_geometry();
    win->show_first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    // The creation's 200 ms on top is over, so what follows is the pointer's doing alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !win->is_on_top(); }, 2000));
    banner = win->notice_strip();
    QObject::connect(banner, &NoticeBanner::dismiss_requested, [this] { ++dismissals; });
    banner->show_notice(QStringLiteral("점검 안내"));
    // The strip gets its width from the window's layout, which runs in the event loop. Until then
    // glyph_rect() would give positions for another width.
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->width() == win->width(); }, 2000));
  }
  void TearDown() override {
    // Moves the pointer off the window, which stands at (100, 100), so that the next test does not
    // begin with a hover.
    QCursor::setPos(0, 0);
    win.reset();
  }
  // Empties the queue, so each call returns just the commands posted since the call before.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    while (auto c = queue.try_pop())
      out.push_back(command_word(c->kind));
    return out;
  }
  QPoint text_spot() const { return {20, NoticeBanner::CENTRE_Y}; }
  bool opaque() const { return std::abs(win->windowOpacity() - 1.0) < 0.01; }

  AppConfig config;
  QuoteStore quotes;
  UiCommandQueue queue;
  std::unique_ptr<PriceWindow> win;
  NoticeBanner* banner = nullptr;
  int dismissals = 0;
};

TEST_F(BannerInWindow, PointingAtTheStripKeepsTheWindowOpaqueWhileTheGlyphFollowsThePointer) {
  QCursor::setPos(win->mapToGlobal(QPoint(-50, -50)));
  ASSERT_FALSE(opaque());
  QTest::mouseMove(banner, text_spot());
  ASSERT_TRUE(opaque()) << "the strip is part of the window";
  ASSERT_TRUE(win->is_on_top());
  // The marquee repaints the strip under the pointer step after step: no flicker to idle.
  const int from = banner->scroll_x();
  // The condition runs at every poll, and the "and" keeps a single lapse: once false, stayed
  // cannot become true again. Twenty pixels are ten repaints of the strip.
  bool stayed = true;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        stayed = stayed && opaque() && win->is_on_top();
        return banner->scroll_x() <= from - 20;
      },
      5000));
  EXPECT_TRUE(stayed);

  struct Move {
    const char* what;
    QWidget* over;
    QPoint at;
    QColor glyph;
    bool opaque_after;
  };
  QWidget* header = win->header_row();
  // The order matters, since each move starts where the one before ended. Going from the glyph
  // straight to the header gives the strip no move over its text, so the glyph must also lose its
  // red when the pointer leaves the strip.
  const std::vector<Move> moves = {
      {"onto the glyph", banner, banner->glyph_rect().center(), RED, true},
      {"back onto the text", banner, text_spot(), BROWN, true},
      {"onto the glyph again", banner, banner->glyph_rect().center(), RED, true},
      {"straight down to the header row", header, QPoint(banner->glyph_rect().center().x(), 5),
       BROWN, true},
      {"onto the glyph from below", banner, banner->glyph_rect().center(), RED, true},
      {"off the window", win.get(), QPoint(win->width() + 30, 5), BROWN, false},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.what);
    QTest::mouseMove(m.over, m.at);
    EXPECT_EQ(banner->glyph_colour(), m.glyph);
    EXPECT_EQ(has_red(picture(*banner), banner->glyph_rect()), m.glyph == RED) << "as painted";
    EXPECT_EQ(opaque(), m.opaque_after);
  }
}

TEST_F(BannerInWindow, RightClickOnTheStripOpensTheSettingsAndOnlyTheGlyphDismisses) {
  struct Click {
    const char* what;
    Qt::MouseButton button;
    QPoint at;
    std::vector<std::string> commands;
    int dismissals;
  };
  const QPoint glyph = banner->glyph_rect().center();
  const std::vector<Click> clicks = {
      {"right button on the text", Qt::RightButton, text_spot(), {"OPEN_SETTINGS"}, 0},
      {"right button on the glyph", Qt::RightButton, glyph, {"OPEN_SETTINGS"}, 0},
      {"left button on the text", Qt::LeftButton, text_spot(), {}, 0},
      {"left button just left of the glyph",
       Qt::LeftButton,
       QPoint(banner->glyph_rect().left() - 3, glyph.y()),
       {},
       0},
      {"left button on the glyph", Qt::LeftButton, glyph, {}, 1},
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.what);
    dismissals = 0;
    QTest::mouseClick(banner, c.button, Qt::NoModifier, c.at);
    EXPECT_EQ(commands(), c.commands);
    EXPECT_EQ(dismissals, c.dismissals);
  }
}

TEST_F(BannerInWindow, TheGlyphStays6PxFromTheRightEdgeAsTheWindowIsResized) {
  banner->show_notice(QString());  // blanks only: no passing text among the glyph's pixels
  for (int width : {300, 560, 250}) {
    SCOPED_TRACE(width);
    win->resize(width, win->height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->width() == width; }, 2000));
    EXPECT_EQ(banner->glyph_rect().right() + 1, width - 6);
    const QRect glyph_ink = ink(picture(*banner), QRect(width - 40, 0, 40, banner->height()));
    ASSERT_FALSE(glyph_ink.isEmpty());
    EXPECT_LE(glyph_ink.right() + 1, width - 6);
    EXPECT_GE(glyph_ink.right() + 1, width - 6 - 4);
  }
}

// ---- the application hands the banner its notice -------------------------------------------

class AppBanner : public test::AppHarness {
 protected:
  // The configuration is written before the application is made, so the application starts with
  // one row and a known window geometry.
  void SetUp() override {
    AppHarness::SetUp();
    write_config(R"({"watchlist": [{"code": "005930", "name": "삼성전자"}],
                     "price_window_pos": {"x": 80, "y": 60},
                     "price_window_size": {"w": 400, "h": 240}})");
    make_app();
  }
  // Takes the path a real notice takes, through the command queue, and drains it at once, so the
  // effects can be checked on return.
  void post_notice(const char* json) {
    app->ui_commands().post(UiCommand::show_server_notice(Json::parse(json)));
    app->drain_ui_commands();
  }
  void open_window() {
    app->open_price_window();
    app->drain_ui_commands();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->price_window()));
  }
  NoticeBanner* banner() const { return app->price_window()->notice_strip(); }
  // Measured in window coordinates, so anything that grows or shrinks above the rows shows up
  // here. It needs an open window and at least one row.
  int first_row_y() const {
    PriceWindow* w = app->price_window();
    const PriceTable* rows = w->rows()->table();
    return rows->mapTo(w, rows->cell_rect(0, 0).topLeft()).y();
  }
};

TEST_F(AppBanner, ANoticeScrollsAboveTheRowsAndTheGlyphDismissesItForGood) {
  open_window();
  EXPECT_EQ(banner()->height(), 0);
  const int row_y = first_row_y();

  post_notice(R"({"id": 7, "message": "점검 안내"})");
  EXPECT_EQ(toast->shown().size(), 1u);
  EXPECT_EQ(banner()->height(), 22);
  EXPECT_EQ(banner()->text(), QStringLiteral("  점검 안내  "));
  EXPECT_TRUE(banner()->animating());
  EXPECT_TRUE(QTest::qWaitFor([&] { return first_row_y() == row_y + 22; }, 2000))
      << "the rows move down by the strip: " << first_row_y() << " from " << row_y;
  const int x = banner()->scroll_x();
  EXPECT_TRUE(QTest::qWaitFor([&] { return banner()->scroll_x() <= x - 4; }, 2000))
      << "the marquee runs on its own";
  app->ui_commands().post(UiCommandKind::toggle_price);
  app->drain_ui_commands();
  ASSERT_FALSE(app->price_window()->isVisible());
  const int hidden_at = banner()->scroll_x();
  EXPECT_TRUE(QTest::qWaitFor([&] { return banner()->scroll_x() <= hidden_at - 4; }, 2000))
      << "and goes on while the window is hidden";
  app->ui_commands().post(UiCommandKind::toggle_price);
  app->drain_ui_commands();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->price_window()));

  QTest::mouseClick(banner(), Qt::LeftButton, Qt::NoModifier, banner()->glyph_rect().center());
  EXPECT_FALSE(app->server_notice().has_value());
  EXPECT_EQ(banner()->height(), 0) << "gone at once";
  EXPECT_FALSE(banner()->animating());
  EXPECT_TRUE(QTest::qWaitFor([&] { return first_row_y() == row_y; }, 2000))
      << "the rows move back up by 22 px";
  // Whatever the dismissal may have queued is handled here, and the strip must still stay closed.
  app->drain_ui_commands();
  EXPECT_EQ(banner()->height(), 0);

  // A newer notice shows again.
  post_notice(R"({"id": 8, "message": "새 공지"})");
  EXPECT_EQ(banner()->height(), 22);
  EXPECT_EQ(banner()->text(), QStringLiteral("  새 공지  "));
  EXPECT_EQ(toast->shown().size(), 2u);
}

TEST_F(AppBanner, TheBannerShowsTheMessageOfEachNoticeAsText) {
  open_window();
  struct Case {
    const char* notice;
    bool shown;
    QString text;  // when shown
  };
  const std::vector<Case> cases = {
      {R"({"id": 1, "message": "안내"})", true, QStringLiteral("  안내  ")},
      {R"({"id": 2})", true, QStringLiteral("    ")},
      {R"({"id": 3, "message": null})", true, QStringLiteral("    ")},
      {R"({"id": 4, "message": 42})", true, QStringLiteral("  42  ")},
      {R"({"id": 5, "message": ["a", 1]})", true, QStringLiteral("  [\"a\",1]  ")},
      {R"({"id": 6, "message": ""})", true, QStringLiteral("    ")},
      {R"({})", false, {}},
      {R"(null)", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    // With another notice already showing, the cases that expect no banner prove that it is taken
    // down, and the others that the old text is replaced.
    banner()->show_notice(QStringLiteral("앞의 것"));  // whatever was on show before
    post_notice(c.notice);
    EXPECT_EQ(banner()->shown(), c.shown);
    EXPECT_EQ(banner()->animating(), c.shown);
    if (c.shown) {
      EXPECT_EQ(banner()->text(), c.text);
      EXPECT_EQ(banner()->glyph_rect().right() + 1, banner()->width() - 6) << "glyph present";
    }
  }
}

TEST_F(AppBanner, ANoticeThatCameBeforeTheWindowShowsWhenTheWindowOpens) {
  post_notice(R"({"id": 7, "message": "먼저 온 공지"})");
  ASSERT_EQ(app->price_window(), nullptr);
  EXPECT_TRUE(app->server_notice().has_value());
  open_window();
  EXPECT_EQ(banner()->height(), 22);
  EXPECT_EQ(banner()->text(), QStringLiteral("  먼저 온 공지  "));
  // Had the marquee started before the layout, it would have begun at 200 and stand at 198.
  EXPECT_EQ(banner()->scroll_x(), banner()->width() - 2) << "from the laid-out right edge";
}

TEST_F(AppBanner, AFailingToastLeavesTheBannerAsItWas) {
  open_window();
  post_notice(R"({"id": 1, "message": "첫 공지"})");
  toast->fail = true;
  post_notice(R"({"id": 2, "message": "둘째 공지"})");
  // The notice becomes the current one although its toast fails, while the banner keeps the first
  // text.
  EXPECT_EQ((*app->server_notice())["id"], 2) << "current all the same";
  EXPECT_EQ(banner()->text(), QStringLiteral("  첫 공지  "));
}

TEST_F(AppBanner, ASecondNoticeRestartsAtTheRightEdgeWithTheOneRunningTimer) {
  open_window();
  post_notice(R"({"id": 1, "message": "첫 공지"})");
  const int width = banner()->width();
  ASSERT_TRUE(QTest::qWaitFor([&] { return banner()->scroll_x() <= width - 10; }, 2000));

  QElapsedTimer clock;
  clock.start();
  post_notice(R"({"id": 2, "message": "둘째 공지"})");
  EXPECT_EQ(banner()->text(), QStringLiteral("  둘째 공지  "));
  // A first notice stands at width - 2 because its first step runs at once. Here the timer is
  // already running, so the text waits at the full width for the next tick.
  EXPECT_EQ(banner()->scroll_x(), width) << "restarted at the right edge, no extra step";
  EXPECT_TRUE(banner()->animating());
  // Same speed as before: at most one step per 40 ms has run since (and one step of slack for
  // rounding to milliseconds). A second timer would double the steps; a slow machine only makes
  // fewer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return banner()->scroll_x() <= width - 40; }, 5000));
  const qint64 elapsed = clock.elapsed();
  const int steps = (width - banner()->scroll_x()) / 2;
  // Forty pixels are 20 steps, at least about 800 ms at 40 ms each, and 800 / 40 + 2 = 22 allows
  // them. Two timers would need about 400 ms, where the limit is 12.
  EXPECT_LE(steps, elapsed / NoticeBanner::STEP_MS + 2)
      << steps << " steps in " << elapsed << " ms";
}

}  // namespace
}  // namespace quorvane
