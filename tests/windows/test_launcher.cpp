// The Windows swap launcher: the PowerShell it starts, with what command and how. A recorder
// takes PowerShell's place in the (throwaway) Wine prefix's system folder.
#include "platform/env.h"
#include "platform/launcher.h"
#include "support/temp_dir.h"
#include "wine_support.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// Tests argument quoting by a round trip through CommandLineToArgvW, then a real launch: a
// recorder is copied to where powershell.exe belongs, start_swap runs, and the key=value log is
// parsed and compared field by field. The recorder learns the log's path from an environment
// variable, so that is set before the launch. Outside Wine the launch test skips itself, as it
// overwrites a file in the system folder.
std::wstring system_folder() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n);
}

struct Recorded {
  std::map<std::string, std::string> fields;
  std::vector<std::string> args;
};

// Splits at the first '=' only, so "arg=a=b" gives the argument "a=b". Repeated "arg" lines keep
// their order; any other key seen twice keeps its last value. Lines without '=', such as the
// closing "end", are dropped.
Recorded parse(const std::string& text) {
  Recorded r;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "arg")
      r.args.push_back(value);
    else
      r.fields[key] = value;
  }
  return r;
}

TEST(Launcher, CommandLineArgumentsReadBackUnchanged) {
  const char* arguments[] = {
      "",
      "plain",
      "with space",
      "trailing backslash\\",
      "C:\\Program Files\\",
      "quote \" inside",
      "backslashes before a quote \\\\\" end",
      "\\\\server\\share\\",
      "시세 'single' `tick` $HOME %PATH%",
      "tab\tand\nnewline",
  };
  for (const char* a : arguments) {
    // CommandLineToArgvW reads the first word by the simpler rules for a program name, so the
    // argument under test must come second.
    const std::wstring line = L"program " + test::wide(windows_command_line_argument(a));
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    // The empty argument has to count too: left unquoted it would vanish and argc would be 1.
    ASSERT_EQ(argc, 2) << a;
    EXPECT_EQ(test::utf8(argv[1]), a);
    LocalFree(argv);
  }
}

TEST(Launcher, StartsTheSystemPowerShellHiddenAndDetached) {
  if (!test::under_wine())
    GTEST_SKIP() << "replaces the system's PowerShell: only in a throwaway Wine prefix";
  const fs::path powershell_dir = fs::path(system_folder()) / L"WindowsPowerShell" / L"v1.0";
  fs::create_directories(powershell_dir);
  fs::copy_file(executable_dir() / L"fake_powershell.exe", powershell_dir / L"powershell.exe",
                fs::copy_options::overwrite_existing);

  test::TempDir tmp;
  const fs::path log = tmp.path() / "powershell.log";
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUORVANE_FAKE_POWERSHELL_LOG", log.c_str()));
  // Characters PowerShell treats specially: it takes U+2019 as a single quote as well, expands $
  // and backticks in double quotes, and reads brackets as wildcards in paths.
  const fs::path dir = tmp.path() / L"설치 폴더 'it''s' \u2019q\u2019 $HOME `x` ; [a] [beta]";
  const fs::path exe = dir / L"Quorvane 시세.exe";
  const fs::path new_path = dir / L"Quorvane 시세.exe.new";

  start_swap(new_path, exe);

  // The recorder is a separate process, so the log may be missing or half written at first; its
  // last line, "end", shows that it is complete.
  ASSERT_TRUE(test::eventually([&] { return test::read_file_or_empty(log).ends_with("end\n"); }))
      << "the recorder never ran";
  SetEnvironmentVariableW(L"QUORVANE_FAKE_POWERSHELL_LOG", nullptr);
  const Recorded r = parse(test::read_file(log));

  EXPECT_EQ(r.fields.at("module"),
            test::utf8(system_folder() + L"\\WindowsPowerShell\\v1.0\\powershell.exe"));
  EXPECT_EQ(r.fields.at("folder"), test::utf8(system_folder()));
  EXPECT_EQ(r.fields.at("use_show_window"), "1");
  EXPECT_EQ(r.fields.at("show_window"), std::to_string(SW_HIDE));
  EXPECT_EQ(r.fields.at("console"), "0") << "DETACHED_PROCESS leaves it without a console";
  EXPECT_EQ(r.fields.at("console_flags"), "1") << "CREATE_NEW_PROCESS_GROUP";
  const auto u8 = [](const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
  };
  // The first entry is argv[0], a bare name, while the "module" field above holds the full path of
  // the executable that ran.
  const std::vector<std::string> expected = {"powershell",
                                             "-NoProfile",
                                             "-NonInteractive",
                                             "-WindowStyle",
                                             "Hidden",
                                             "-Command",
                                             powershell_swap_command(u8(new_path), u8(exe))};
  EXPECT_EQ(r.args, expected);
}

}  // namespace
}  // namespace quorvane::platform
