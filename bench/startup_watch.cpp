// Start-up as the X server sees it: starts a program and tells, in milliseconds from the
// exec, when its window named TITLE was mapped and, with --coloured N, when that window first
// showed N pixels of a price's colour (a rising red or a falling blue): the first painted prices.
//   quorvane_bench_startup_watch [--coloured N] TITLE PROGRAM [ARG...]
// Prints one JSON object; the program is ended with SIGTERM afterwards.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
      xcb_get_property_reply(c, cookie, nullptr), &free);
  if (!reply)
    return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

// The window's title: its UTF-8 _NET_WM_NAME, which some programs set alone, else WM_NAME.
std::string window_name(xcb_connection_t* c, xcb_window_t w) {
  static const char kNetName[] = "_NET_WM_NAME";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kNetName - 1, kNetName), nullptr),
      &free);
  if (atom) {
    std::string name = text_property(c, w, atom->atom);
    if (!name.empty())
      return name;
  }
  return text_property(c, w, XCB_ATOM_WM_NAME);
}

// Pixels of the rising red (#c00000) or the falling blue (#0040c0), give or take the edges of
// anti-aliased glyphs.
long coloured_pixels(xcb_connection_t* c, xcb_window_t w) {
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geo(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &free);
  if (!geo)
    return -1;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> image(
      xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, geo->width, geo->height, ~0u),
          nullptr),
      &free);
  if (!image || image->depth != 24)
    return -1;
  const uint8_t* p = xcb_get_image_data(image.get());
  const int n = xcb_get_image_data_length(image.get()) / 4;
  long count = 0;
  for (int i = 0; i < n; ++i, p += 4) {
    const int b = p[0], g = p[1], r = p[2];
    const bool red = r >= 150 && g <= 50 && b <= 50;
    const bool blue = b >= 150 && r <= 50 && g >= 30 && g <= 100;
    count += red || blue ? 1 : 0;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  long coloured = 0;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--coloured") == 0) {
    coloured = std::strtol(argv[arg + 1], nullptr, 10);
    arg += 2;
  }
  if (argc - arg < 2) {
    std::fprintf(stderr, "usage: %s [--coloured N] TITLE PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const std::string title = argv[arg];
  char** program = argv + arg + 1;

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "startup_watch: no X display\n");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  const Clock::time_point t0 = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execv(program[0], program);
    _exit(127);
  }

  std::optional<double> mapped, painted;
  xcb_window_t window = 0;
  // Top-level windows mapped so far, with when: some programs name a window only after mapping
  // it, so a window's name is read again until it is TITLE.
  std::vector<std::pair<xcb_window_t, double>> maps;
  const double give_up_ms = 20'000;
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  while (ms_since(t0) < give_up_ms && !(mapped && (coloured == 0 || painted))) {
    if (mapped) {
      // The window is there: look at its pixels every 10 ms.
      if (coloured_pixels(c, window) >= coloured)
        painted = ms_since(t0);
      else
        usleep(10'000);
      continue;
    }
    poll(&fd, 1, 50);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
        maps.emplace_back(m->window, ms_since(t0));
      }
      free(e);
    }
    for (const auto& [w, at] : maps) {
      if (window_name(c, w) == title) {
        mapped = at;
        window = w;
        break;
      }
    }
    if (xcb_connection_has_error(c))
      break;
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "startup_watch: %s ended before its window was mapped\n", program[0]);
      return 1;
    }
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  xcb_disconnect(c);
  if (!mapped || (coloured > 0 && !painted)) {
    std::fprintf(stderr, "startup_watch: no window \"%s\"%s within %.0f ms\n", title.c_str(),
                 mapped ? " with prices" : "", give_up_ms);
    return 1;
  }
  std::printf("{\"mapped_ms\": %.1f", *mapped);
  if (painted)
    std::printf(", \"prices_ms\": %.1f", *painted);
  std::printf("}\n");
  return 0;
}
