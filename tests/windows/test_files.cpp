// The save's last step, the new file renamed over the old one; and the update's new file, made
// afresh whatever was at its name.
#include "platform/files.h"
#include "platform/windows/handle.h"
#include "support/temp_dir.h"
#include "wine_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// Reads through the handle and not by name, so it shows the file that was opened even after its
// name has gone to another. It goes back to the start first, so it can be called at any position,
// and returns at most 256 bytes.
std::string read_from(HANDLE h) {
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  char buf[256];
  DWORD n = 0;
  if (!ReadFile(h, buf, sizeof buf, &n, nullptr))
    return "read failed";
  return std::string(buf, n);
}

TEST(Files, ReplacesAnExistingFile) {
  test::TempDir tmp;
  const fs::path to = tmp.path() / "설정.json";
  const fs::path from = tmp.path() / "설정.json.tmp";
  test::write_file(to, "old");
  test::write_file(from, "new");
  replace_file(from, to);
  EXPECT_EQ(test::read_file(to), "new");
  // The new file is moved, not copied, so its temporary name must be gone.
  EXPECT_FALSE(fs::exists(from));

  // And where nothing was there before.
  const fs::path fresh = tmp.path() / "fresh.json";
  test::write_file(from, "first");
  replace_file(from, fresh);
  EXPECT_EQ(test::read_file(fresh), "first");
}

TEST(Files, AReaderThatSharesDeleteAccess) {
  test::TempDir tmp;
  const fs::path to = tmp.path() / "config.json";
  const fs::path from = tmp.path() / "config.json.tmp";
  test::write_file(to, "old");
  test::write_file(from, "new");
  // FILE_SHARE_DELETE is what allows others to rename or replace the file while this handle is
  // open; the tests below leave it out.
  Handle reader(CreateFileW(to.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(reader.get(), INVALID_HANDLE_VALUE);
  if (test::under_wine()) {
    // Wine (8.0) has no POSIX-semantics rename, so it behaves as Windows before 10 1709 does:
    // an open file's name cannot be taken over, and after the wait the save fails whole.
    EXPECT_THROW(replace_file(from, to), fs::filesystem_error);
    // A failed replacement must lose neither text: the new one stays under its temporary name and
    // the old one under the real name.
    EXPECT_EQ(test::read_file(from), "new");
    EXPECT_EQ(test::read_file(to), "old");
  } else {
    replace_file(from, to);
    EXPECT_EQ(test::read_file(to), "new");
    EXPECT_FALSE(fs::exists(from));
  }
  // Either way the reader keeps the file it opened.
  EXPECT_EQ(read_from(reader.get()), "old");
}

TEST(Files, AHolderThatLetsGoSoonDoesNotStopTheReplacement) {
  test::TempDir tmp;
  const fs::path to = tmp.path() / "config.json";
  const fs::path from = tmp.path() / "config.json.tmp";
  test::write_file(to, "old");
  test::write_file(from, "new");
  // Held without delete sharing, as a virus scanner might for a moment.
  HANDLE holder = CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The thread alone closes the handle, which is why it is a bare HANDLE here and not a Handle
  // that would close it again. The first attempts meet the open file, so replace_file has to keep
  // trying for longer than these 300 ms.
  std::thread scanner([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(holder);
  });
  EXPECT_NO_THROW(replace_file(from, to));
  // Must be reached on every path, because destroying a thread that is still joinable ends the
  // whole program. The check above is an EXPECT for that reason: it records a failure and goes on.
  scanner.join();
  EXPECT_EQ(test::read_file(to), "new");
  EXPECT_FALSE(fs::exists(from));
}

TEST(Files, AFileHeldForGoodIsAnErrorAndTheNewFileStays) {
  test::TempDir tmp;
  const fs::path to = tmp.path() / "config.json";
  const fs::path from = tmp.path() / "config.json.tmp";
  test::write_file(to, "old");
  test::write_file(from, "new");
  Handle holder(CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);
  try {
    replace_file(from, to);
    // Reached only when nothing was thrown; FAIL also leaves the test.
    FAIL() << "replaced a file held open without FILE_SHARE_DELETE";
  } catch (const fs::filesystem_error& e) {
    // The error names both files, the source first, and carries the Windows error code of the
    // refused rename.
    EXPECT_EQ(e.path1(), from);
    EXPECT_EQ(e.path2(), to);
    EXPECT_EQ(e.code().value(), ERROR_ACCESS_DENIED) << e.what();
  }
  EXPECT_EQ(read_from(holder.get()), "old");
  EXPECT_EQ(test::read_file(from), "new");
}

TEST(Files, ANewFileReplacesWhatWasAtItsNameWithoutWritingThroughIt) {
  test::TempDir tmp;
  const fs::path name = tmp.path() / "Quorvane.exe.new";
  const fs::path other = tmp.path() / "다른 파일.exe";
  struct Case {
    const char* what;
    // Puts something at the name NewFile is about to use; target is the file a link leads to.
    // False means it cannot be made on this system, and the case is skipped. The lambdas capture
    // nothing, so they convert to this plain function pointer.
    bool (*plant)(const fs::path& at, const fs::path& target);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) { return true; }},
      {"a file from an earlier attempt",
       [](const fs::path& at, const fs::path&) {
         test::write_file(at, "stale");
         return true;
       }},
      {"a hard link to another file",
       [](const fs::path& at, const fs::path& target) {
         return CreateHardLinkW(at.c_str(), target.c_str(), nullptr) != 0;
       }},
      // Needs a privilege or developer mode on Windows itself.
      {"a symbolic link to another file",
       [](const fs::path& at, const fs::path& target) {
         return CreateSymbolicLinkW(at.c_str(), target.c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Clears what the round before left. For a link this removes the link and not the file it
    // leads to, and a name that is not there is no error.
    fs::remove(name, ignored);
    test::write_file(other, "not to be touched");
    if (!c.plant(name, other)) {
      std::cout << "skipped (" << c.what << " cannot be made here: " << GetLastError() << ")\n";
      continue;
    }
    NewFile file(name);
    // Two writes show that the second is added after the first. The file is closed before it is
    // read back by name.
    file.write("the ");
    file.write("program");
    file.close();
    EXPECT_EQ(test::read_file(name), "the program");
    // A hard link is a second name for the same data, so emptying and rewriting the existing file
    // would change this one too. It stays whole only if the old name is removed and a new file
    // made.
    EXPECT_EQ(test::read_file(other), "not to be touched");
  }
}

TEST(Files, ANewFileWhereAFolderIsFails) {
  test::TempDir tmp;
  const fs::path name = tmp.path() / "Quorvane.exe.new";
  fs::create_directory(name);
  test::write_file(name / "inside", "kept");
  // The braces matter: with parentheses the statement would declare a variable called name instead
  // of making a file from the path.
  EXPECT_THROW(NewFile{name}, fs::filesystem_error);
  // The folder is neither removed nor emptied to make room for the file.
  EXPECT_EQ(test::read_file(name / "inside"), "kept");
}

TEST(Files, TextLinesEndWithCarriageReturnLineFeed) {
  EXPECT_STREQ(text_line_end(), "\r\n");
}

}  // namespace
}  // namespace quorvane::platform
