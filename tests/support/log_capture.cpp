/*
 * Swaps spdlog's default logger for one whose only sink keeps messages of info level and above in
 * memory. Reads return copies made under the sink's mutex, so other threads may go on logging
 * meanwhile.
 */
#include "support/log_capture.h"

#include <spdlog/spdlog.h>

namespace quorvane::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> copy() {
    std::lock_guard l(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard l(mutex_);
    records_.clear();
  }

 protected:
  // base_sink already holds mutex_ here, so locking it again would deadlock.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
  // A logger without sinks drops later messages; the default logger from before the capture is not
  // put back.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("null"));
}

std::vector<LogRecord> LogCapture::records() const {
  return sink_->copy();
}

std::vector<LogRecord> LogCapture::with_first_line(const std::string& first_line) const {
  std::vector<LogRecord> out;
  for (auto& r : sink_->copy()) {
    // "abc" matches "abc" and "abc\nmore", but not "abcd".
    if (r.message.compare(0, first_line.size(), first_line) == 0 &&
        (r.message.size() == first_line.size() || r.message[first_line.size()] == '\n'))
      out.push_back(r);
  }
  return out;
}

void LogCapture::clear() {
  sink_->clear();
}

}  // namespace quorvane::test
