// The real program on a real X display beside a real XEmbed tray host (trayer): what the X
// server sees of its price window, and its tray menu driven by the XTEST mouse and keyboard.
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/program_launch.h"
#include "support/sample_quotes.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

using test::shell_output;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;

using test::top_level_windows;
using test::windows_in;
using test::XWindow;

bool viewable(const std::string& id) {
  return shell_output("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
}

bool override_redirect(const std::string& id) {
  return shell_output("xwininfo -id " + id).find("Override Redirect State: yes") !=
         std::string::npos;
}

// trayer's dock window; empty until it is mapped.
std::string trayer_panel() {
  for (const XWindow& w : top_level_windows()) {
    if (w.name == "panel" && w.wm_class == R"("panel" "trayer")" && viewable(w.id))
      return w.id;
  }
  return {};
}

// The viewable top-level window with this title; empty while there is none.
std::string window_named(const std::string& name) {
  for (const XWindow& w : top_level_windows()) {
    if (w.name == name && viewable(w.id))
      return w.id;
  }
  return {};
}

// Whether the X input focus is on this window: keys typed before it gets there are lost.
bool has_focus(const std::string& id) {
  const std::string focus = shell_output("xdotool getwindowfocus");
  return !focus.empty() && std::stoul(focus) == std::stoul(id, nullptr, 16);
}

std::string window_dump() {
  return "windows:\n" + shell_output("xwininfo -root -tree");
}

class RealDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    trayer_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "trayer", "--edge", "top", "--align", "right",
                                 "--widthtype", "pixel", "--width", "100", "--height", "24",
                                 "--transparent", "false"},
        std::map<std::string, std::string>{});
    // The tray must be there before the program asks for it.
    ASSERT_TRUE(eventually([&] { return !(panel_ = trayer_panel()).empty(); }, 20s))
        << "trayer shows no panel\n"
        << trayer_->err() << window_dump();
    // The pointer rests in a corner, off the price window (hovering makes it opaque) and off
    // the tray.
    shell_output("xdotool mousemove --sync 5 795");
    app_ = &launch_.start();
    ASSERT_TRUE(eventually([&] { return !(icon_ = embedded_icon()).empty(); }, 30s))
        << "the tray icon was not embedded in trayer's panel " << panel_ << context();
    // The tray icon carries the same title; before trayer takes it in, it is a top-level
    // override-redirect window too.
    ASSERT_TRUE(eventually(
        [&] {
          for (const XWindow& w : top_level_windows()) {
            if (w.name == "Quorvane" && w.id != icon_ && viewable(w.id) &&
                !override_redirect(w.id)) {
              price_window_ = w.id;
              return true;
            }
          }
          return false;
        },
        30s))
        << "no mapped top-level window titled \"Quorvane\"" << context();
  }

  void TearDown() override {
    if (app_ && app_->running()) {
      app_->signal(SIGTERM);
      app_->wait(20s);
    }
    trayer_.reset();
  }

  std::string context() const { return launch_.context() + "\n" + window_dump(); }

  // The program's window inside trayer's panel (the tray icon); empty until it is embedded.
  std::string embedded_icon() const {
    for (const XWindow& w : windows_in(shell_output("xwininfo -tree -id " + panel_))) {
      if (w.wm_class == R"("quorvane" "Quorvane")" && viewable(w.id))
        return w.id;
    }
    return {};
  }

  static constexpr double ALPHA = 0.5;
  std::unique_ptr<ChildProcess> trayer_;
  test::ProgramLaunch launch_{
      {.sample_quotes = true, .config = test::sample_config(test::sample_items(), ALPHA)}};
  fs::path base_ = launch_.data_dir();
  std::string panel_;
  ChildProcess* app_ = nullptr;  // in launch_, once started
  std::string icon_;
  std::string price_window_;
};

TEST_F(RealDesktop, PriceWindowIsMappedWithTheIdleOpacity) {
  const auto expected = static_cast<unsigned long>(std::llround(ALPHA * 0xffffffffUL));
  const std::regex opacity(R"(_NET_WM_WINDOW_OPACITY\(CARDINAL\) = (\d+))");
  std::string prop;
  ASSERT_TRUE(eventually(
      [&] {
        prop = shell_output("xprop -id " + price_window_ + " _NET_WM_WINDOW_OPACITY");
        std::smatch m;
        return std::regex_search(prop, m, opacity) && std::stoul(m[1]) == expected;
      },
      10s))
      << "window " << price_window_ << " wants opacity " << expected << ", has: " << prop
      << context();
}

