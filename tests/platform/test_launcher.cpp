// The swap of an update: the real Linux launcher on real files, and the PowerShell command text
// of the Windows one.
#include "platform/launcher.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Started as the program after the swap, it writes where it was started from and its session
// into "marker" beside itself (whole, through a rename).
constexpr const char* NEW_PROGRAM = R"(#!/bin/sh
dir=$(dirname -- "$0")
session=$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f4)
printf '%s\n%s\n' "$0" "$session" > "$dir/marker.tmp" && mv -- "$dir/marker.tmp" "$dir/marker"
)";

TEST(Launcher, SwapsAFileWhosePathHoldsShellText) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "설치 폴더 'it''s' \"q\" $HOME `id` ; x";
  fs::create_directory(dir);
  const fs::path exe = dir / "Quorvane $(id) `x` ; '\" 시세";
  const fs::path new_path = fs::path(exe.string() + ".new");
  test::write_file(exe, "#!/bin/sh\nexit 0\n");
  test::write_file(new_path, NEW_PROGRAM);
  fs::permissions(new_path, fs::perms::owner_all, fs::perm_options::add);

  platform::start_swap(new_path, exe);

  // start_swap came back before the 3 s wait was over: nothing is moved yet.
  EXPECT_TRUE(fs::exists(new_path));
  EXPECT_EQ(test::read_file(exe), "#!/bin/sh\nexit 0\n");
  // And no child is left for this process to reap.
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  const fs::path marker = dir / "marker";
  ASSERT_TRUE(test::eventually([&] { return fs::exists(marker); }, seconds(15)));
  EXPECT_FALSE(fs::exists(new_path));
  EXPECT_EQ(test::read_file(exe), NEW_PROGRAM);
  std::istringstream lines(test::read_file(marker));
  std::string started_as, session;
  std::getline(lines, started_as);
  std::getline(lines, session);
  EXPECT_EQ(started_as, exe.string());
  EXPECT_NE(session, std::to_string(::getsid(0))) << "the swap runs in a session of its own";
}

TEST(Launcher, PowerShellCommandKeepsEveryPathLiteral) {
  // One command written out whole: every character that means something to PowerShell, in its
  // quotes or to its wildcard matching, in one path.
  EXPECT_EQ(platform::powershell_swap_command(R"(C:\Users\김 '$x' `t` [1]*?\Quorvane.exe.new)",
                                              R"(C:\Users\김 '$x' `t` [1]*?\Quorvane.exe)"),
            R"(Start-Sleep 3; )"
            R"([IO.File]::Copy('C:\Users\김 ''$x'' `t` [1]*?\Quorvane.exe.new', )"
            R"('C:\Users\김 ''$x'' `t` [1]*?\Quorvane.exe', $true); )"
            R"([IO.File]::Delete('C:\Users\김 ''$x'' `t` [1]*?\Quorvane.exe.new'); )"
            R"([void][Diagnostics.Process]::Start('C:\Users\김 ''$x'' `t` [1]*?\Quorvane.exe'))");

  struct Case {
    const char* exe;
    const char* literal;  // the path as written in the command
  };
  const Case cases[] = {
      {R"(C:\Program Files\Quorvane\Quorvane.exe)", R"('C:\Program Files\Quorvane\Quorvane.exe')"},
      // Wildcards to the cmdlets' paths: nothing here matches anything.
      {R"(C:\Quorvane [beta]\Quorvane.exe)", R"('C:\Quorvane [beta]\Quorvane.exe')"},
      {R"(C:\Q[a-z]*\?uorvane.exe)", R"('C:\Q[a-z]*\?uorvane.exe')"},
      {R"(C:\`[x`]\q.exe)", R"('C:\`[x`]\q.exe')"},
      {R"(C:\Users\$dev\$env:TEMP\q.exe)", R"('C:\Users\$dev\$env:TEMP\q.exe')"},
      {R"(C:\a`b\$(calc)\q.exe)", R"('C:\a`b\$(calc)\q.exe')"},
      {R"(C:\Users\O'Brien\q.exe)", R"('C:\Users\O''Brien\q.exe')"},
      {R"(C:\'';calc;'\q.exe)", R"('C:\'''';calc;''\q.exe')"},
      // An attempt to close the call's argument list early.
      {R"(C:\a'), $true); calc; ('\q.exe)", R"('C:\a''), $true); calc; (''\q.exe')"},
      {R"(C:\say "hi"\q.exe)", R"('C:\say "hi"\q.exe')"},
      // PowerShell ends a single-quoted literal at the typographic quotes as well.
      {"C:\\\xE2\x80\x98x\xE2\x80\x99 \xE2\x80\x9Ay\xE2\x80\x9B\\q.exe",
       "'C:\\\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99 "
       "\xE2\x80\x9A\xE2\x80\x9Ay\xE2\x80\x9B\xE2\x80\x9B\\q.exe'"},
      // Other characters of that block stay single.
      {"C:\\\xE2\x80\x9C\xE2\x80\x94\\q.exe", "'C:\\\xE2\x80\x9C\xE2\x80\x94\\q.exe'"},
      {R"(C:\Users\홍길동\시세 프로그램\Quorvane.exe)",
       R"('C:\Users\홍길동\시세 프로그램\Quorvane.exe')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::string new_path = std::string(c.exe) + ".new";
    const std::string new_literal =
        std::string(c.literal).substr(0, std::string(c.literal).size() - 1) + ".new'";
    EXPECT_EQ(platform::powershell_swap_command(new_path, c.exe),
              "Start-Sleep 3; [IO.File]::Copy(" + new_literal + ", " + c.literal +
                  ", $true); [IO.File]::Delete(" + new_literal +
                  "); [void][Diagnostics.Process]::Start(" + c.literal + ")");
  }
  EXPECT_STREQ(platform::POWERSHELL_SWAP_ARGUMENTS,
               "powershell -NoProfile -NonInteractive -WindowStyle Hidden -Command");
}

TEST(Launcher, WindowsCommandLineArgumentRoundTrips) {
  // Each written as CommandLineToArgvW must read it back.
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"Start-Sleep 3; Move-Item 'C:\\a b\\q.exe'", R"("Start-Sleep 3; Move-Item 'C:\a b\q.exe'")"},
      {R"(C:\dir\)", R"("C:\dir\\")"},
      {R"(C:\dir\\)", R"("C:\dir\\\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(a\b\\c)", R"("a\b\\c")"},
      {"시세\t탭", "\"시세\t탭\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(platform::windows_command_line_argument(c.argument), c.quoted);
  }
}

}  // namespace
}  // namespace quorvane
