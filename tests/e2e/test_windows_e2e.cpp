// The Windows build as a user meets it: the real installer puts the real, signed Quorvane.exe
// into a Wine prefix whose profile folder is "C:\users\홍 길동" (Hangul and a space), and the
// program runs there on Xvfb beside an XEmbed tray host (trayer), against loopback quote servers
// (HTTPS through Schannel, trusting the test CA through QUORVANE_CA_FILE, and HTTP) and a
// loopback service server.
//
// A prefix takes long to make and much disk: one serves the whole program. The tests run in
// the order they are written and each starts from the installation the one before it left.
//
// Wine's Schannel accepts a certificate it cannot trust, for any host, and Wine's
// WinVerifyTrust neither checks revocation nor refuses an untrusted root: HTTPS here shows that
// HTTPS works, and the update's refusals here are those that need neither (another root,
// another version).
#include "platform/launcher.h"
#include "support/fixture_pages.h"
#include "support/fixture_server.h"
#include "support/process.h"
#include "support/program_launch.h"
#include "support/sample_quotes.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;
using test::FixtureServer;
using test::read_file_or_empty;
using test::shell_output;

const std::string USER_NAME = "홍 길동";
const std::string RUN_KEY = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
const std::string UNINSTALL_KEY =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane)";

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// A command's output and status; the command is given to sh.
struct Ran {
  int status = -1;
  std::string output;
};
Ran run_shell(const std::string& command) {
  Ran r;
  FILE* f = popen((command + " 2>&1").c_str(), "r");
  if (f == nullptr)
    return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
    r.output.append(buf, n);
  const int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  return r;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_bytes(const fs::path& p) {
  return read_file_or_empty(p);
}

// The version resource's texts FileVersion and ProductVersion, and its fixed version numbers,
// rewritten from `from` to `to` (both x.y.z, the same length): the same program as another
// release. A signature the file had no longer fits; it is signed again afterwards.
std::string with_version(std::string exe, const std::string& from, const std::string& to) {
  const auto wide = [](const std::string& s) {
    std::string w;
    for (char c : s) {
      w += c;
      w += '\0';
    }
    return w;
  };
  int rewritten = 0;
  for (const char* key : {"FileVersion", "ProductVersion"}) {
    const std::string entry = wide(key) + std::string(2, '\0');
    for (size_t at = exe.find(entry); at != std::string::npos; at = exe.find(entry, at + 1)) {
      // The value follows the key's terminator, aligned to 4 bytes.
      size_t value = at + entry.size();
      while (value % 4 != 0 && exe[value] == '\0')
        ++value;
      if (exe.compare(value, wide(from).size(), wide(from)) == 0) {
        exe.replace(value, wide(to).size(), wide(to));
        ++rewritten;
      }
    }
  }
  EXPECT_EQ(rewritten, 2) << "FileVersion and ProductVersion " << from;
  // VS_FIXEDFILEINFO: the signature 0xFEEF04BD, the structure's version, then the file's and
  // the product's version as (major << 16 | minor, patch << 16 | build).
  const std::string signature("\xBD\x04\xEF\xFE", 4);
  int a, b, c, x, y, z;
  EXPECT_EQ(std::sscanf(from.c_str(), "%d.%d.%d", &a, &b, &c), 3);
  EXPECT_EQ(std::sscanf(to.c_str(), "%d.%d.%d", &x, &y, &z), 3);
  const auto word = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const size_t fixed = exe.find(signature);
  EXPECT_NE(fixed, std::string::npos) << "no fixed version information";
  if (fixed != std::string::npos) {
    for (size_t field : {fixed + 8, fixed + 16}) {
      EXPECT_EQ(exe.substr(field, 8), word((a << 16) | b) + word(c << 16));
      exe.replace(field, 8, word((x << 16) | y) + word(z << 16));
    }
  }
  return exe;
}

using test::top_level_windows;
using test::windows_in;
using test::XWindow;

std::string window_info(const std::string& id) {
  return shell_output("xwininfo -id " + id);
}

int height_of(const std::string& id) {
  std::smatch m;
  const std::string info = window_info(id);
  return std::regex_search(info, m, std::regex(R"(Height: (\d+))")) ? std::stoi(m[1]) : 0;
}

bool viewable(const std::string& id) {
  return window_info(id).find("Map State: IsViewable") != std::string::npos;
}

bool override_redirect(const std::string& id) {
  return window_info(id).find("Override Redirect State: yes") != std::string::npos;
}

std::string window_named(const std::string& name) {
  for (const XWindow& w : top_level_windows()) {
    if (w.name == name && viewable(w.id) && !override_redirect(w.id))
      return w.id;
  }
  return {};
}

// The viewable override-redirect windows (menus, tooltips, balloons).
std::set<std::string> popups() {
  std::set<std::string> ids;
  for (const XWindow& w : top_level_windows()) {
    if (override_redirect(w.id) && viewable(w.id))
      ids.insert(w.id);
  }
  return ids;
}

// An RGB picture of a window, as the X server holds it.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::array<int, 3>> pixels;
  const std::array<int, 3>& at(int x, int y) const { return pixels[y * width + x]; }
};

std::optional<Picture> capture(const std::string& window, const fs::path& png) {
  if (run_shell("import -window " + window + " " + quoted(png.string())).status != 0)
    return std::nullopt;
  const Ran ppm = run_shell("convert " + quoted(png.string()) + " -depth 8 ppm:-");
  std::istringstream in(ppm.output);
  std::string magic;
  int max = 0;
  Picture p;
  if (!(in >> magic >> p.width >> p.height >> max) || magic != "P6" || max != 255)
    return std::nullopt;
  in.get();
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  for (auto& px : p.pixels) {
    for (int& c : px)
      c = static_cast<unsigned char>(in.get());
  }
  if (!in)
    return std::nullopt;
  return p;
}

