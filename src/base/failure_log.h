#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The failed attempts of one thing (a watch item's quote, the notice poll, the version request)
// since it last worked.
struct FailureRun {
  long long failures = 0;
  double first_failure = 0;  // wall-clock seconds of the run's first failed attempt
};

// Keeps, per key, the run of failures since the last success, so that an outage writes a stack
// trace once per run and error rather than once per attempt, and its end can be told in one line.
// Safe to use from any thread.
class FailureLog {
 public:
  // Counts a failed attempt of `key` made at `now`. `error` is the description its record shows,
  // or nullopt when the attempt failed without a record. True when the record should carry the
  // trace: the first failure since the last success (or since start), or an error other than
  // the previous failure's.
  bool failed(const std::string& key, std::optional<std::string_view> error, double now);

  // A successful attempt of `key`: the run of failures it ends, nullopt when there was none.
  std::optional<FailureRun> succeeded(const std::string& key);

  // The run `key` is in, nullopt when its last attempt worked.
  std::optional<FailureRun> run(const std::string& key) const;

 private:
  struct State {
    FailureRun run;
    std::optional<std::string> last_error;  // as compared, see same_error
  };
  mutable std::mutex mu_;
  std::map<std::string, State> states_;
};

// Whether two error descriptions tell of the same error. Durations in milliseconds, which curl
// writes into its messages ("after 3001 ms"), differ from attempt to attempt and are left out.
bool same_error(std::string_view a, std::string_view b);

// A span of time for a log line: "35 s", "4 min 10 s", "16 h 05 min".
std::string elapsed_text(double seconds);
// The same in Korean: "35초", "4분 10초", "16시간 5분".
std::string elapsed_text_ko(double seconds);

// One attempt of `key`, made on the calling thread. While it lives, the failures that code deep
// inside the attempt notes with `note_failure` count for `key`: a quote source does not know
// which watch item it fetches for, the refresh that calls it does.
class FailureScope {
 public:
  FailureScope(FailureLog& log, std::string key, double now);
  ~FailureScope();
  FailureScope(const FailureScope&) = delete;
  FailureScope& operator=(const FailureScope&) = delete;

  // Whether a failure was noted during the attempt.
  bool failure_noted() const { return noted_; }
  // Whether a request of the attempt was held back unsent because its host rests or is slowed
  // (note_host_held): the attempt then says nothing about the thing itself.
  bool host_held() const { return held_; }
  // Ends the attempt as failed; counted once, also when nothing was noted.
  void failed();
  // Ends the attempt as a success: the run of failures it ends, if any.
  std::optional<FailureRun> succeeded();

 private:
  friend bool note_failure(std::string_view error);
  friend void note_host_held();

  FailureLog& log_;
  std::string key_;
  double now_;
  bool noted_ = false;
  bool held_ = false;
  FailureScope* outer_;
};

// Notes a failure of the attempt the calling thread is making, described as `error`. True when
// its record should carry the trace; always true outside an attempt.
bool note_failure(std::string_view error);

// Notes that the attempt the calling thread is making sent nothing: its host is held back.
// Nothing happens outside an attempt.
void note_host_held();

}  // namespace quorvane
