// The Debian package as a user receives it: built by CPack from this build folder, checked with
// lintian, unpacked into a temporary root with dpkg-deb and started from there under Xvfb.
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/program_launch.h"
#include "support/sample_quotes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;
using test::read_file;
using test::read_file_or_empty;
using test::shell_output;
using test::TempDir;

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0')
    throw std::runtime_error(std::string(name) + " is not set");
  return v;
}

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

Outcome run_tool(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                 std::map<std::string, std::string> env = {}) {
  ChildProcess p(std::move(argv), std::move(env));
  Outcome r;
  r.status = p.wait(timeout);
  r.out = p.out();
  r.err = p.err();
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

// The image sizes an .ico file holds, from its directory (a width or height byte of 0 is 256).
std::set<std::string> ico_sizes(const std::string& ico) {
  std::set<std::string> sizes;
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(ico.at(at)); };
  const size_t count = byte(4) | (byte(5) << 8);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * i;
    const unsigned w = byte(entry) == 0 ? 256 : byte(entry);
    const unsigned h = byte(entry + 1) == 0 ? 256 : byte(entry + 1);
    sizes.insert(std::to_string(w) + "x" + std::to_string(h));
  }
  return sizes;
}

// "WxH" of a PNG file, from its IHDR chunk; empty when it is no PNG.
std::string png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0)
    return {};
  const auto be32 = [&](size_t at) {
    unsigned v = 0;
    for (size_t i = 0; i < 4; ++i)
      v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

// The .deb is built once for the suite, into a temporary folder (CPack's staging folder too),
// and unpacked into a temporary root. Tests that change the unpacked files work on a copy.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = std::make_unique<TempDir>();
    Outcome cpack = run_tool(
        {env_path("QUORVANE_CPACK").string(), "--config",
         env_path("QUORVANE_CPACK_CONFIG").string(), "-G", "DEB", "-B", out_->path().string()},
        240s);
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    for (const auto& e : fs::directory_iterator(out_->path())) {
      if (e.path().extension() == ".deb")
        deb_ = e.path();
    }
    ASSERT_FALSE(deb_.empty()) << cpack.out;
    std::cout << "package: " << deb_.filename().string() << ", " << fs::file_size(deb_)
              << " bytes\n";
    root_ = out_->path() / "root";
    Outcome unpack = run_tool({"/usr/bin/dpkg-deb", "-x", deb_.string(), root_.string()}, 60s);
    ASSERT_EQ(unpack.status, 0) << unpack.err;
  }

  static void TearDownTestSuite() { out_.reset(); }

  void SetUp() override {
    if (deb_.empty() || !fs::exists(root_ / "usr"))
      GTEST_SKIP() << "no package was built (see the suite's set-up failure)";
  }

  static std::string control_field(const std::string& field) {
    Outcome r = run_tool({"/usr/bin/dpkg-deb", "-f", deb_.string(), field}, 30s);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static fs::path source_dir() { return env_path("QUORVANE_SOURCE_DIR"); }

  static inline std::unique_ptr<TempDir> out_;
  static inline fs::path deb_;
  static inline fs::path root_;
};

TEST_F(Package, LintianFindsNoErrors) {
  Outcome r = run_tool({"/usr/bin/lintian", deb_.string()}, 240s);
  // Warnings are allowed; shown here so the test log keeps them.
  std::cout << "lintian:\n" << r.out << std::endl;
  ASSERT_TRUE(r.status.has_value()) << "lintian did not finish";
  for (const std::string& l : lines_of(r.out))
    EXPECT_NE(l.rfind("E: ", 0), 0u) << l;
  EXPECT_EQ(*r.status, 0) << r.out << r.err;
}

