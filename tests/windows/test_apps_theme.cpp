// The desktop's "AppsUseLightTheme" value, in the registry of the Wine prefix the tests run in.
#include "platform/apps_theme.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <vector>

namespace quorvane::platform {
namespace {

constexpr const wchar_t* PERSONALIZE =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* VALUE = L"AppsUseLightTheme";

// Leaves the value as the test found it.
class AppsTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD bytes = sizeof saved_;
    had_ = RegGetValueW(HKEY_CURRENT_USER, PERSONALIZE, VALUE, RRF_RT_REG_DWORD, nullptr, &saved_,
                        &bytes) == ERROR_SUCCESS;
  }
  void TearDown() override {
    if (had_)
      RegSetKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, VALUE, REG_DWORD, &saved_, sizeof saved_);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, VALUE);
  }
  bool had_ = false;
  DWORD saved_ = 0;
};

TEST_F(AppsTheme, TheValueSaysLightOrDarkAndAnythingElseIsNoAnswer) {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, VALUE);
  EXPECT_EQ(apps_use_light_theme(), std::nullopt) << "no value";
  struct Case {
    DWORD value;
    std::optional<bool> light;
  };
  for (const Case& c : std::vector<Case>{{1, true}, {0, false}, {2, true}}) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, VALUE, REG_DWORD, &c.value, sizeof c.value),
        ERROR_SUCCESS);
    EXPECT_EQ(apps_use_light_theme(), c.light);
  }
  // Text in its place is not the value Windows writes: no answer rather than a guess.
  const wchar_t text[] = L"1";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, PERSONALIZE, VALUE, REG_SZ, text, sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(apps_use_light_theme(), std::nullopt);
}

}  // namespace
}  // namespace quorvane::platform
