// Environment variables, the data folder under APPDATA and the program's own path.
#include "base/paths.h"
#include "platform/env.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullopt removes) a variable for one test and puts the old value back.
class ScopedVariable {
 public:
  // The old value must be read before the new one is set. The buffer has the largest size Windows
  // allows a variable, and n leaves out the terminating null.
  ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    wchar_t buf[32767];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32767);
    if (n > 0)
      old_ = std::wstring(buf, n);
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  // A null value removes the variable, so one that was not there before the test is gone again
  // after it.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  // A copy would put the old value back a second time, perhaps over a value set in between.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests here pass literals.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(Env, VariablesAsPathsAndText) {
  {
    ScopedVariable v(L"QUORVANE_TEST_VALUE", L"C:\\사용자\\데이터 폴더");
    ASSERT_TRUE(env_path("QUORVANE_TEST_VALUE"));
    EXPECT_EQ(env_path("QUORVANE_TEST_VALUE")->wstring(), L"C:\\사용자\\데이터 폴더");
    EXPECT_EQ(env_text("QUORVANE_TEST_VALUE"), "C:\\사용자\\데이터 폴더");
  }
  {
    ScopedVariable v(L"QUORVANE_TEST_VALUE", std::nullopt);
    EXPECT_EQ(env_path("QUORVANE_TEST_VALUE"), std::nullopt);
    EXPECT_EQ(env_text("QUORVANE_TEST_VALUE"), std::nullopt);
  }
}

// GetEnvironmentVariableW returns 0 for a missing variable and for an empty one, and only the last
// error tells them apart. The missing variable is therefore looked up first, so that a stale error
// could be mistaken for the empty one's.
TEST(Env, AnEmptyVariableIsSetEvenRightAfterAMissingOne) {
  ScopedVariable missing(L"QUORVANE_TEST_MISSING", std::nullopt);
  ScopedVariable empty(L"QUORVANE_TEST_EMPTY", L"");
  // The failed look-up leaves ERROR_ENVVAR_NOT_FOUND behind as the thread's last error.
  EXPECT_EQ(env_text("QUORVANE_TEST_MISSING"), std::nullopt);
  EXPECT_EQ(env_text("QUORVANE_TEST_EMPTY"), "");
  EXPECT_EQ(env_path("QUORVANE_TEST_EMPTY"), fs::path());
}

TEST(Env, DataFolderUnderAppData) {
  {
    ScopedVariable appdata(L"APPDATA", L"C:\\users\\김철수\\AppData\\Roaming");
    const AppPaths p = settle_paths_from_env();
    EXPECT_EQ(p.base_dir, fs::path(L"C:\\users\\김철수\\AppData\\Roaming\\Quorvane"));
    EXPECT_EQ(p.config_path,
              fs::path(L"C:\\users\\김철수\\AppData\\Roaming\\Quorvane\\config.json"));
    EXPECT_EQ(p.log_path, fs::path(L"C:\\users\\김철수\\AppData\\Roaming\\Quorvane\\app.log"));
  }
  {
    ScopedVariable appdata(L"APPDATA", std::nullopt);
    // Without APPDATA the folder goes straight under the home folder, with no AppData\Roaming in
    // between.
    ScopedVariable profile(L"USERPROFILE", L"C:\\users\\김철수");
    EXPECT_EQ(home_dir(), fs::path(L"C:\\users\\김철수"));
    EXPECT_EQ(settle_paths_from_env().base_dir, fs::path(L"C:\\users\\김철수\\Quorvane"));
  }
  {
    // With no USERPROFILE either, the home folder falls back to the root of C:.
    ScopedVariable profile(L"USERPROFILE", std::nullopt);
    EXPECT_EQ(home_dir(), fs::path(L"C:\\"));
  }
}

TEST(Env, TheProgramsOwnPath) {
  const fs::path exe = executable_path();
  EXPECT_TRUE(exe.is_absolute()) << exe;
  // Tied to the name of the test program: renaming that program means changing this line.
  EXPECT_EQ(exe.filename(), fs::path(L"quorvane_windows_tests.exe"));
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  EXPECT_EQ(executable_dir(), exe.parent_path());
  // Resources are looked for beside the program, not in the current folder. Only the path is
  // compared here; the test does not ask whether the icon exists.
  EXPECT_EQ(resource_path("tray.ico"), exe.parent_path() / "tray.ico");
}

}  // namespace
}  // namespace quorvane::platform