TEST_F(Package, HoldsTheProgramsResourcesDesktopEntryIconsAndMetainfo) {
  const fs::path usr = root_ / "usr";
  // The two programs in /usr/bin, and nothing else there: the release signing tool stays out.
  std::set<std::string> programs;
  for (const auto& e : fs::directory_iterator(usr / "bin")) {
    programs.insert(e.path().filename().string());
    EXPECT_NE(fs::status(e.path()).permissions() & fs::perms::others_exec, fs::perms::none)
        << e.path();
  }
  EXPECT_EQ(programs, (std::set<std::string>{"quorvane", "quorvane-cli"}));

  // The resources, as in the source tree.
  for (const char* rel :
       {"tray.ico", "icon.ico", "tickers/kr.json", "calendars/krx.json", "calendars/nyse.json"}) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(fs::is_regular_file(usr / "share/quorvane" / rel));
    EXPECT_TRUE(read_file(usr / "share/quorvane" / rel) ==
                read_file(source_dir() / "resources" / rel))
        << "differs from the source tree";
  }

  // The desktop entry.
  const std::string desktop = read_file(usr / "share/applications/quorvane.desktop");
  const auto value = [&](const std::string& key) {
    std::smatch m;
    const std::regex line("(^|\n)" + std::regex_replace(key, std::regex(R"([\[\]])"), R"(\$&)") +
                          "=([^\n]*)");
    return std::regex_search(desktop, m, line) ? m[2].str() : std::string();
  };
  EXPECT_EQ(desktop.rfind("[Desktop Entry]\n", 0), 0u) << desktop;
  EXPECT_EQ(value("Type"), "Application");
  EXPECT_NE(value("Name").find("Quorvane"), std::string::npos) << desktop;
  // A Korean name: Hangul syllables are U+AC00..U+D7A3, lead bytes 0xEA..0xED in UTF-8.
  EXPECT_TRUE(std::regex_search(value("Name[ko]"), std::regex("[\xEA-\xED][\x80-\xBF]{2}")))
      << desktop;
  EXPECT_EQ(value("Exec"), "quorvane");
  EXPECT_EQ(value("Icon"), "quorvane");
  EXPECT_TRUE(std::regex_search(value("Categories"), std::regex("(^|;)Finance;")))
      << value("Categories");

  // The icon theme holds every size of the icon drawing as a PNG of that size, and no other.
  std::set<std::string> theme_sizes;
  for (const auto& e : fs::directory_iterator(usr / "share/icons/hicolor")) {
    const std::string dir = e.path().filename().string();
    theme_sizes.insert(dir);
    EXPECT_EQ(png_size(read_file(e.path() / "apps/quorvane.png")), dir);
  }
  const std::set<std::string> drawn = ico_sizes(read_file(source_dir() / "resources/icon.ico"));
  EXPECT_GE(drawn.size(), 4u);
  EXPECT_EQ(theme_sizes, drawn);

  // The AppStream metainfo: valid, and launching this desktop entry.
  std::vector<fs::path> metainfo;
  for (const auto& e : fs::directory_iterator(usr / "share/metainfo"))
    metainfo.push_back(e.path());
  ASSERT_EQ(metainfo.size(), 1u);
  Outcome v =
      run_tool({"/usr/bin/appstreamcli", "validate", "--no-net", metainfo[0].string()}, 60s);
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  const std::string meta = read_file(metainfo[0]);
  EXPECT_NE(meta.find("<launchable type=\"desktop-id\">quorvane.desktop</launchable>"),
            std::string::npos)
      << meta;
}