bool near(const std::array<int, 3>& px, const std::array<int, 3>& colour, int tolerance = 40) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(px[i] - colour[i]) > tolerance)
      return false;
  }
  return true;
}

// The first pixel row of the window's white client area, below the caption and the frame
// (whose light edge is a white row of its own): the first of four white rows.
int client_top(const Picture& p) {
  const auto white = [&](int y) {
    int n = 0;
    for (int x = 0; x < p.width; ++x)
      n += near(p.at(x, y), {255, 255, 255}, 8) ? 1 : 0;
    return n > p.width * 9 / 10;
  };
  for (int y = 0; y + 3 < p.height; ++y) {
    if (white(y) && white(y + 1) && white(y + 2) && white(y + 3))
      return y;
  }
  return p.height;
}

// Which pixel rows of the picture, from `top` down, hold pixels of `colour`.
std::vector<int> rows_with(const Picture& p, const std::array<int, 3>& colour, int top) {
  std::vector<int> rows;
  for (int y = top; y < p.height; ++y) {
    int n = 0;
    for (int x = 0; x < p.width; ++x)
      n += near(p.at(x, y), colour) ? 1 : 0;
    if (n >= 2)
      rows.push_back(y);
  }
  return rows;
}

// A Korean stock page with a price that the test can move.
class MovableQuotes {
 public:
  void set(const std::string& code, std::string price, std::string prev_close) {
    std::lock_guard lk(mu_);
    quotes_[code] = {std::move(price), std::move(prev_close)};
  }
  void serve(FixtureServer& server) {
    server.on("/item/sise.naver", [this](const httplib::Request& req, httplib::Response& res) {
      test::StockPage page;
      page.meta_charset = "utf-8";
      {
        std::lock_guard lk(mu_);
        auto it = quotes_.find(req.get_param_value("code"));
        if (it == quotes_.end()) {
          res.status = 404;
          return;
        }
        page.krx = test::VenueBlock{it->second.first, it->second.second, "1,234,567"};
      }
      res.set_content(test::stock_page(page), "text/html; charset=utf-8");
    });
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> quotes_;
};

// The prefix, the installers and the servers, made once for all the tests.
class WineWorld {
 public:
  WineWorld() {
    source_ = env_or("QUORVANE_SOURCE_DIR", "");
    windows_build_ = env_or("QUORVANE_WINDOWS_BUILD_DIR", "");
    tools_build_ = env_or("QUORVANE_WINDOWS_TOOLS_DIR", "");
    version_ = env_or("QUORVANE_VERSION", "");
    prefix_ = tmp_.path() / "prefix";
    profile_ = prefix_ / "drive_c" / "users" / USER_NAME;
    install_dir_ = profile_ / "AppData" / "Local" / "Programs" / "Quorvane";
    data_dir_ = profile_ / "AppData" / "Roaming" / "Quorvane";
    // Debian's Wine keeps wineserver out of PATH.
    wineserver_ = fs::exists("/usr/lib/wine/wineserver64") ? "/usr/lib/wine/wineserver64"
                                                           : "/usr/lib/wine/wineserver";
    wine_env_ = {
        {"WINEPREFIX", prefix_.string()},
        {"WINEARCH", "win64"},
        {"WINEDEBUG", "-all"},
        // Wine names the profile folder after USER, and takes it again at every start.
        {"USER", USER_NAME},
        // No Mono or Gecko installers, no menu entries on this machine's desktop; the recorder
        // stands in for PowerShell.
        {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d;powershell.exe=n"},
        // Qt's log on stderr: Wine hands the program QT_FORCE_STDERR_LOGGING from this.
        {"WINEQT_FORCE_STDERR_LOGGING", "1"},
    };
  }

  ~WineWorld() { stop_wine(); }

  // Makes everything; an empty answer when all is ready, otherwise what failed.
  std::string prepare() {
    for (const auto& [name, value] :
         std::map<std::string, fs::path>{{"QUORVANE_SOURCE_DIR", source_},
                                         {"QUORVANE_WINDOWS_BUILD_DIR", windows_build_},
                                         {"QUORVANE_WINDOWS_TOOLS_DIR", tools_build_}}) {
      if (value.empty())
        return name + " is not set";
    }
    setup_ = windows_build_ / ("Quorvane-Setup-" + version_ + ".exe");
    signing_ = windows_build_ / "test-signing";
    for (const fs::path& p : {setup_, windows_build_ / "Quorvane.exe", signing_ / "root.der"}) {
      if (!fs::exists(p))
        return p.string() + " is missing: make windows builds it";
    }
    // The stand-ins the prefix needs, built with MinGW-w64 like the program.
    const Ran tools = run_shell(
        "cmake -S " + quoted((source_ / "tests" / "windows").string()) + " -B " +
        quoted(tools_build_.string()) + " -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_TOOLCHAIN_FILE=" +
        quoted((source_ / "cmake" / "mingw-w64.cmake").string()) + " >/dev/null && cmake --build " +
        quoted(tools_build_.string()) + " -j 2 --target fake_powershell trust_root");
    if (tools.status != 0)
      return "the Windows test tools do not build:\n" +
             tools.output.substr(tools.output.size() > 4000 ? tools.output.size() - 4000 : 0);

    // The older release (the same program under a lower version) and its installer, made
    // while the prefix is made.
    const fs::path unsigned_exe = tmp_.path() / "unsigned.exe";
    if (run_shell("osslsigncode remove-signature -in " +
                  quoted((windows_build_ / "Quorvane.exe").string()) + " -out " +
                  quoted(unsigned_exe.string()))
            .status != 0)
      return "the built Quorvane.exe carries no signature to remove";
    const std::string program = read_bytes(unsigned_exe);
    old_version_ = bumped(version_, -1);
    new_version_ = bumped(version_, +1);
    const fs::path old_payload = tmp_.path() / "old-payload";
    fs::create_directories(old_payload / "tickers");
    test::write_file(old_payload / "Quorvane.exe", with_version(program, version_, old_version_));
    for (const char* f : {"quorvane-cli.exe", "tray.ico", "icon.ico", "tickers/kr.json"})
      fs::copy_file(windows_build_ / "installer-payload" / f, old_payload / f);
    if (std::string why = sign(old_payload / "Quorvane.exe"); !why.empty())
      return why;
    old_setup_ = tmp_.path() / ("Quorvane-Setup-" + old_version_ + ".exe");
    // zlib: quicker to make than the release's LZMA, and the same installer otherwise.
    ChildProcess makensis({"/usr/bin/makensis", "-V2", "-INPUTCHARSET", "UTF8",
                           "-XSetCompressor /FINAL zlib", "-DVERSION=" + old_version_,
                           "-DPAYLOAD=" + old_payload.string(), "-DOUTFILE=" + old_setup_.string(),
                           "-DSIGN=" + (source_ / "packaging" / "windows" / "sign.sh").string(),
                           (source_ / "packaging" / "windows" / "installer.nsi").string()},
                          {{"QUORVANE_TEST_SIGNING_DIR", signing_.string()}});

    // The releases the service server offers: newer and signed by the publisher, older, and
    // newer but signed by a stranger with the publisher's very name.
    releases_ = tmp_.path() / "releases";
    fs::create_directories(releases_);
    test::write_file(releases_ / "newer.exe", with_version(program, version_, new_version_));
    test::write_file(releases_ / "older.exe", with_version(program, version_, old_version_));
    fs::copy_file(releases_ / "newer.exe", releases_ / "stranger.exe");
    for (const char* f : {"newer.exe", "older.exe"}) {
      if (std::string why = sign(releases_ / f); !why.empty())
        return why;
    }
    const fs::path stranger = tmp_.path() / "stranger";
    fs::create_directories(stranger);
    const Ran made = run_shell(
        "cd " + quoted(stranger.string()) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2"
        " -subj '/O=Quorvane Test/CN=Quorvane Test Publisher'"
        " -addext extendedKeyUsage=codeSigning");
    if (made.status != 0)
      return "no stranger's certificate:\n" + made.output;
    if (std::string why = sign(releases_ / "stranger.exe",
                               {{"QUORVANE_SIGN_CERT", (stranger / "cert.pem").string()},
                                {"QUORVANE_SIGN_KEY", (stranger / "key.pem").string()}});
        !why.empty())
      return why;

    // The prefix, its fonts (Debian's Wine loads none of its own: Hangul and the caption
    // buttons would be boxes) and the publisher's root, trusted as a user would.
    const auto start = std::chrono::steady_clock::now();
    if (const auto st = wine({"wineboot", "-i"}, 180s); st != 0)
      return "wineboot failed: " + std::to_string(st.value_or(-1));
    stop_wine();
    prefix_seconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!fs::is_directory(profile_))
      return "the prefix has no profile folder " + profile_.string();
    const fs::path fonts = prefix_ / "drive_c" / "windows" / "Fonts";
    for (const char* f : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf",
                          "/usr/share/wine/fonts/marlett.ttf",
                          "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}) {
      std::error_code ec;
      fs::copy_file(f, fonts / fs::path(f).filename(), fs::copy_options::overwrite_existing, ec);
      if (ec)
        return std::string("cannot copy the font ") + f + ": " + ec.message();
    }
    if (const auto st = wine({windows_path(tools_build_ / "bin" / "trust_root.exe"),
                              windows_path(signing_ / "root.der")},
                             60s);
        st != 0)
      return "the test root was not trusted: " + std::to_string(st.value_or(-1));
    const fs::path powershell =
        prefix_ / "drive_c" / "windows" / "system32" / "WindowsPowerShell" / "v1.0";
    fs::create_directories(powershell);
    fs::copy_file(tools_build_ / "bin" / "fake_powershell.exe", powershell / "powershell.exe",
                  fs::copy_options::overwrite_existing);
    // The test CA of the HTTPS servers, where a user keeps an extra CA file.
    fs::copy_file(test::test_ca().ca_file, profile_ / "회사 CA.pem");
    stop_wine();
    serve();

    if (const auto st = makensis.wait(300s); st != 0)
      return "the older installer was not made:\n" + makensis.out() + makensis.err();
    return {};
  }

