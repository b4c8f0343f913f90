#pragma once

#include "support/wait.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

// A child process of the test, with its stdout and stderr captured to files.
class ChildProcess {
 public:
  // Starts `argv[0]` with the test's environment plus `env` (an empty value unsets a variable
  // when `unset` lists it).
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
               std::vector<std::string> unset = {},
               std::optional<std::filesystem::path> cwd = std::nullopt);
  ~ChildProcess();

  void signal(int sig);
  // The exit status, or nullopt when it has not ended within `timeout` (then it is killed).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;
  bool running();

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_, err_path_;
};

// The folder of the built programs (QUORVANE_BIN_DIR).
std::filesystem::path bin_dir();

// The standard output of a shell command; its errors are dropped (a window may vanish while it
// is looked at).
std::string shell_output(const std::string& cmd);

}  // namespace quorvane::test