TEST_F(Package, DependsOnThePackageOfEveryLinkedLibrary) {
  std::set<std::string> depends;
  const std::string field = control_field("Depends");
  const std::regex package_name(R"((^|, |\| )([a-z0-9][a-z0-9+.-]+))");
  for (std::sregex_iterator it(field.begin(), field.end(), package_name);
       it != std::sregex_iterator(); ++it) {
    depends.insert((*it)[2]);
  }
  // Loaded by Qt at run time, so no NEEDED entry names it.
  EXPECT_TRUE(depends.contains("qt6-qpa-plugins")) << field;

  // Every library the two programs name as NEEDED, at the path where the loader finds it
  // ("libfoo.so.1 => /lib/.../libfoo.so.1 (0x...)"). dpkg knows a file by the path its package
  // ships, which may be the link's target and may lie on either side of the merged /usr.
  std::map<std::string, std::vector<std::string>> needed;  // "program needs soname" -> paths
  for (const char* program : {"quorvane", "quorvane-cli"}) {
    const std::string exe = (root_ / "usr/bin" / program).string();
    std::map<std::string, std::string> found;
    const std::regex ldd_line(R"(^\s*(\S+) => (/\S+) )");
    // The dynamic loader is listed by its path alone ("/lib64/ld-linux-x86-64.so.2 (0x...)");
    // code built position-independent that reaches thread_local data needs it by name.
    const std::regex loader_line(R"(^\s*(/\S+/([^/\s]+)) \()");
    for (const std::string& l : lines_of(shell_output("ldd '" + exe + "'"))) {
      std::smatch m;
      if (std::regex_search(l, m, ldd_line))
        found[m[1]] = m[2];
      else if (std::regex_search(l, m, loader_line))
        found[m[2]] = m[1];
    }
    const std::regex needed_line(R"(\(NEEDED\)\s+Shared library: \[(.+)\])");
    size_t count = 0;
    for (const std::string& l : lines_of(shell_output("readelf -d '" + exe + "'"))) {
      std::smatch m;
      if (!std::regex_search(l, m, needed_line))
        continue;
      ++count;
      ASSERT_TRUE(found.contains(m[1])) << program << " needs " << m[1] << ", not found";
      std::vector<std::string> paths;
      for (const std::string& p : {found[m[1]], fs::canonical(found[m[1]]).string()}) {
        paths.push_back(p);
        paths.push_back(p.starts_with("/usr/") ? p.substr(4) : "/usr" + p);
      }
      needed[std::string(program) + " needs " + m[1].str()] = paths;
    }
    EXPECT_GE(count, 5u) << program;
  }
  // Their packages ("pkg:arch: /path"), asked in one go, and what each package provides: a
  // Depends entry may name a virtual package (libspdlog1.10 provides libspdlog1.10-fmt9).
  std::string query;
  for (const auto& [why, paths] : needed) {
    for (const std::string& p : paths)
      query += " '" + p + "'";
  }
  std::map<std::string, std::string> owner_of;
  const std::regex owner_line(R"(^([^:,]+)(:[a-z0-9]+)?: (/.+)$)");
  for (const std::string& l : lines_of(shell_output("dpkg -S" + query))) {
    std::smatch m;
    if (std::regex_match(l, m, owner_line))
      owner_of[m[3]] = m[1];
  }
  for (const auto& [why, paths] : needed) {
    SCOPED_TRACE(why);
    const auto owned =
        std::ranges::find_if(paths, [&](const std::string& p) { return owner_of.contains(p); });
    ASSERT_NE(owned, paths.end()) << paths[0] << " belongs to no package";
    const std::string path = *owned;
    const std::string owner = owner_of[path];
    std::set<std::string> names = {owner};
    const std::string provides = shell_output("dpkg-query -W -f='${Provides}' '" + owner + "'");
    for (std::sregex_iterator it(provides.begin(), provides.end(), package_name);
         it != std::sregex_iterator(); ++it) {
      names.insert((*it)[2]);
    }
    EXPECT_TRUE(
        std::ranges::any_of(names, [&](const std::string& n) { return depends.contains(n); }))
        << owner << " (" << path << ") missing from Depends: " << field;
  }
}