  // Korean stocks over HTTPS (a rising, a falling and an unchanged one), the rest over HTTP, and
  // the service server over HTTPS with the release that `offered` names.
  void serve() {
    quotes_.set("005930", "70,350", "70,000");    // +0.50%
    quotes_.set("000660", "172,500", "178,000");  // -3.09%
    quotes_.set("035420", "188,100", "188,100");  // 0
    quotes_.serve(naver_);
    test::serve_sample_quotes(yahoo_);
    service_.serve("/notice", R"({"data": null})", 200, "application/json");
    service_.on("/version", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"version", new_version_}}.dump(), "application/json");
    });
    service_.on("/downloads/Quorvane.exe", [this](const httplib::Request&, httplib::Response& res) {
      std::string name;
      {
        std::lock_guard lk(offered_mu_);
        name = offered_;
      }
      res.set_content(read_bytes(releases_ / name), "application/octet-stream");
    });
  }

  void offer(const std::string& release) {
    std::lock_guard lk(offered_mu_);
    offered_ = release;
  }

  // The program's environment: where its quotes, service and extra CA file are.
  std::map<std::string, std::string> program_env() const {
    return {{"QUORVANE_NAVER_URL", naver_.url()},
            {"QUORVANE_YAHOO_URL", yahoo_.url()},
            {"QUORVANE_SERVER_URL", service_.url()},
            {"QUORVANE_CA_FILE", windows_path(profile_ / "회사 CA.pem")},
            {"QUORVANE_FAKE_POWERSHELL_LOG", windows_path(tmp_.path() / "powershell.log")},
            {"QUORVANE_FAKE_POWERSHELL_RUN", "1"}};
  }

  // `wine ARGS...` in the prefix, waited for; nullopt when it outlasts `timeout`.
  std::optional<int> wine(std::vector<std::string> args, std::chrono::milliseconds timeout,
                          std::map<std::string, std::string> env = {}) {
    auto p = start(std::move(args), std::move(env));
    const auto st = p->wait(timeout);
    last_output_ = p->out() + p->err();
    return st;
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args,
                                      std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), "/usr/bin/wine");
    for (const auto& kv : wine_env_)
      env.insert(kv);
    return std::make_unique<ChildProcess>(std::move(args), std::move(env));
  }

  // Ends every program of the prefix and its server.
  void stop_wine() {
    std::map<std::string, std::string> env = wine_env_;
    ChildProcess kill({wineserver_, "-k"}, env);
    kill.wait(30s);
    ChildProcess wait({wineserver_, "-w"}, env);
    wait.wait(30s);
  }

  // `wine reg query KEY [/v NAME]`: the output, decoded. The console speaks the prefix's code
  // page; under a Korean locale that is CP949, which holds the profile's Hangul.
  std::string reg_query(const std::string& key, const std::string& value = {}) {
    std::vector<std::string> args{"reg", "query", key};
    if (!value.empty()) {
      args.push_back("/v");
      args.push_back(value);
    }
    auto p = start(args, {{"LANG", "ko_KR.UTF-8"}, {"LC_ALL", "ko_KR.UTF-8"}});
    if (p->wait(60s) != 0)
      return {};
    const fs::path raw = tmp_.path() / "reg.out";
    test::write_file(raw, p->out());
    return run_shell("iconv -f CP949 -t UTF-8 " + quoted(raw.string())).output;
  }

  // The C: path of a file inside the prefix, or Z: for one outside.
  std::string windows_path(const fs::path& file) const {
    const std::string c = (prefix_ / "drive_c").string();
    std::string s = file.string();
    std::string out = s.rfind(c, 0) == 0 ? "C:" + s.substr(c.size()) : "Z:" + s;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  }

  std::string sign(const fs::path& file, std::map<std::string, std::string> env = {}) {
    if (env.empty())
      env["QUORVANE_TEST_SIGNING_DIR"] = signing_.string();
    std::string vars;
    for (const auto& [k, v] : env)
      vars += k + "=" + quoted(v) + " ";
    const Ran r = run_shell("env -u QUORVANE_SIGN_PFX " + vars + "bash " +
                            quoted((source_ / "packaging" / "windows" / "sign.sh").string()) + " " +
                            quoted(file.string()));
    return r.status == 0 ? std::string() : "cannot sign " + file.string() + ":\n" + r.output;
  }

  static std::string bumped(const std::string& version, int by) {
    int a = 0, b = 0, c = 0;
    std::sscanf(version.c_str(), "%d.%d.%d", &a, &b, &c);
    c += by;
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
  }

  test::TempDir tmp_;
  fs::path source_, windows_build_, tools_build_, signing_, setup_, old_setup_, releases_;
  fs::path prefix_, profile_, install_dir_, data_dir_;
  std::string version_, old_version_, new_version_, wineserver_;
  std::map<std::string, std::string> wine_env_;
  std::string last_output_;
  double prefix_seconds_ = 0;
  MovableQuotes quotes_;
  FixtureServer naver_{FixtureServer::Scheme::https, &test::test_ca()};
  FixtureServer yahoo_;
  FixtureServer service_{FixtureServer::Scheme::https, &test::test_ca()};
  std::mutex offered_mu_;
  std::string offered_ = "newer.exe";
};

