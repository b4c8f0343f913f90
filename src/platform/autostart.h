#pragma once

#include <filesystem>
#include <memory>

namespace quorvane::platform {

// The current user's "start this program with the desktop session" entry: on Windows the value
// "Quorvane" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run, on Linux the XDG autostart
// entry "$XDG_CONFIG_HOME/autostart/Quorvane.desktop".
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether an entry is there (whatever program it names). Throws std::runtime_error when the
  // store cannot be read.
  virtual bool is_enabled() = 0;
  // Writes an entry that starts `program`, or removes the entry; removing a missing entry is no
  // error. Throws std::runtime_error on failure.
  virtual void set_enabled(bool on) = 0;
};

// The platform's entry for the program at `program` (normally the running executable).
std::unique_ptr<Autostart> make_autostart(std::filesystem::path program);

// The entry of the running program.
bool autostart_enabled();
void set_autostart(bool on);

}  // namespace quorvane::platform
