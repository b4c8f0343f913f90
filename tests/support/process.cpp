/*
 * Starts programs by fork and execve with their output sent to temporary files, and collects their
 * exit status. status_ stays empty until the child has been reaped; signal(), wait() and the
 * destructor go by it to leave a reaped pid alone, since the system may give the number to another
 * process. running() reaps without blocking, and wait() polls it.
 */
#include "support/process.h"

#include <cstdio>

#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

extern char** environ;

namespace quorvane::test {

std::filesystem::path bin_dir() {
  const char* d = std::getenv("QUORVANE_BIN_DIR");
  if (d == nullptr)
    throw std::runtime_error("QUORVANE_BIN_DIR is not set");
  return d;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
                           std::vector<std::string> unset,
                           std::optional<std::filesystem::path> cwd) {
  std::random_device rd;
  auto stem = std::filesystem::temp_directory_path() / ("quorvane-child-" + std::to_string(rd()));
  out_path_ = stem.string() + ".out";
  err_path_ = stem.string() + ".err";
  // Build the environment before fork: the child only calls async-signal-safe functions.
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos)
      all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Later steps win: env replaces inherited values, and unset removes a name even when env has
  // just set it.
  for (auto& [k, v] : env)
    all[k] = v;
  for (auto& k : unset)
    all.erase(k);
  std::vector<std::string> env_strings;
  for (auto& [k, v] : all)
    env_strings.push_back(k + "=" + v);
  // The pointers lead into env_strings and argv, so neither may change once they are taken.
  std::vector<char*> envp, args;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv)
    args.push_back(s.data());
  args.push_back(nullptr);
  std::string out = out_path_.string(), err = err_path_.string();
  std::string dir = cwd ? cwd->string() : std::string();

  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o >= 0)
      dup2(o, 1);
    if (e >= 0)
      dup2(e, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0)
      _exit(126);
    // execve does no PATH search, so argv[0] must be a path; a relative one is resolved after the
    // chdir above.
    execve(args[0], args.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  std::filesystem::remove(out_path_, ec);
  std::filesystem::remove(err_path_, ec);
}

void ChildProcess::signal(int sig) {
  if (!status_)
    kill(pid_, sig);
}

bool ChildProcess::running() {
  if (status_)
    return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A death by signal is reported as a shell does it: SIGTERM (15) gives 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (eventually([this] { return !running(); }, timeout))
    return status_;
  // Out of time: the killed child is reaped here so that no zombie stays. status_ becomes 137,
  // while the caller gets nullopt to tell a timeout from an exit.
  kill(pid_, SIGKILL);
  int st;
  waitpid(pid_, &st, 0);
  status_ = 128 + SIGKILL;
  return std::nullopt;
}

std::string ChildProcess::out() const {
  try {
    return read_file(out_path_);
  } catch (...) {
    return {};
  }
}

std::string ChildProcess::err() const {
  try {
    return read_file(err_path_);
  } catch (...) {
    return {};
  }
}

std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (f == nullptr)
    return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
    out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace quorvane::test
