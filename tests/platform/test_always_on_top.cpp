// Keeping a window on top on X11, watched from a second X connection as a window manager would
// see it.
#include "gui/platform/always_on_top.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {
namespace {

// xcb hands out replies as malloc'ed blocks that the caller must release with free, not delete.
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// Reads window properties and root window messages over its own connection, so its answers come
// from the X server and not from Qt's idea of the window.
class Observer {
 public:
  Observer() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // A client message sent to the root window with this mask reaches each client that selected
    // it. Substructure redirect is no substitute, since only one client at a time, normally the
    // window manager, may hold it.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    // The server handles one connection's requests in order, so once these replies are back the
    // event mask above is in force.
    state_ = atom("_NET_WM_STATE");
    above_ = atom("_NET_WM_STATE_ABOVE");
  }
  ~Observer() { xcb_disconnect(c_); }

  xcb_atom_t atom(const char* name) {
    XcbReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr),
        &std::free);
    return r ? r->atom : 0;
  }
  std::vector<xcb_atom_t> states(xcb_window_t w) {
    XcbReply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, state_, XCB_ATOM_ATOM, 0, 64),
                               nullptr),
        &std::free);
    // A window without the property gives format 0, which counts as no states.
    if (!r || r->format != 32)
      return {};
    const auto* d = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes: 8 bytes make two atoms.
    return {d, d + xcb_get_property_value_length(r.get()) / 4};
  }
  // The next _NET_WM_STATE request sent to the root window for `w`: (action, first atom).
  std::optional<std::pair<uint32_t, xcb_atom_t>> next_request(xcb_window_t w) {
    std::optional<std::pair<uint32_t, xcb_atom_t>> found;
    auto arrived = [&] {
      // Events that don't match are dropped. The loop stops at the first match, so a later request
      // stays queued for the next call.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> hold(ev, &std::free);
        // The top bit marks an event made by SendEvent: such a client message arrives as 161 (128
        // + 33), and the mask gives back 33.
        if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
          continue;
        const auto* cm = reinterpret_cast<const xcb_client_message_event_t*>(ev);
        if (cm->window == w && cm->type == state_) {
          found = std::make_pair(cm->data.data32[0], xcb_atom_t(cm->data.data32[1]));
          return true;
        }
      }
      return false;
    };
    // qWaitFor runs the program's events between the looks.
    if (!QTest::qWaitFor(arrived, 2000))
      return std::nullopt;
    return found;
  }
  xcb_atom_t above() const { return above_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t state_ = 0, above_ = 0;
};

TEST(AlwaysOnTop, HiddenWindowCarriesTheStateAndAShownOneAsksTheWindowManager) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Observer wm;
  QWidget w;
  w.resize(200, 100);
  // winId() creates the native window although the widget is still hidden.
  const auto id = static_cast<xcb_window_t>(w.winId());
  auto has_above = [&] {
    auto s = wm.states(id);
    return std::find(s.begin(), s.end(), wm.above()) != s.end();
  };

  // The two connections are not ordered against each other: wait for the server to get there.
  ASSERT_TRUE(platform::set_always_on_top(&w, true));
  EXPECT_TRUE(QTest::qWaitFor([&] { return has_above(); }, 2000));
  ASSERT_TRUE(platform::set_always_on_top(&w, false));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !has_above(); }, 2000));

  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_TRUE(platform::set_always_on_top(&w, true));
  // Action 1 adds the state and 0 removes it.
  EXPECT_EQ(wm.next_request(id), std::make_pair(uint32_t{1}, wm.above()));
  ASSERT_TRUE(platform::set_always_on_top(&w, false));
  EXPECT_EQ(wm.next_request(id), std::make_pair(uint32_t{0}, wm.above()));
  // Nothing re-created the native window or took it off the screen.
  EXPECT_EQ(static_cast<xcb_window_t>(w.winId()), id);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(platform::set_always_on_top(nullptr, true));
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so this must come first.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication qt(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
