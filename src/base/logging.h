#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvane {

// A local calendar day, as written in the dated log file names ("2026-12-15").
struct LogDay {
  int year = 0, month = 0, day = 0;
  auto operator<=>(const LogDay&) const = default;
  std::string text() const;
};

// Writes every record to one file, flushed per record, and rotates it at local midnight:
// the first record of a later day renames the file to "<name>.YYYY-MM-DD" after the day its
// records belong to and begins a new one. The day of a file that already exists is read from its
// last record, so a start on a later day rotates too, and a file that another copy of the program
// has rotated meanwhile is never renamed twice. Only the `keep` newest dated files stay.
// A record that does not fit on a full disk is lost, never written later; the next record that
// fits begins a line of its own.
// Rotation follows the records' own time stamps, so tests drive it with constructed records.
class MidnightRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (or creates) the file; throws spdlog::spdlog_ex when it cannot.
  explicit MidnightRotatingSink(std::filesystem::path path, int keep = 5);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open_();
  void open_for_append_();
  void rotate_to_(const LogDay& record_day);
  void prune_();

  std::filesystem::path path_;
  int keep_;
  std::ofstream out_;
  std::optional<LogDay> day_;  // day of the last record in the open file
  bool mid_line_ = false;      // the file ends inside a record that a full disk cut short
};

// The record layout "2026-12-15 13:20:13,123 [INFO] message".
std::unique_ptr<spdlog::formatter> make_log_formatter();

// The local day of a point in time.
LogDay local_day(std::chrono::system_clock::time_point t);

// The day of the last record in a log file; the file's modification day when no record line is
// found; nullopt for a missing or empty file.
std::optional<LogDay> last_record_day(const std::filesystem::path& path);

// Makes the process-wide logger: level INFO, records to `log_path`. Throws when the file cannot
// be opened, leaving the previous logger in place.
void setup_logging(const std::filesystem::path& log_path);

// Makes a logger that writes to stderr in the same layout (for tools and start-up failures).
void setup_stderr_logging();

// Logs `message` at ERROR followed by the failure's description (type, message, nested causes)
// and the stack where it was caught.
void log_exception(const std::string& message, std::exception_ptr ep = std::current_exception());

// The description of a failure, as its message: what() of the exception.
std::string exception_message(std::exception_ptr ep = std::current_exception());

// The description that `log_exception` writes after the trace: type, message, nested causes.
std::string exception_description(std::exception_ptr ep = std::current_exception());

}  // namespace quorvane
