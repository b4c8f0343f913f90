/*
 * Starts the program with the user's Windows session through a value under the per-user Run key.
 * make_autostart hands out the registry implementation behind the Autostart interface; it keeps
 * only the program's path, so the on/off state lives in the registry and is read anew at each
 * query. Each operation opens the key with just the access it needs, and KeyHandle closes it on
 * return or throw. A missing key or value counts as off; other registry errors leave through fail
 * as std::runtime_error.
 */
#include "platform/autostart.h"

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"Quorvane";

// The registry functions return their error code instead of setting GetLastError, so callers pass
// it in.
[[noreturn]] void fail(const std::string& what, LSTATUS status) {
  throw std::runtime_error("autostart: " + what +
                           " HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run: " +
                           std::system_category().message(static_cast<int>(status)) + " (" +
                           std::to_string(status) + ")");
}

class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (key_ != nullptr)
      RegCloseKey(key_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  // For the open and create calls to fill. It does not close a key already held, so use it once
  // per handle.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The Run value's command line. A path with a space is quoted: the session splits an unquoted
// command line at the first space that leaves an existing file, so "C:\Program Files\..." could
// start "C:\Program.exe". Other paths are written bare; a Windows path cannot hold '"'.
std::wstring run_command(const fs::path& program) {
  const std::wstring& path = program.native();
  if (path.find(L' ') == std::wstring::npos)
    return path;
  return L"\"" + path + L"\"";
}

class RegistryAutostart final : public Autostart {
 public:
  explicit RegistryAutostart(fs::path program) : program_(std::move(program)) {}

  bool is_enabled() override {
    KeyHandle key;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, key.out());
    if (status == ERROR_FILE_NOT_FOUND)
      return false;
    if (status != ERROR_SUCCESS)
      fail("cannot open", status);
    // Any value of that name counts, whatever its type and content.
    status = RegQueryValueExW(key.get(), VALUE_NAME, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS)
      return true;
    if (status == ERROR_FILE_NOT_FOUND)
      return false;
    fail("cannot read the value Quorvane of", status);
  }

  void set_enabled(bool on) override {
    KeyHandle key;
    if (on) {
      // Opens the key, or creates it when missing, so switching on needs no earlier entry.
      LSTATUS status =
          RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, key.out(), nullptr);
      if (status != ERROR_SUCCESS)
        fail("cannot open", status);
      std::error_code ec;
      // The session does not start programs from this process's working directory, so a relative
      // path could not be found then.
      const fs::path program = fs::absolute(program_, ec);
      if (ec)
        throw std::runtime_error("autostart: cannot make a full path of the program: " +
                                 ec.message());
      const std::wstring command = run_command(program);
      // REG_SZ data is sized in bytes with its terminating null: the 8 characters of "C:\q.exe"
      // give (8 + 1) * 2 = 18.
      const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
      status = RegSetValueExW(key.get(), VALUE_NAME, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(command.c_str()), bytes);
      if (status != ERROR_SUCCESS)
        fail("cannot write the value Quorvane of", status);
    } else {
      LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, key.out());
      if (status == ERROR_FILE_NOT_FOUND)
        return;  // no key, so no value to remove
      if (status != ERROR_SUCCESS)
        fail("cannot open", status);
      status = RegDeleteValueW(key.get(), VALUE_NAME);
      // A value already gone is the wanted result, so switching off twice succeeds.
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        fail("cannot delete the value Quorvane of", status);
    }
  }

 private:
  fs::path program_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(fs::path program) {
  return std::make_unique<RegistryAutostart>(std::move(program));
}

}  // namespace quorvane::platform
