// The XDG autostart entry against a temporary configuration folder, read back as a desktop entry
// and started by the desktop's own launcher.
#include "platform/autostart.h"
#include "platform/env.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets or unsets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Only the pointer is kept, so the name must outlive the object; string literals do. old_ stays
  // empty when the variable was not set, which lets the destructor tell "unset" from "set to an
  // empty string".
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name))
      old_ = v;
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  // A copy would put the old value back a second time, perhaps after another test had set the
  // variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
  void unset() { unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The keys of a desktop entry file, values as written (string escapes not undone). Fails the test
// when the text is not one "[Desktop Entry]" group of "Key=value" lines.
std::map<std::string, std::string> parse_entry(const std::string& text) {
  std::map<std::string, std::string> keys;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
  size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // The first '=' splits the line, so a value may hold more of them: "Exec=/a=b" gives the key
    // "Exec" and the value "/a=b". Blank lines, comments without '=' and a second group header
    // have no key and fail the test.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      ADD_FAILURE() << "not a key line: " << line;
      continue;
    }
    const std::string key = line.substr(0, eq);
    EXPECT_EQ(
        key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-"),
        std::string::npos)
        << line;
    // A repeated key fails the test but does not stop the parsing; the later value is the one
    // kept.
    EXPECT_FALSE(keys.contains(key)) << "key twice: " << key;
    keys[key] = line.substr(eq + 1);
  }
  return keys;
}

// Looks through PATH in order and returns the first entry the user may execute, or nothing.
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  // With "<=" an empty last element is looked at too: for "/bin:" the second round starts at 5,
  // the size. An empty element gives the bare name, which means the working folder. After the last
  // element `at` is size + 1 and the loop ends.
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos)
      end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    at = end + 1;
  }
  return std::nullopt;
}

class AutostartTest : public ::testing::Test {
 protected:
  // The member initialisers have saved the old values by the time this body runs. The "config"
  // folder itself is not created here, so a test starts without it.
  AutostartTest() { xdg_.set((tmp_.path() / "config").string()); }

  fs::path entry() const { return tmp_.path() / "config" / "autostart" / "Quorvane.desktop"; }

  // Members are destroyed in reverse order: the environment is put back first, then the temporary
  // folder goes, so the variables don't outlast the folder they name.
  test::TempDir tmp_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME"};
  ScopedEnv home_{"HOME"};
};

