/*
 * Keeps a window above the others on X11 through the EWMH state _NET_WM_STATE_ABOVE. A hidden
 * window gets the state written into its own property, while a visible one has a client message
 * sent to the root window. Both routes use the same two atoms and end in one flush. False means
 * nothing was sent; true means the request went out, not that the window manager obeyed it.
 */
#include "gui/platform/always_on_top.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace quorvane::platform {

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  // The 0 lets the server create an atom it does not know yet, so XCB_ATOM_NONE comes back only
  // when the request itself fails.
  const auto cookie =
      xcb_intern_atom(c, 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t root_of(xcb_connection_t* c, xcb_window_t w) {
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
  return reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
}

// A withdrawn window carries its wanted states in _NET_WM_STATE itself; the window manager
// reads them when it maps the window.
void edit_state_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t state, xcb_atom_t above,
                         bool on) {
  std::vector<xcb_atom_t> atoms;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 1024), nullptr),
      &std::free);
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 12 bytes are 3 atoms.
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < n; ++i) {
      // Other states are kept; this one is left out here and added once below, so repeated calls
      // make no duplicates.
      if (data[i] != above)
        atoms.push_back(data[i]);
    }
  }
  if (on)
    atoms.push_back(above);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(atoms.size()), atoms.data());
}

}  // namespace

bool set_always_on_top(QWidget* window, bool on) {
  if (window == nullptr)
    return false;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr)
    return false;
  xcb_connection_t* c = x11->connection();
  const auto w = static_cast<xcb_window_t>(window->window()->winId());
  if (c == nullptr || w == XCB_WINDOW_NONE)
    return false;
  static const xcb_atom_t state = intern(c, "_NET_WM_STATE");
  static const xcb_atom_t above = intern(c, "_NET_WM_STATE_ABOVE");
  if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE)
    return false;
  if (!window->window()->isVisible()) {
    edit_state_property(c, w, state, above, on);
  } else {
    // A mapped window asks the window manager (EWMH): 1 adds, 0 removes; source 1 = application.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = state;
    ev.data.data32[0] = on ? 1 : 0;
    ev.data.data32[1] = above;
    ev.data.data32[2] = 0;
    ev.data.data32[3] = 1;
    const xcb_window_t root = root_of(c, w);
    if (root == XCB_WINDOW_NONE)
      return false;
    // Window managers select these two event masks on the root window, which is how the message
    // reaches them.
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  }
  // xcb buffers requests, so without the flush the change could wait for some later traffic.
  xcb_flush(c);
  return true;
}

}  // namespace quorvane::platform