WineWorld* world = nullptr;
std::string world_failure;

class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto start = std::chrono::steady_clock::now();
    world = new WineWorld;
    world_failure = world->prepare();
    std::printf("windows-e2e: prepared in %.1f s (the prefix %.1f s)\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                world->prefix_seconds_);
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new WineEnvironment);

fs::path installed_exe() {
  return world->install_dir_ / "Quorvane.exe";
}

std::string shortcut() {
  return (world->profile_ / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
          "Programs" / "Quorvane.lnk")
      .string();
}

const std::string CONFIG = R"({
  "watchlist": [
    {"code": "005930", "name": "삼성전자", "market": "KR", "enabled": true, "notify": true},
    {"code": "000660", "name": "SK하이닉스", "market": "KR", "enabled": true, "notify": false},
    {"code": "035420", "name": "NAVER", "market": "KR", "enabled": true, "notify": false}
  ],
  "notify_threshold_pct": 1.0
})";

// The Wine prefix shared by all tests, and trayer beside it for the whole run.
class WindowsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    trayer_ = new ChildProcess(
        {"/usr/bin/env", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
         "--width", "100", "--height", "24", "--transparent", "false"},
        {});
  }
  static void TearDownTestSuite() {
    delete trayer_;
    trayer_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(world_failure, "");
    w_ = world;
    ASSERT_TRUE(eventually([] { return !trayer_panel().empty(); }, 20s))
        << "trayer shows no panel\n"
        << trayer_->err();
  }

  void TearDown() override {
    if (HasFailure()) {
      std::printf("%s\n", context().c_str());
      // The screen as the failure left it, for whoever looks into it.
      if (const char* shots = std::getenv("QUORVANE_WINE_E2E_SHOTS")) {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        shell_output("import -window root " + quoted(std::string(shots) + "/" + name + ".png"));
      }
    }
    w_->stop_wine();  // what is left running of the program ends here
    app_.reset();
  }

  std::string context() const {
    std::string text = "\napp.log:\n" + log();
    if (app_)
      text += "\nstderr:\n" + app_->err();
    text += "\nservice server asked for:";
    for (const test::SeenRequest& r : w_->service_.seen())
      text += " " + r.path;
    return text + "\nwindows:\n" + shell_output("xwininfo -root -tree");
  }

  // trayer's dock window; empty until it is mapped.
  static std::string trayer_panel() {
    for (const XWindow& w : top_level_windows()) {
      if (w.name == "panel" && w.wm_class == R"("panel" "trayer")" && viewable(w.id))
        return w.id;
    }
    return {};
  }

  // A window docked in trayer's panel: the program's tray icon.
  static std::string tray_icon() {
    const std::string panel = trayer_panel();
    if (panel.empty())
      return {};
    for (const XWindow& w : windows_in(shell_output("xwininfo -tree -id " + panel))) {
      if (w.id != panel && viewable(w.id) && !w.wm_class.empty())
        return w.id;
    }
    return {};
  }

  // The installed program, started as the Start menu would, with a fresh log; waits until its
  // tray icon is docked and its price window is shown.
  // `trading`: the program's clock reads a Seoul trading morning, where quotes come again.
  void start_program(const std::string& config = CONFIG, bool trading = false) {
    fs::create_directories(w_->data_dir_);
    test::write_file(w_->data_dir_ / "config.json", config);
    std::error_code ignored;
    fs::remove(w_->data_dir_ / "app.log", ignored);
    // The pointer rests in a corner, off the price window (hovering makes it opaque) and off
    // the tray.
    shell_output("xdotool mousemove --sync 5 795");
    std::map<std::string, std::string> env = w_->program_env();
    if (trading) {
      for (const auto& [name, value] : test::clock_env(test::TRADING_CLOCK))
        env[name] = value;
    }
    // A Wine started right after the last one was ended can hang before the program runs at all
    // (seen under a loaded CI run: no line of log in a minute): one more start then, from a
    // server that has ended.
    for (int attempt = 1;; ++attempt) {
      app_ = w_->start({w_->windows_path(installed_exe())}, env);
      if (eventually([&] { return !(icon_ = tray_icon()).empty(); }, 60s))
        break;
      ASSERT_TRUE(attempt < 2 && log().empty())
          << "no tray icon docked in trayer's panel" << context();
      w_->stop_wine();
    }
    ASSERT_TRUE(
        eventually([&] { return !(price_window_ = window_named("Quorvane")).empty(); }, 30s))
        << "no price window" << context();
  }

  // The program's log, its Windows line ends as "\n".
  std::string log() const {
    std::string text = read_file_or_empty(w_->data_dir_ / "app.log");
    std::erase(text, '\r');
    return text;
  }

  // Opens the tray icon's menu: a right click in the icon's middle, a moment after the pointer
  // got there; again while no menu stays open. The menu's window id goes to `menu`.
  ::testing::AssertionResult open_tray_menu(std::string& menu) {
    const std::set<std::string> before = popups();
    // The menu is a new popup taller than a line: the icon's tooltip, a popup too, is not.
    const auto menu_open = [&] {
      for (const std::string& id : popups()) {
        if (!before.contains(id) && height_of(id) >= 60) {
          menu = id;
          return true;
        }
      }
      return false;
    };
    const bool opened = eventually(
        [&] {
          shell_output("xdotool mousemove --window " + icon_ + " 11 11 sleep 0.3 click 3");
          if (!eventually(menu_open, 5s))
            return false;
          std::this_thread::sleep_for(500ms);  // a plain wait: the menu must still be open
          return menu_open();
        },
        30s);
    if (!opened)
      return ::testing::AssertionFailure() << "no menu after right clicks on the tray icon";
    return ::testing::AssertionSuccess();
  }

  // Clicks the tray menu's item `from_bottom` places above its end (1: "종료") until `done`
  // holds: a click lost (the menu rebuilt and closed under it) is made again in a menu opened
  // anew.
  template <class Done>
  ::testing::AssertionResult choose_from_tray_menu(int from_bottom, Done done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string menu;
      if (auto opened = open_tray_menu(menu); !opened)
        return opened;
      // Items are 22 pixels apart, the last one's middle 13 above the menu's bottom edge.
      const int y = height_of(menu) - 13 - (from_bottom - 1) * 22;
      shell_output("xdotool mousemove --window " + menu + " 40 " + std::to_string(y) +
                   " sleep 0.3 click 1");
      if (eventually(done, 15s))
        return ::testing::AssertionSuccess();
      shell_output("xdotool key Escape");  // a menu still open
      std::this_thread::sleep_for(500ms);
    }
    return ::testing::AssertionFailure()
           << "choosing item " << from_bottom << " from the bottom of the tray menu had no effect";
  }

  // Presses Return in the box titled `title` once it shows (its default button).
  ::testing::AssertionResult answer_box(const std::string& title, std::chrono::seconds limit) {
    std::string box;
    if (!eventually([&] { return !(box = window_named(title)).empty(); }, limit))
      return ::testing::AssertionFailure() << "no box \"" << title << "\"";
    shell_output("xdotool mousemove --window " + box + " 10 10 sleep 0.3 key Return");
    if (!eventually([&] { return !viewable(box); }, 10s))
      return ::testing::AssertionFailure() << "the box \"" << title << "\" stays open";
    return ::testing::AssertionSuccess();
  }

  // "업그레이드 확인" from the tray menu, and "예" to its question (the loopback server answers
  // at once).
  ::testing::AssertionResult check_for_upgrade() {
    if (auto chosen = choose_from_tray_menu(3, [] { return !window_named("업그레이드").empty(); });
        !chosen)
      return chosen;
    return answer_box("업그레이드", 1s);
  }

  static ChildProcess* trayer_;
  WineWorld* w_ = nullptr;
  std::unique_ptr<ChildProcess> app_;
  std::string icon_;
  std::string price_window_;
};

