#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace quorvane::platform {

// Writes `bytes` as the whole content of a new file `path` and has the system put them on the
// disk before it returns, so that a rename over another file afterwards can never leave an
// empty or partly written file after a power cut. The file is created exclusively: where
// anything is already at `path` (a file, or a symbolic link planted there) the call fails and
// never writes through it. Throws std::filesystem_error with the system's reason (a full disk,
// a read-only folder, an existing file); the file may then hold part of `bytes`.
void write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Atomically replaces `to` with `from` (both in the same folder) and makes the change durable;
// throws std::filesystem_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A file made afresh for writing. Whatever is at the name already (a file left from an earlier
// attempt, a link someone planted) is removed first, a link itself and never what it points to;
// then the file is made only if the name is still free, never through a link, so no byte is
// ever written into a file that was there before. Throws std::filesystem::filesystem_error.
class NewFile {
 public:
  explicit NewFile(const std::filesystem::path& path);
  ~NewFile();  // closes the file, ignoring failures
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Appends `bytes`; throws std::filesystem::filesystem_error with the system's reason.
  void write(std::string_view bytes);
  // Closes the file; throws std::filesystem::filesystem_error when that fails.
  void close();

 private:
  struct Native;  // the system's handle of the open file
  std::filesystem::path path_;
  std::unique_ptr<Native> native_;
};

// The platform's text line end: "\n", or "\r\n" on Windows.
const char* text_line_end();

// The id of this process, and whether a process with a given id runs now (an id that another
// process has taken meanwhile counts as running).
unsigned long current_process_id();
bool process_running(unsigned long id);

}  // namespace quorvane::platform