// The unpacked program against loopback quote sources: it shows its window with its icon and
// names a nameless item from the ticker list, all read from the unpacked /usr/share/quorvane.
// The copy of the ticker list there carries a changed name, so the name proves which list was
// read; then, without the unpacked tray image, start-up fails naming its path inside the root.
TEST_F(Package, UnpackedProgramStartsWithItsOwnIconsAndTickerList) {
  TempDir copy, data;
  const fs::path root = copy.path() / "root";
  fs::copy(root_, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path share = root / "usr/share/quorvane";
  const std::string marked = "삼성전자 (꾸러미 목록)";
  auto list = nlohmann::json::parse(read_file(share / "tickers/kr.json"));
  bool changed = false;
  for (auto& listing : list) {
    if (listing.at("code") == "005930") {
      listing["name"] = marked;
      changed = true;
    }
  }
  ASSERT_TRUE(changed) << "005930 is not in the ticker list";
  test::write_file(share / "tickers/kr.json", list.dump());

  auto items = test::sample_items();
  ASSERT_EQ(items[0].code, "005930");
  items[0].name.clear();
  // Nothing points at the build or source tree; the working folder is the data folder.
  const test::LaunchOptions options{.sample_quotes = true,
                                    .config = test::sample_config(items, 0.8),
                                    .program = root / "usr/bin/quorvane",
                                    .unset = {"QUORVANE_BIN_DIR", "QUORVANE_SOURCE_DIR",
                                              "QUORVANE_CPACK", "QUORVANE_CPACK_CONFIG"},
                                    .cwd = data.path(),
                                    .appdata = data.path()};
  {
    test::ProgramLaunch launch(options);
    const fs::path base = launch.data_dir();
    ChildProcess& app = launch.start();
    const auto context = [&] {
      return launch.context() + "\nwindows:\n" + shell_output("xwininfo -root -tree");
    };
    // The price window: a mapped top-level window titled "Quorvane" carrying an icon.
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
          if (!app.running())
            return true;  // ended early: reported below
          static const std::regex line(R"re(^\s*(0x[0-9a-f]+) "Quorvane": )re");
          for (const std::string& l : lines_of(shell_output("xwininfo -root -children"))) {
            std::smatch m;
            if (std::regex_search(l, m, line) &&
                shell_output("xwininfo -id " + m[1].str()).find("Map State: IsViewable") !=
                    std::string::npos &&
                shell_output("xprop -id " + m[1].str() + " _NET_WM_ICON")
                        .find("_NET_WM_ICON(CARDINAL) =") != std::string::npos) {
              window = m[1];
              return true;
            }
          }
          return false;
        },
        30s))
        << "no mapped window \"Quorvane\" with an icon" << context();
    ASSERT_FALSE(window.empty()) << "ended before it showed its window" << context();
    ASSERT_TRUE(eventually(
        [&] { return read_file_or_empty(base / "config.json").find(marked) != std::string::npos; },
        20s))
        << "the nameless item was not named from the unpacked ticker list\n"
        << read_file_or_empty(base / "config.json") << context();
    EXPECT_EQ(read_file_or_empty(base / "app.log").find("icon load failed"), std::string::npos)
        << context();
    ASSERT_TRUE(app.running()) << context();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0) << context();
  }

  // The command-line tool reads the same list.
  Outcome cli = run_tool({(root / "usr/bin/quorvane-cli").string(), "search", "꾸러미"}, 30s);
  EXPECT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(cli.out, marked + "\t005930\n");

  fs::rename(share / "tray.ico", share / "tray.ico.away");
  {
    auto offscreen = options;
    offscreen.env["QT_QPA_PLATFORM"] = "offscreen";
    offscreen.config.reset();  // the data folder as the first start left it
    test::ProgramLaunch launch(offscreen);
    ChildProcess& app = launch.start();
    const auto status = app.wait(20s);
    ASSERT_TRUE(status.has_value()) << "runs on without its tray image";
    EXPECT_NE(*status, 0);
    EXPECT_NE(app.err().find("no such file: " + (share / "tray.ico").string()), std::string::npos)
        << app.err();
  }
}

}  // namespace
}  // namespace quorvane