ChildProcess* WindowsProgram::trayer_ = nullptr;

TEST_F(WindowsProgram, SilentInstallPutsTheProgramIntoTheProfileAndRegistersItsUninstaller) {
  const auto st = w_->wine({w_->windows_path(w_->old_setup_), "/S"}, 120s);
  ASSERT_EQ(st, 0) << w_->last_output_;
  for (const char* f : {"Quorvane.exe", "quorvane-cli.exe", "tray.ico", "icon.ico",
                        "tickers/kr.json", "uninstall.exe"})
    EXPECT_TRUE(fs::is_regular_file(w_->install_dir_ / f)) << f;
  EXPECT_TRUE(fs::is_regular_file(shortcut()));
  EXPECT_FALSE(fs::exists(w_->data_dir_)) << "a silent install starts nothing";
  const std::string dir = R"(C:\users\)" + USER_NAME + R"(\AppData\Local\Programs\Quorvane)";
  const std::string key = w_->reg_query(UNINSTALL_KEY);
  const std::vector<std::string> expected = {
      "DisplayName    REG_SZ    Quorvane",
      "DisplayVersion    REG_SZ    " + w_->old_version_,
      "Publisher    REG_SZ    Quorvane",
      "DisplayIcon    REG_SZ    " + dir + R"(\Quorvane.exe,0)",
      "UninstallString    REG_SZ    \"" + dir + R"(\uninstall.exe")",
      "QuietUninstallString    REG_SZ    \"" + dir + R"(\uninstall.exe" /S)",
      "EstimatedSize    REG_DWORD    0x",
  };
  for (const std::string& line : expected)
    EXPECT_NE(key.find(line), std::string::npos) << line << "\n" << key;
  // Its size in KiB: the files'.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(key, m, std::regex("EstimatedSize    REG_DWORD    0x([0-9a-f]+)")));
  double bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(w_->install_dir_))
    bytes += e.is_regular_file() ? static_cast<double>(e.file_size()) : 0.0;
  EXPECT_NEAR(static_cast<double>(std::stoul(m[1], nullptr, 16)), bytes / 1024, bytes / 1024 / 20);
  // The installer, the program it installed and the uninstaller carry the publisher's
  // signature.
  for (const fs::path& f :
       {fs::path(w_->old_setup_), installed_exe(), w_->install_dir_ / "uninstall.exe"}) {
    const Ran v =
        run_shell("osslsigncode verify -CAfile " + quoted((w_->signing_ / "root.pem").string()) +
                  " -in " + quoted(f.string()));
    EXPECT_EQ(v.status, 0) << f << "\n" << v.output;
  }
}

