#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvane::platform {

// Which file a name stands for, and its state: the same identity means the same file, unchanged
// in size and modification time. Device and file number are the inode's on Linux (st_dev,
// st_ino) and the volume serial number and file id on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// A file opened for reading and held open: whatever is read or checked through it is about the
// one file that was opened, whatever happens to its name meanwhile. A symbolic link at the name
// is not followed. On Windows others may read the file while it is held but neither write,
// rename nor delete it.
class HeldFile {
 public:
  // Throws std::filesystem::filesystem_error with the system's reason.
  explicit HeldFile(const std::filesystem::path& path);
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Of the open file, now; throws std::filesystem::filesystem_error.
  FileIdentity identity() const;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file. Throws
  // std::filesystem::filesystem_error.
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t size) const;
  // The descriptor (Linux) or HANDLE (Windows), for the platform's own code.
  std::intptr_t native() const { return native_; }

 private:
  void close_();

  std::filesystem::path path_;
  std::intptr_t native_;
};

// The identity of the file a name stands for now, the name itself when it is a symbolic link;
// nullopt when there is nothing there or it cannot be looked at.
std::optional<FileIdentity> identity_at(const std::filesystem::path& path);

}  // namespace quorvane::platform
