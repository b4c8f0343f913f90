// The real program on a StatusNotifier tray (a fake watcher with a registered host on a private
// session bus): its tray menu as a panel reads it over com.canonical.dbusmenu, held steady while
// quote refreshes go on, and driven by Event calls as a panel sends them on a click.
#include "base/paths.h"
#include "support/fake_notifications.h"
#include "support/fake_tray_watcher.h"
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/program_launch.h"
#include "support/sample_quotes.h"
#include "support/temp_dir.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

using test::shell_output;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::bin_dir;
using test::ChildProcess;
using test::eventually;

const QString ITEM_INTERFACE = QStringLiteral("org.kde.StatusNotifierItem");
const QString MENU_INTERFACE = QStringLiteral("com.canonical.dbusmenu");
const int CALL_TIMEOUT_MS = 5000;

// One entry of the menu's top level as GetLayout gives it.
struct MenuEntry {
  int id = 0;
  QString type;  // "separator", or empty for a plain entry
  QString label;
  bool operator==(const MenuEntry&) const = default;
};

// The top level of the exported menu.
struct MenuLayout {
  uint revision = 0;
  int root_id = 0;
  std::vector<MenuEntry> entries;
  bool operator==(const MenuLayout&) const = default;

  std::optional<int> id_of(const QString& label) const {
    for (const MenuEntry& e : entries) {
      if (e.label == label)
        return e.id;
    }
    return std::nullopt;
  }
};

std::string describe(const MenuLayout& layout) {
  std::ostringstream out;
  out << "revision " << layout.revision << ", root " << layout.root_id << ":";
  for (const MenuEntry& e : layout.entries) {
    out << " [" << e.id << " "
        << (e.type == "separator" ? std::string("----") : e.label.toStdString()) << "]";
  }
  return out.str();
}

// Reads one layout node, (ia{sv}av), keeping the top level's children as entries.
MenuLayout read_layout(uint revision, const QDBusArgument& root) {
  MenuLayout layout;
  layout.revision = revision;
  QVariantMap root_properties;
  root.beginStructure();
  root >> layout.root_id >> root_properties;
  root.beginArray();
  while (!root.atEnd()) {
    QDBusVariant child_variant;
    root >> child_variant;
    const QDBusArgument child = qvariant_cast<QDBusArgument>(child_variant.variant());
    MenuEntry entry;
    QVariantMap properties;
    child.beginStructure();
    child >> entry.id >> properties;
    // Grandchildren are not looked at: the tray menu has no submenu.
    child.beginArray();
    while (!child.atEnd()) {
      QDBusVariant ignored;
      child >> ignored;
    }
    child.endArray();
    child.endStructure();
    entry.type = properties.value(QStringLiteral("type")).toString();
    entry.label = properties.value(QStringLiteral("label")).toString();
    layout.entries.push_back(entry);
  }
  root.endArray();
  root.endStructure();
  return layout;
}

// The program's tray item and its exported menu, as a panel reaches them.
class TrayItem {
 public:
  TrayItem(QString service, QString item_path)
      : bus_(QDBusConnection::sessionBus()),
        service_(std::move(service)),
        item_path_(std::move(item_path)) {}

  const QString& service() const { return service_; }
  const QString& menu_path() const { return menu_path_; }
  const std::string& last_error() const { return last_error_; }

  // Reads the item's Menu property; false (and last_error) when it cannot.
  bool find_menu() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service_, item_path_, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << ITEM_INTERFACE << QStringLiteral("Menu");
    const QDBusMessage reply = call_(get);
    if (reply.type() != QDBusMessage::ReplyMessage)
      return false;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant();
    menu_path_ = qvariant_cast<QDBusObjectPath>(value).path();
    if (menu_path_.isEmpty()) {
      last_error_ = "the Menu property holds no object path";
      return false;
    }
    return true;
  }

  // GetLayout(0, -1, []): the whole menu from its root.
  std::optional<MenuLayout> layout() {
    QDBusMessage get = menu_call_(QStringLiteral("GetLayout"));
    get << 0 << -1 << QStringList();
    const QDBusMessage reply = call_(get);
    if (reply.type() != QDBusMessage::ReplyMessage)
      return std::nullopt;
    if (reply.arguments().size() != 2) {
      last_error_ = "GetLayout answered " + reply.signature().toStdString();
      return std::nullopt;
    }
    return read_layout(reply.arguments()[0].toUInt(),
                       qvariant_cast<QDBusArgument>(reply.arguments()[1]));
  }

  // What a panel sends before it shows the menu (or a submenu).
  bool about_to_show(int id) {
    QDBusMessage m = menu_call_(QStringLiteral("AboutToShow"));
    m << id;
    return call_(m).type() == QDBusMessage::ReplyMessage;
  }

  // What a panel sends when an entry is clicked.
  bool click(int id) {
    QDBusMessage m = menu_call_(QStringLiteral("Event"));
    m << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return call_(m).type() == QDBusMessage::ReplyMessage;
  }

 private:
  QDBusMessage menu_call_(const QString& method) const {
    return QDBusMessage::createMethodCall(service_, menu_path_, MENU_INTERFACE, method);
  }

  QDBusMessage call_(const QDBusMessage& m) {
    QDBusMessage reply = bus_.call(m, QDBus::Block, CALL_TIMEOUT_MS);
    if (reply.type() == QDBusMessage::ErrorMessage) {
      last_error_ =
          (m.member() + ": " + reply.errorName() + ": " + reply.errorMessage()).toStdString();
    }
    return reply;
  }

  QDBusConnection bus_;
  QString service_;
  QString item_path_;
  QString menu_path_;
  std::string last_error_;
};

