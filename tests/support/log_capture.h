#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::test {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string message;  // the whole message, trace lines included
};

// Makes the process-wide logger record into memory while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Records whose message starts with `first_line` followed by the end or a line break.
  std::vector<LogRecord> with_first_line(const std::string& first_line) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace quorvane::test