TEST_F(AutostartTest, AnyEntryTicksTheBoxTickingWritesOursClearingRemovesIt) {
  auto autostart = platform::make_autostart("/opt/quorvane/quorvane");
  EXPECT_FALSE(autostart->is_enabled());

  fs::create_directories(entry().parent_path());
  // Another program's command under our file name still counts as enabled; ticking the box then
  // has to replace it, although it was already on.
  test::write_file(entry(), "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
  EXPECT_TRUE(autostart->is_enabled());

  autostart->set_enabled(true);
  EXPECT_TRUE(autostart->is_enabled());
  auto keys = parse_entry(test::read_file(entry()));
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Quorvane");
  EXPECT_EQ(keys["Exec"], "/opt/quorvane/quorvane");
  // Nothing beside the entry: the temporary file went into place.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(entry().parent_path()))
    files.push_back(e.path());
  EXPECT_EQ(files, std::vector<fs::path>{entry()});

  autostart->set_enabled(false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_NO_THROW(autostart->set_enabled(false));
  // Removing a folder that still holds files throws, so this also shows that clearing left nothing
  // behind.
  EXPECT_NO_THROW(fs::remove(entry().parent_path()));
  EXPECT_NO_THROW(autostart->set_enabled(false));  // no folder either
}

TEST_F(AutostartTest, ExecQuotesTheProgramPath) {
  struct Case {
    std::string program;
    std::string exec;
  };
  // Two layers of escaping meet here. Inside double quotes, Exec puts a backslash before a quote,
  // backtick, dollar sign or backslash; the entry's string rules then double each backslash. So
  // `$` becomes `\\$`, and one backslash becomes two and then four. A line break or tab is only
  // written as `\n` or `\t`. '%' is doubled but needs no quotes by itself, while an apostrophe
  // needs quotes but no backslash.
  const std::vector<Case> cases = {
      {"/opt/quorvane/quorvane", "/opt/quorvane/quorvane"},
      {"/opt/my apps/quorvane", R"("/opt/my apps/quorvane")"},
      {R"(/opt/a"b/quorvane)", R"("/opt/a\\"b/quorvane")"},
      {"/opt/$HOME/quorvane", R"("/opt/\\$HOME/quorvane")"},
      {"/opt/a`b/quorvane", R"("/opt/a\\`b/quorvane")"},
      {R"(/opt/back\slash/quorvane)", R"("/opt/back\\\\slash/quorvane")"},
      {"/opt/100%/quorvane", "/opt/100%%/quorvane"},
      {"/opt/100% sure/quorvane", R"("/opt/100%% sure/quorvane")"},
      {"/opt/it's/quorvane", R"("/opt/it's/quorvane")"},
      {"/opt/new\nline/quorvane", R"("/opt/new\nline/quorvane")"},
      {"/opt/tab\there/quorvane", R"("/opt/tab\there/quorvane")"},
      {"/opt/주식/quorvane", "/opt/주식/quorvane"},
  };
  for (const Case& c : cases) {
    platform::make_autostart(c.program)->set_enabled(true);
    auto keys = parse_entry(test::read_file(entry()));
    EXPECT_EQ(keys["Exec"], c.exec) << c.program;
  }

  // A relative path is made full against the working folder.
  platform::make_autostart("bin/quorvane")->set_enabled(true);
  EXPECT_EQ(parse_entry(test::read_file(entry()))["Exec"],
            (fs::current_path() / "bin/quorvane").string());
}

// The desktop's launcher reads the entry and starts the program at an awkward path. '%' is left
// out: that launcher looks the program up before it turns "%%" back into '%'.
TEST_F(AutostartTest, TheDesktopLauncherStartsTheProgram) {
  const auto gio = find_program("gio");
  if (!gio)
    GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  const std::vector<std::string> folders = {
      "plain",
      "with space",
      R"(quote"d)",
      "dollar$HOME",
      "back`tick`",
      R"(back\slash)",
      "it's; a & b | (c) <d> *?#~",
      "new\nline",
      "주식 프로그램",
  };
  const fs::path marker = tmp_.path() / "started";
  for (const std::string& folder : folders) {
    const fs::path program = tmp_.path() / folder / "quorvane";
    fs::create_directories(program.parent_path());
    // The script writes the path it was started by, without a line break, so the marker can be
    // compared with the program path exactly.
    test::write_file(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    // Without this, a failed start would report the previous folder's program as the one started.
    fs::remove(marker);

    platform::make_autostart(program)->set_enabled(true);
    test::ChildProcess launch({gio->string(), "launch", entry().string()}, {},
                              {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
    EXPECT_EQ(launch.wait(10s), 0) << folder << ": " << launch.err();
    // The launcher may exit before the script has written its marker, so the file is polled.
    EXPECT_TRUE(
        test::eventually([&] { return test::read_file_or_empty(marker) == program.string(); }, 10s))
        << folder << ": started " << test::read_file_or_empty(marker);
  }
}

TEST_F(AutostartTest, TheEntryLivesUnderXdgConfigHomeOrHomeConfig) {
  const fs::path home = tmp_.path() / "home";
  home_.set(home.string());
  struct Case {
    const char* what;
    // No value means the variable is unset, which is a separate case from an empty string.
    std::optional<std::string> xdg;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {"set", (tmp_.path() / "xdg").string(), tmp_.path() / "xdg"},
      {"unset", std::nullopt, home / ".config"},
      {"empty", "", home / ".config"},
      {"relative, so invalid", "relative/config", home / ".config"},
  };
  for (const Case& c : cases) {
    if (c.xdg)
      xdg_.set(*c.xdg);
    else
      xdg_.unset();
    const fs::path at = c.folder / "autostart" / "Quorvane.desktop";
    // Made anew after the variables are set, so the case holds whether the folder is worked out on
    // construction or on use.
    auto autostart = platform::make_autostart("/opt/quorvane/quorvane");
    autostart->set_enabled(true);
    EXPECT_TRUE(fs::exists(at)) << c.what;
    EXPECT_TRUE(autostart->is_enabled()) << c.what;
    // The last three cases share one folder. Removing the entry each time keeps a leftover from
    // passing for the next case's file.
    autostart->set_enabled(false);
    EXPECT_FALSE(fs::exists(at)) << c.what;
  }
}

TEST_F(AutostartTest, AFileInPlaceOfTheFolderMeansNoEntryAndTickingThrows) {
  // A regular file takes the place of the "autostart" folder, so no entry can exist below it and
  // none can be created.
  const fs::path blocker = entry().parent_path();
  fs::create_directories(blocker.parent_path());
  test::write_file(blocker, "not a folder");
  auto autostart = platform::make_autostart("/opt/quorvane/quorvane");

  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_NO_THROW(autostart->set_enabled(false));
  try {
    autostart->set_enabled(true);
    // Reached only when nothing was thrown. An exception not derived from std::runtime_error
    // passes the handler by and fails the test as uncaught.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(blocker.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::read_file(blocker), "not a folder");
}

TEST_F(AutostartTest, TheRunningProgramsEntryNamesItsExecutable) {
  const fs::path self = platform::executable_path();
  EXPECT_TRUE(self.is_absolute());
  // Compares the files themselves and not the spelling of their paths.
  EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));

  platform::set_autostart(true);
  EXPECT_TRUE(platform::autostart_enabled());
  const std::string written = test::read_file(entry());
  // Only the file name is looked for, since the folders may appear quoted or escaped in Exec. The
  // full path is covered below: an entry made explicitly for `self` must match this one byte for
  // byte.
  EXPECT_NE(parse_entry(written)["Exec"].find(self.filename().string()), std::string::npos);
  platform::make_autostart(self)->set_enabled(true);
  EXPECT_EQ(test::read_file(entry()), written);

  platform::set_autostart(false);
  EXPECT_FALSE(platform::autostart_enabled());
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace quorvane