TEST_F(RealDesktop, TrayMenuQuitEndsTheProgram) {
  // The context menu is a new override-redirect top-level window of the program.
  const auto popups = [] {
    std::set<std::string> ids;
    for (const XWindow& w : top_level_windows()) {
      if (w.wm_class == R"("quorvane" "Quorvane")" && override_redirect(w.id) && viewable(w.id))
        ids.insert(w.id);
    }
    return ids;
  };
  const std::set<std::string> before = popups();
  const auto menu_open = [&] {
    return std::ranges::any_of(popups(),
                               [&](const std::string& id) { return !before.contains(id); });
  };
  // Right click in the icon's middle, a moment after the pointer got there: a press that
  // arrives together with the pointer's entry is lost. A menu rebuilt while open closes: click
  // again then, until a menu stays open.
  ASSERT_TRUE(eventually(
      [&] {
        shell_output("xdotool mousemove --window " + icon_ + " 11 11 sleep 0.3 click 3");
        if (!eventually(menu_open, 5s))
          return false;
        std::this_thread::sleep_for(500ms);  // a plain wait: the menu must still be open after it
        return menu_open();
      },
      30s))
      << "no popup menu after right clicks on the tray icon " << icon_ << context();

  // The menu opens with nothing selected: Up selects its last item, "종료".
  shell_output("xdotool key --delay 100 Up Return");
  const auto status = app_->wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running after choosing the menu's last item"
                                  << context();
  EXPECT_EQ(*status, 0) << context();
  const std::string log = test::read_file_or_empty(base_ / "app.log");
  EXPECT_NE(log.find("[INFO] APP: quitting\n"), std::string::npos) << log;
}

TEST_F(RealDesktop, CodeTypedIntoTheSettingsDialogIsWatchedAndFetched) {
  const std::string code = "068270";  // not in the list; the fixture server quotes any KR code
  const fs::path config = base_ / "config.json";

  // A right click on the price window opens the settings window; a click lost with the
  // pointer's arrival is made again (a second one only brings the window forward).
  std::string settings;
  ASSERT_TRUE(eventually(
      [&] {
        shell_output("xdotool mousemove --window " + price_window_ + " 5 5 sleep 0.3 click 3");
        return eventually([&] { return !(settings = window_named("종목 설정")).empty(); }, 5s);
      },
      30s))
      << "no settings window after right clicks on the price window " << price_window_ << context();

  // A click on a row of the list puts the keyboard focus there; six Tabs then pass the
  // opacity slider, the theme, the text size, the mini chart and the autostart box to the first
  // button, "코드로 추가 (KR/US)".
  shell_output("xdotool mousemove --window " + settings + " 270 60");
  ASSERT_TRUE(eventually([&] { return has_focus(settings); }, 10s))
      << "the settings window " << settings << " never got the keyboard focus" << context();
  shell_output("xdotool click 1 sleep 0.3 key --delay 100 Tab Tab Tab Tab Tab Tab space");

  std::string input;
  ASSERT_TRUE(eventually([&] { return !(input = window_named("종목 추가")).empty(); }, 10s))
      << "no code input dialog after pressing the first button" << context();
  shell_output("xdotool mousemove --window " + input + " 20 20");
  ASSERT_TRUE(eventually([&] { return has_focus(input); }, 10s))
      << "the input dialog " << input << " never got the keyboard focus" << context();
  // "type" takes every word after it as text: Return goes in a command of its own.
  shell_output("xdotool type --delay 50 " + code);
  shell_output("xdotool key Return");

  // Saved at the end of the list as a Korean stock.
  nlohmann::json last;
  ASSERT_TRUE(eventually(
      [&] {
        const auto doc = nlohmann::json::parse(test::read_file_or_empty(config), nullptr, false);
        if (doc.is_discarded() || !doc.contains("watchlist") || !doc["watchlist"].is_array() ||
            doc["watchlist"].empty())
          return false;
        last = doc["watchlist"].back();
        return last.value("code", "") == code;
      },
      10s))
      << "config.json does not end with " << code << ":\n"
      << test::read_file_or_empty(config) << context();
  EXPECT_EQ(last.value("market", ""), "KR") << last.dump();
  EXPECT_TRUE(eventually([&] { return window_named("종목 추가").empty(); }, 10s))
      << "the input dialog is still open" << context();

  // The addition starts a full refresh that takes the new item in.
  const std::string fetched = "REFRESH KR " + code + " ";
  EXPECT_TRUE(eventually(
      [&] {
        return test::read_file_or_empty(base_ / "app.log").find(fetched) != std::string::npos;
      },
      20s))
      << "no \"" << fetched << "\" line" << context();
}

}  // namespace
}  // namespace quorvane
