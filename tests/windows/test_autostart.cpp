// The autostart value "Quorvane" in the current user's Run key, in the registry of the Wine
// prefix the tests run in.
#include "platform/autostart.h"
#include "platform/env.h"
#include "wine_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> run_value() {
  wchar_t buf[1024];
  DWORD bytes = sizeof buf;
  DWORD type = 0;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Quorvane", RRF_RT_ANY, &type, buf, &bytes);
  if (status != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ)
    return L"(type " + std::to_wstring(type) + L")";
  return std::wstring(buf);
}

void write_run_value(const std::wstring& text) {
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Quorvane", REG_SZ, text.c_str(), bytes),
            ERROR_SUCCESS);
}

// Leaves the Run value as the test found it.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_value();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Quorvane");
  }
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Quorvane");
    if (saved_)
      write_run_value(*saved_);
  }

 private:
  std::optional<std::wstring> saved_;
};

TEST_F(Autostart, AbsentPresentSetAndDeleted) {
  const auto entry = make_autostart(L"C:\\Program Files\\Quorvane\\quorvane.exe");
  EXPECT_FALSE(entry->is_enabled());

  // Another program's path under our name still counts as an entry.
  write_run_value(L"C:\\Old\\elsewhere.exe");
  EXPECT_TRUE(entry->is_enabled());

  // Setting it writes this program, quoted for the space in its path.
  entry->set_enabled(true);
  EXPECT_TRUE(entry->is_enabled());
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Quorvane\\quorvane.exe\"");

  entry->set_enabled(false);
  EXPECT_FALSE(entry->is_enabled());
  EXPECT_EQ(run_value(), std::nullopt);

  // Deleting what is not there is no error.
  EXPECT_NO_THROW(entry->set_enabled(false));
  EXPECT_FALSE(entry->is_enabled());
}

TEST_F(Autostart, PathsWithoutSpacesAreBareAndRelativePathsMadeFull) {
  make_autostart(L"D:\\시세\\quorvane.exe")->set_enabled(true);
  EXPECT_EQ(run_value(), L"D:\\시세\\quorvane.exe");

  make_autostart(L"quorvane.exe")->set_enabled(true);
  const fs::path full = fs::current_path() / L"quorvane.exe";
  const std::wstring expected = full.native().find(L' ') == std::wstring::npos
                                    ? full.native()
                                    : L"\"" + full.native() + L"\"";
  EXPECT_EQ(run_value(), expected);
}

TEST_F(Autostart, AValueOfAnotherTypeCountsAndIsDeleted) {
  const DWORD one = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Quorvane", REG_DWORD, &one, sizeof one),
            ERROR_SUCCESS);
  const auto entry = make_autostart(L"C:\\Quorvane\\quorvane.exe");
  EXPECT_TRUE(entry->is_enabled());
  entry->set_enabled(false);
  EXPECT_FALSE(entry->is_enabled());
}

TEST_F(Autostart, TheRunningProgramsEntry) {
  set_autostart(true);
  EXPECT_TRUE(autostart_enabled());
  const fs::path exe = executable_path();
  const std::wstring expected =
      exe.native().find(L' ') == std::wstring::npos ? exe.native() : L"\"" + exe.native() + L"\"";
  EXPECT_EQ(run_value(), expected);
  set_autostart(false);
  EXPECT_FALSE(autostart_enabled());
}

}  // namespace
}  // namespace quorvane::platform