TEST_F(WindowsProgram, InstallingOverARunningOlderVersionEndsItAndReplacesItInPlace) {
  ASSERT_TRUE(fs::exists(installed_exe()));
  ASSERT_NO_FATAL_FAILURE(start_program());
  const auto st = w_->wine({w_->windows_path(w_->setup_), "/S"}, 120s);
  ASSERT_EQ(st, 0) << w_->last_output_ << context();
  // Asked to quit, it ended as through its menu, before its files were replaced.
  EXPECT_EQ(app_->wait(10s), 0) << context();
  EXPECT_NE(log().find("[INFO] APP: quitting\n"), std::string::npos) << context();
  EXPECT_TRUE(read_bytes(installed_exe()) == read_bytes(w_->windows_build_ / "Quorvane.exe"))
      << "the installed program is not the new one";
  EXPECT_NE(w_->reg_query(UNINSTALL_KEY, "DisplayVersion").find("REG_SZ    " + w_->version_),
            std::string::npos);
  EXPECT_TRUE(fs::exists(w_->data_dir_ / "config.json")) << "the data folder stays";
}

TEST_F(WindowsProgram, AnInteractiveInstallStartsTheProgramAtItsEnd) {
  fs::create_directories(w_->data_dir_);
  test::write_file(w_->data_dir_ / "config.json", CONFIG);
  std::error_code ignored;
  fs::remove(w_->data_dir_ / "app.log", ignored);
  // The program it starts inherits its environment: the loopback servers.
  auto setup = w_->start({w_->windows_path(w_->setup_)}, w_->program_env());
  std::string window;
  ASSERT_TRUE(eventually(
      [&] {
        for (const XWindow& x : top_level_windows()) {
          if (x.name.rfind("Quorvane 설치", 0) == 0 && viewable(x.id))
            window = x.id;
        }
        return !window.empty();
      },
      60s))
      << "no installer window" << context();
  // Each Return takes the default button: "다음" on the welcome page, "마침" on the finish page
  // (its box "Quorvane 실행하기" ticked); the files page moves on by itself.
  shell_output("xdotool mousemove --window " + window + " 100 100");
  ASSERT_TRUE(eventually(
      [&] {
        shell_output("xdotool key Return");
        std::this_thread::sleep_for(1s);  // a page at a time
        return !setup->running();
      },
      90s))
      << "the installer did not finish" << context();
  EXPECT_EQ(setup->wait(1s), 0);
  EXPECT_TRUE(eventually([] { return !tray_icon().empty(); }, 60s))
      << "the program did not start" << context();
  EXPECT_TRUE(
      eventually([&] { return log().find("REFRESH KR 005930 ") != std::string::npos; }, 60s))
      << context();
}