// True while a mapped window titled "Quorvane" (the price window) is on the display.
bool price_window_viewable() {
  return !shell_output("xdotool search --onlyvisible --name '^Quorvane$'").empty();
}

TEST(TrayMenuOverDBus, StaysOneMenuWhileQuotesRefreshAndItsEntriesWork) {
  // Enough Seoul-hours items that, once the start-up refresh is done and their interval has
  // passed, the scheduler fetches one about every tick, each fetch followed by a menu refresh.
  const std::vector<test::SampleItem> items = test::many_sample_items(15);
  // The watcher must be there before the program builds its tray icon: Qt asks once.
  test::TrayWatcherHost tray;
  test::ProgramLaunch launch({.sample_quotes = true,
                              .config = test::sample_config(items, 0.9),
                              .clock_from = test::TRADING_CLOCK});
  test::FixtureServer& server = launch.quotes();
  const fs::path log_path = launch.log_path();
  ChildProcess& app = launch.start();
  auto context = [&] { return launch.context(); };

  ASSERT_TRUE(eventually([&] { return !tray.watcher().registrations().empty(); }, 30s))
      << "the program registered no StatusNotifierItem" << context();
  const auto registration = tray.watcher().registrations().front();
  std::printf("item registered as \"%s\" by %s\n", qPrintable(registration.argument),
              qPrintable(registration.sender));
  // The argument names either a bus name (the item at /StatusNotifierItem) or an object path on
  // the caller's own connection.
  const bool argument_is_path = registration.argument.startsWith('/');
  TrayItem item(argument_is_path ? registration.sender : registration.argument,
                argument_is_path ? registration.argument : QStringLiteral("/StatusNotifierItem"));
  ASSERT_TRUE(item.find_menu()) << item.last_error() << context();

  struct Expected {
    const char* type;
    const char* label;
  };
  const std::vector<Expected> expected{
      {"", "감추기"}, {"separator", ""}, {"", "업그레이드 확인"}, {"", "설정"}, {"", "종료"}};
  auto matches_expected = [&](const MenuLayout& layout, const char* first_label) {
    if (layout.entries.size() != expected.size())
      return false;
    for (size_t i = 0; i < expected.size(); ++i) {
      const MenuEntry& e = layout.entries[i];
      const char* label = i == 0 ? first_label : expected[i].label;
      if (e.type != QString::fromUtf8(expected[i].type))
        return false;
      if (e.type != "separator" && e.label != QString::fromUtf8(label))
        return false;
    }
    return true;
  };

  std::optional<MenuLayout> first;
  ASSERT_TRUE(eventually(
      [&] { return (first = item.layout()) && matches_expected(*first, "감추기"); }, 10s))
      << "menu at " << item.menu_path().toStdString() << ": "
      << (first ? describe(*first) : item.last_error()) << context();
  EXPECT_EQ(test::read_file_or_empty(log_path).find("no system tray"), std::string::npos)
      << "the program did not see the StatusNotifier tray" << context();

  // Wait for the scheduler's rotation: the start-up refresh asks for every item once, a fetch
  // beyond that is a repeat, and a steady stream of them follows.
  ASSERT_TRUE(eventually([&] { return server.seen().size() > items.size() + 1; }, 60s))
      << "no repeat fetch; requests seen: " << server.seen().size() << context();
  ASSERT_TRUE(eventually(price_window_viewable, 10s)) << "no price window" << context();

  std::printf("menu at %s: %s\n", qPrintable(item.menu_path()), describe(*first).c_str());

  // A panel opens the menu and keeps it open; nothing changes state meanwhile.
  ASSERT_TRUE(item.about_to_show(first->root_id)) << item.last_error();
  std::optional<MenuLayout> before = item.layout();
  ASSERT_TRUE(before) << item.last_error();
  ASSERT_TRUE(matches_expected(*before, "감추기")) << describe(*before);
  // The observation span itself: the menu must hold still through several refreshes. It lasts
  // a few seconds and at least until enough fetches have come and their menu refreshes have
  // had time to run.
  const size_t fetches_before = server.seen().size();
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> enough_at;
  size_t fetches_during = 0;
  std::string changes;  // each layout that differs from the one before it
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    fetches_during = server.seen().size() - fetches_before;
    if (!enough_at && fetches_during >= 4)
      enough_at = now;
    if ((enough_at && now >= std::max(start + 3s, *enough_at + 1s)) || now >= start + 60s)
      break;
    const std::optional<MenuLayout> current = item.layout();
    if (!current) {
      changes += "GetLayout failed: " + item.last_error() + "\n";
      break;
    }
    if (!(*current == *before)) {
      changes += describe(*current) + "\n";
      before = current;
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(enough_at) << "only " << fetches_during << " refreshes in a minute" << context();
  EXPECT_TRUE(changes.empty()) << "the exported menu changed under the open menu during "
                               << fetches_during << " refreshes; first " << describe(*first)
                               << "\nthen:\n"
                               << changes;

  // The first entry hides the price window; its label turns in place.
  const MenuLayout shown = *before;
  ASSERT_TRUE(item.click(shown.entries[0].id)) << item.last_error();
  std::optional<MenuLayout> hidden;
  EXPECT_TRUE(eventually(
      [&] {
        return (hidden = item.layout()) && !hidden->entries.empty() &&
               hidden->entries[0].label == "보이기";
      },
      10s))
      << (hidden ? describe(*hidden) : item.last_error());
  if (hidden) {
    EXPECT_TRUE(matches_expected(*hidden, "보이기")) << describe(*hidden);
    std::vector<int> ids_shown, ids_hidden;
    for (const MenuEntry& e : shown.entries)
      ids_shown.push_back(e.id);
    for (const MenuEntry& e : hidden->entries)
      ids_hidden.push_back(e.id);
    EXPECT_EQ(ids_hidden, ids_shown) << "the entries were replaced, not relabelled";
  }
  EXPECT_TRUE(eventually([] { return !price_window_viewable(); }, 10s))
      << "the price window is still shown";

  // "종료" ends the program, with status 0.
  const std::optional<int> quit_id = shown.id_of(QStringLiteral("종료"));
  ASSERT_TRUE(quit_id);
  ASSERT_TRUE(item.about_to_show(shown.root_id)) << item.last_error();
  // The program may end before it answers; its status tells.
  const bool answered = item.click(*quit_id);
  EXPECT_EQ(app.wait(15s), 0) << (answered ? "" : item.last_error()) << context();
  const std::string log = test::read_file_or_empty(log_path);
  EXPECT_NE(log.find("APP: quitting"), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// The signed program's tray menu asks for an upgrade; the service server offers 9.9.9 and serves a
// newer build signed with the same key. Answered yes, the program downloads it, verifies it, starts
// the swap and ends; the swap moves the new file over the program and starts it.
TEST(TrayMenuOverDBus, AnAcceptedUpgradeSwapsInTheSignedNewProgramAndStartsIt) {
  test::TempDir install;
  const fs::path exe = install.path() / "quorvane";
  test::TrayWatcherHost tray;
  test::ProgramLaunch launch({.service = test::Endpoint::https, .program = exe});
  const fs::path key = launch.appdata() / "release.key";
  fs::copy_file(bin_dir() / "quorvane", exe);
  fs::copy_file(bin_dir() / "tray.ico", install.path() / "tray.ico");
  fs::copy_file(bin_dir() / "icon.ico", install.path() / "icon.ico");
  fs::create_directories(install.path() / "tickers");
  fs::copy_file(bin_dir() / "tickers" / "kr.json", install.path() / "tickers" / "kr.json");
  const std::string sign = (bin_dir() / "quorvane-sign").string();
  ASSERT_EQ(std::system((sign + " keygen '" + key.string() + "'").c_str()), 0);
  // The running program is this release; the newer build is the same program with bytes of its
  // own before the signature, signed as the release the server announces.
  const auto sign_release = [&](const fs::path& file, const std::string& version) {
    return std::system((sign + " sign '" + file.string() + "' '" + key.string() +
                        "' --product quorvane --version " + version)
                           .c_str());
  };
  ASSERT_EQ(sign_release(exe, APP_VERSION), 0);
  const fs::path newer = launch.appdata() / "newer";
  test::write_file(newer, test::read_file(bin_dir() / "quorvane") + "\nquorvane 9.9.9\n");
  ASSERT_EQ(sign_release(newer, "9.9.9"), 0);
  const std::string newer_bytes = test::read_file(newer);

  launch.service().serve("/version", R"({"version": "9.9.9"})", 200, "application/json");
  launch.service().serve("/downloads/Quorvane.exe", newer_bytes, 200, "application/octet-stream");
  const fs::path log_path = launch.log_path();

  ChildProcess& app = launch.start();
  auto context = [&] { return launch.context(); };
  auto item_of = [&](size_t i) {
    const auto r = tray.watcher().registrations().at(i);
    const bool is_path = r.argument.startsWith('/');
    return std::make_unique<TrayItem>(is_path ? r.sender : r.argument,
                                      is_path ? r.argument : QStringLiteral("/StatusNotifierItem"));
  };
  ASSERT_TRUE(eventually([&] { return !tray.watcher().registrations().empty(); }, 30s))
      << "the program registered no StatusNotifierItem" << context();
  auto item = item_of(0);
  ASSERT_TRUE(item->find_menu()) << item->last_error() << context();
  std::optional<MenuLayout> menu;
  std::optional<int> upgrade_id;
  ASSERT_TRUE(eventually(
      [&] {
        return (menu = item->layout()) &&
               (upgrade_id = menu->id_of(QStringLiteral("업그레이드 확인")));
      },
      10s))
      << item->last_error() << context();
  ASSERT_TRUE(item->about_to_show(menu->root_id)) << item->last_error();
  ASSERT_TRUE(item->click(*upgrade_id)) << item->last_error();

  // The question box: the pointer on it gives it the keyboard; Return takes the default, yes.
  std::string box;
  ASSERT_TRUE(eventually(
      [&] {
        box = shell_output("xdotool search --onlyvisible --name '^업그레이드$' | head -1");
        return !box.empty();
      },
      20s))
      << "no question box" << context();
  while (!box.empty() && (box.back() == '\n' || box.back() == ' '))
    box.pop_back();
  shell_output("xdotool mousemove --window " + box + " 20 20 sleep 0.3 click 1 key Return");

  EXPECT_EQ(app.wait(30s), 0) << context();
  EXPECT_NE(test::read_file_or_empty(log_path).find(
                "[INFO] 업그레이드: PowerShell 교체 스크립트 실행, 앱 종료"),
            std::string::npos)
      << context();
  // The program ended from the update's worker thread, once its UI thread had taken the tray
  // icon away: on Windows an icon left behind stays in the tray.
  const std::string first_log = test::read_file_or_empty(log_path);
  const size_t swap_line = first_log.find("업그레이드: PowerShell 교체 스크립트 실행, 앱 종료");
  EXPECT_NE(first_log.find("[INFO] APP: tray icon removed", swap_line), std::string::npos)
      << context();
  // The swap waits 3 s, moves the new file over the program and starts it.
  EXPECT_TRUE(eventually([&] { return test::read_file_or_empty(exe) == newer_bytes; }, 20s))
      << "the program file was not replaced" << context();
  EXPECT_FALSE(fs::exists(install.path() / "quorvane.new"));
  ASSERT_TRUE(eventually([&] { return tray.watcher().registrations().size() >= 2; }, 30s))
      << "the new program did not start" << context();

  // The new program ends through its own menu.
  auto second = item_of(tray.watcher().registrations().size() - 1);
  ASSERT_TRUE(second->find_menu()) << second->last_error();
  std::optional<int> quit_id;
  ASSERT_TRUE(eventually(
      [&] { return (menu = second->layout()) && (quit_id = menu->id_of(QStringLiteral("종료"))); },
      10s))
      << second->last_error();
  ASSERT_TRUE(second->about_to_show(menu->root_id));
  second->click(*quit_id);
  EXPECT_TRUE(eventually(
      [&] {
        const std::string log = test::read_file_or_empty(log_path);
        const size_t first = log.find("APP: quitting");
        return first != std::string::npos &&
               log.find("APP: quitting", first + 1) != std::string::npos;
      },
      15s))
      << context();
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  return quorvane::test::run_tests_on_private_bus(argc, argv);
}
