#include "platform/autostart.h"

#include "platform/env.h"
#include "platform/files.h"

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

[[noreturn]] void fail(const std::string& what, const fs::path& p, const std::error_code& ec) {
  throw std::runtime_error("autostart: " + what + " " + text_of(p) + ": " + ec.message());
}

// $XDG_CONFIG_HOME/autostart/Quorvane.desktop; a relative XDG_CONFIG_HOME is invalid and ignored,
// like an empty one.
fs::path entry_path() {
  fs::path config_home;
  if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute())
    config_home = *xdg;
  else
    config_home = home_dir() / ".config";
  return config_home / "autostart" / "Quorvane.desktop";
}

// One argument of an Exec key: quoted when it holds a reserved character, with '"', '`', '$' and
// '\' escaped inside the quotes, and '%' doubled so that no field code is read into it.
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
  const bool quoted = arg.empty() || arg.find_first_of(RESERVED) != std::string_view::npos;
  std::string out;
  if (quoted)
    out += '"';
  for (char c : arg) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
      out += '\\';
    out += c;
    if (c == '%')
      out += '%';
  }
  if (quoted)
    out += '"';
  return out;
}

// The escapes of a string value, applied over the Exec quoting: a quoted backslash becomes four.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktop_entry(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvane\n"
         "Exec=" +
         string_value(exec_argument(program.native())) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(fs::path program) : program_(std::move(program)) {}

  bool is_enabled() override {
    const fs::path entry = entry_path();
    std::error_code ec;
    // A missing folder, or a file in place of one, both mean no entry.
    const bool there = fs::exists(entry, ec);
    if (ec)
      fail("cannot look for", entry, ec);
    return there;
  }

  void set_enabled(bool on) override {
    const fs::path entry = entry_path();
    if (on) {
      write_entry(entry);
    } else {
      std::error_code ec;
      fs::remove(entry, ec);
      if (ec && ec != std::errc::not_a_directory)
        fail("cannot remove", entry, ec);
    }
  }

 private:
  void write_entry(const fs::path& entry) const {
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    if (ec)
      fail("cannot create the folder", entry.parent_path(), ec);

    const fs::path program = fs::absolute(program_, ec);
    if (ec)
      fail("cannot make a full path of", program_, ec);
    const std::string text = desktop_entry(program);

    // The session only reads "*.desktop" files, so a temporary file left behind by a crash is
    // never taken for an entry.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    fs::path tmp = entry;
    tmp += ".tmp-" + std::to_string(rng() % 1000000000ULL);
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out)
        throw std::runtime_error("autostart: cannot open " + text_of(tmp) + " for writing");
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.close();
      if (!out) {
        fs::remove(tmp, ec);
        throw std::runtime_error("autostart: cannot write " + text_of(tmp));
      }
    }
    try {
      replace_file(tmp, entry);
    } catch (const fs::filesystem_error& e) {
      fs::remove(tmp, ec);
      fail("cannot put the entry in place at", entry, e.code());
    }
  }

  fs::path program_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(fs::path program) {
  return std::make_unique<XdgAutostart>(std::move(program));
}

}  // namespace quorvane::platform