TEST_F(WindowsProgram, PriceWindowShowsTheQuotesInTheirRowsAndColours) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  // Fetched over HTTPS through Schannel, with the extra CA file.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string l = log();
        return l.find("REFRESH KR 005930 ") != std::string::npos &&
               l.find("REFRESH KR 000660 ") != std::string::npos &&
               l.find("REFRESH KR 035420 ") != std::string::npos;
      },
      30s))
      << context();
  // The rising row's price in red, the falling one's in blue, below it; nothing of either colour
  // elsewhere: rows in the order of the list, each with its own quote.
  const std::array<int, 3> red{0xc0, 0x00, 0x00}, blue{0x00, 0x40, 0xc0};
  std::optional<Picture> shot;
  std::vector<int> reds, blues;
  const fs::path png = w_->tmp_.path() / "price-window.png";
  ASSERT_TRUE(eventually(
      [&] {
        shot = capture(price_window_, png);
        if (const char* shots = std::getenv("QUORVANE_WINE_E2E_SHOTS"))
          fs::copy_file(png, fs::path(shots) / png.filename(),
                        fs::copy_options::overwrite_existing);
        if (!shot)
          return false;
        // Below the caption, which Wine draws in blues of its own.
        reds = rows_with(*shot, red, client_top(*shot));
        blues = rows_with(*shot, blue, client_top(*shot));
        return !reds.empty() && !blues.empty();
      },
      30s))
      << "no red and blue prices in the price window" << context();
  EXPECT_LT(reds.back(), blues.front()) << "the rising row comes first";
  EXPECT_LT(reds.back() - reds.front(), 40) << "one red row";
  EXPECT_LT(blues.back() - blues.front(), 40) << "one blue row";
  // Every row has text at its left, in the name's column: dark pixels at each colour's height
  // and at the unchanged row's, below the blue one.
  const auto dark_at = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1 && y < shot->height; ++y) {
      for (int x = 0; x < shot->width / 3; ++x)
        n += near(shot->at(x, y), {0, 0, 0}, 90) ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(dark_at(reds.front(), reds.back()), 10) << "the rising row's name";
  EXPECT_GT(dark_at(blues.front(), blues.back()), 10) << "the falling row's name";
  const int row = blues.back() - blues.front() + 4;
  EXPECT_GT(dark_at(blues.back() + 2, blues.back() + 2 * row), 10) << "the unchanged row";
}

TEST_F(WindowsProgram, TrayMenuQuitEndsTheProgramWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(choose_from_tray_menu(1, [&] { return !app_->running(); })) << context();  // "종료"
  const auto status = app_->wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running after \"종료\"" << context();
  EXPECT_EQ(*status, 0) << context();
  EXPECT_NE(log().find("[INFO] APP: quitting\n"), std::string::npos) << context();
  EXPECT_TRUE(eventually([] { return tray_icon().empty(); }, 10s)) << "the icon stays";
}

TEST_F(WindowsProgram, AutostartBoxWritesAndRemovesTheRunValue) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  std::string settings;
  ASSERT_TRUE(
      choose_from_tray_menu(2, [&] { return !(settings = window_named("종목 설정")).empty(); }))
      << "no settings window" << context();  // "설정"
  const std::string value = "Quorvane    REG_SZ    \"C:\\users\\" + USER_NAME +
                            "\\AppData\\Local\\Programs\\Quorvane\\Quorvane.exe\"";
  ASSERT_EQ(w_->reg_query(RUN_KEY, "Quorvane").find("Quorvane    REG_SZ"), std::string::npos)
      << "set before the box was ticked";
  // The box is the sixth item in the keyboard's order (after the list, the opacity slider, the
  // theme, the text size and the mini chart's box).
  shell_output("xdotool mousemove --window " + settings +
               " 270 60 sleep 0.3 click 1 sleep 0.3 "
               "key --delay 150 Tab Tab Tab Tab Tab space");
  ASSERT_TRUE(eventually(
      [&] { return w_->reg_query(RUN_KEY, "Quorvane").find(value) != std::string::npos; }, 20s))
      << w_->reg_query(RUN_KEY) << context();
  shell_output("xdotool key space");
  EXPECT_TRUE(eventually(
      [&] { return w_->reg_query(RUN_KEY, "Quorvane").find("REG_SZ") == std::string::npos; }, 20s))
      << w_->reg_query(RUN_KEY) << context();
}

TEST_F(WindowsProgram, APriceMovePastTheThresholdShowsABalloonAtTheTrayIcon) {
  // Outside every session a quote is not fetched again: the move must come while Seoul trades.
  ASSERT_NO_FATAL_FAILURE(start_program(CONFIG, true));
  ASSERT_TRUE(
      eventually([&] { return log().find("REFRESH KR 005930 ") != std::string::npos; }, 30s))
      << context();
  const std::set<std::string> before = popups();
  w_->quotes_.set("005930", "71,050", "70,000");  // +1.50%: past 1 %
  // The balloon: a new window of the program's that bypasses the window manager, near the
  // tray, while no menu is open.
  std::string balloon;
  ASSERT_TRUE(eventually(
      [&] {
        for (const std::string& id : popups()) {
          if (!before.contains(id)) {
            balloon = id;
            return true;
          }
        }
        return false;
      },
      60s))
      << "no balloon after the move" << context();
  const fs::path png = w_->tmp_.path() / "balloon.png";
  EXPECT_TRUE(capture(balloon, png).has_value());
  if (const char* shots = std::getenv("QUORVANE_WINE_E2E_SHOTS"))
    fs::copy_file(png, fs::path(shots) / png.filename(), fs::copy_options::overwrite_existing);
  w_->quotes_.set("005930", "70,350", "70,000");
}

TEST_F(WindowsProgram, SelfUpdateRefusesAStrangerAndAnOlderReleaseThenSwapsInTheNewerOne) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  const fs::path new_file = w_->install_dir_ / "Quorvane.exe.new";
  const std::string old_bytes = read_bytes(installed_exe());
  struct Refusal {
    const char* release;
    std::string reason;
  };
  const Refusal refusals[] = {
      {"stranger.exe", "다운로드 실패: signature verification failed: 다른 서명자의 파일입니다"},
      {"older.exe",
       "다운로드 실패: update refused: 이전 버전의 파일입니다 (v" + w_->old_version_ + ")"},
  };
  for (const Refusal& r : refusals) {
    w_->offer(r.release);
    ASSERT_TRUE(check_for_upgrade()) << context();
    ASSERT_TRUE(eventually([&] { return log().find(r.reason) != std::string::npos; }, 60s))
        << r.release << context();
    ASSERT_TRUE(answer_box("업그레이드", 30s)) << "the error" << context();
    EXPECT_FALSE(fs::exists(new_file)) << r.release;
    EXPECT_TRUE(read_bytes(installed_exe()) == old_bytes) << r.release;
  }
  w_->offer("newer.exe");
  ASSERT_TRUE(check_for_upgrade()) << context();
  const auto status = app_->wait(60s);
  ASSERT_TRUE(status.has_value()) << "still running after the download" << context();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(log().find("업그레이드: PowerShell 교체 스크립트 실행, 앱 종료"), std::string::npos)
      << context();

  // The command the stand-in for PowerShell was given, exactly; then what it did with it.
  const fs::path record = w_->tmp_.path() / "powershell.log";
  ASSERT_TRUE(eventually([&] { return read_file_or_empty(record).ends_with("end\n"); }, 30s))
      << "PowerShell was not started" << context();
  std::vector<std::string> args;
  std::istringstream in(read_file_or_empty(record));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("arg=", 0) == 0)
      args.push_back(line.substr(4));
  }
  const std::string exe = w_->windows_path(installed_exe());
  const std::vector<std::string> expected = {"powershell",
                                             "-NoProfile",
                                             "-NonInteractive",
                                             "-WindowStyle",
                                             "Hidden",
                                             "-Command",
                                             platform::powershell_swap_command(exe + ".new", exe)};
  EXPECT_EQ(args, expected);
  ASSERT_TRUE(
      eventually([&] { return !read_file_or_empty(record.string() + ".run").empty(); }, 30s));
  EXPECT_EQ(read_file_or_empty(record.string() + ".run"), "ok\n");
  EXPECT_TRUE(read_bytes(installed_exe()) == read_bytes(w_->releases_ / "newer.exe"))
      << "the newer release is not in place";
  EXPECT_FALSE(fs::exists(new_file));
  // The swapped-in program started: a second start in the log, and its tray icon.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string l = log();
        const std::string start = "WORKER: advanced scheduler started";
        const auto first = l.find(start);
        return first != std::string::npos && l.find(start, first + 1) != std::string::npos;
      },
      60s))
      << context();
  EXPECT_TRUE(eventually([] { return !tray_icon().empty(); }, 30s)) << context();
}

TEST_F(WindowsProgram, SilentUninstallRemovesAllButTheData) {
  ASSERT_TRUE(fs::exists(installed_exe()));
  // The Run value as the settings window writes it.
  ASSERT_EQ(w_->wine({"reg", "add", RUN_KEY, "/v", "Quorvane", "/d",
                      "\"" + w_->windows_path(installed_exe()) + "\"", "/f"},
                     60s),
            0);
  ASSERT_NE(w_->reg_query(RUN_KEY, "Quorvane").find("REG_SZ"), std::string::npos);
  fs::create_directories(w_->data_dir_);
  test::write_file(w_->data_dir_ / "config.json", CONFIG);
  const auto st = w_->wine({w_->windows_path(w_->install_dir_ / "uninstall.exe"), "/S"}, 120s);
  ASSERT_EQ(st, 0) << w_->last_output_;
  // The uninstaller runs from a copy of itself and removes the folder when it is done.
  EXPECT_TRUE(eventually([&] { return !fs::exists(w_->install_dir_); }, 30s))
      << "left: " << run_shell("find " + quoted(w_->install_dir_.string())).output;
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_EQ(w_->reg_query(UNINSTALL_KEY).find("Quorvane"), std::string::npos);
  EXPECT_EQ(w_->reg_query(RUN_KEY, "Quorvane").find("REG_SZ"), std::string::npos);
  EXPECT_TRUE(fs::exists(w_->data_dir_ / "config.json")) << "the data folder stays";
}

TEST_F(WindowsProgram, AnUninstallWithItsBoxTickedRemovesTheDataFolderToo) {
  ASSERT_EQ(w_->wine({w_->windows_path(w_->setup_), "/S"}, 120s), 0) << w_->last_output_;
  fs::create_directories(w_->data_dir_);
  test::write_file(w_->data_dir_ / "config.json", CONFIG);
  // The uninstaller runs on from a copy of itself in the temporary folder: the one started
  // here ends at once, its window stays.
  auto uninstall = w_->start({w_->windows_path(w_->install_dir_ / "uninstall.exe")});
  std::string window;
  const auto uninstaller = [&] {
    window.clear();
    for (const XWindow& x : top_level_windows()) {
      if (x.name.rfind("Quorvane 제거", 0) == 0 && viewable(x.id))
        window = x.id;
    }
    return !window.empty();
  };
  ASSERT_TRUE(eventually(uninstaller, 60s)) << "no uninstaller window" << context();
  // Its first page lists what it removes with the program selected: Down moves to the data
  // folder's box, space ticks it.
  shell_output("xdotool mousemove --window " + window +
               " 100 100 sleep 0.3 key Down sleep 0.3 "
               "key space");
  // Return: "제거", then "닫기" once it is done.
  ASSERT_TRUE(eventually(
      [&] {
        if (!uninstaller())
          return true;
        shell_output("xdotool key Return");
        std::this_thread::sleep_for(1s);  // a page at a time
        return false;
      },
      90s))
      << "the uninstaller did not finish" << context();
  EXPECT_FALSE(fs::exists(w_->data_dir_)) << "the data folder stays";
  EXPECT_FALSE(fs::exists(w_->install_dir_));
  EXPECT_EQ(w_->reg_query(UNINSTALL_KEY).find("Quorvane"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
