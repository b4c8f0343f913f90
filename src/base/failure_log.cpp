#include "base/failure_log.h"

#include <cmath>

namespace quorvane {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `text` continues at `at` with `word` followed by the end or a character that ends a
// word.
bool word_at(std::string_view text, size_t at, std::string_view word) {
  if (text.substr(at, word.size()) != word)
    return false;
  const size_t end = at + word.size();
  return end == text.size() || !is_alnum(text[end]);
}

// The description with every number of milliseconds replaced by "#".
std::string error_shape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_digit(text[end]))
      ++end;
    if (word_at(text, end, " ms") || word_at(text, end, " milliseconds"))
      out += '#';
    else
      out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// The attempt the calling thread is making; the innermost one when attempts nest.
thread_local FailureScope* current_scope = nullptr;

long long whole_seconds(double seconds) {
  return seconds > 0 ? std::llround(seconds) : 0;
}

}  // namespace

bool FailureLog::failed(const std::string& key, std::optional<std::string_view> error, double now) {
  std::lock_guard lk(mu_);
  State& s = states_[key];
  if (s.run.failures == 0)
    s.run.first_failure = now;
  ++s.run.failures;
  if (!error)
    return false;  // no record; the next one is compared with the last error that had one
  std::string shape = error_shape(*error);
  // A new run has no last error: its first record carries the trace.
  const bool trace = !s.last_error || *s.last_error != shape;
  s.last_error = std::move(shape);
  return trace;
}

std::optional<FailureRun> FailureLog::succeeded(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = states_.find(key);
  if (it == states_.end())
    return std::nullopt;
  FailureRun run = it->second.run;
  states_.erase(it);
  return run;
}

std::optional<FailureRun> FailureLog::run(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = states_.find(key);
  if (it == states_.end())
    return std::nullopt;
  return it->second.run;
}

bool same_error(std::string_view a, std::string_view b) {
  return error_shape(a) == error_shape(b);
}

std::string elapsed_text(double seconds) {
  const long long s = whole_seconds(seconds);
  if (s < 60)
    return std::to_string(s) + " s";
  if (s < 3600)
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

std::string elapsed_text_ko(double seconds) {
  const long long s = whole_seconds(seconds);
  if (s < 60)
    return std::to_string(s) + "초";
  if (s < 3600)
    return std::to_string(s / 60) + "분 " + std::to_string(s % 60) + "초";
  return std::to_string(s / 3600) + "시간 " + std::to_string(s % 3600 / 60) + "분";
}

FailureScope::FailureScope(FailureLog& log, std::string key, double now)
    : log_(log), key_(std::move(key)), now_(now), outer_(current_scope) {
  current_scope = this;
}

FailureScope::~FailureScope() {
  current_scope = outer_;
}

void FailureScope::failed() {
  if (!noted_)
    log_.failed(key_, std::nullopt, now_);
  noted_ = true;
}

std::optional<FailureRun> FailureScope::succeeded() {
  return log_.succeeded(key_);
}

bool note_failure(std::string_view error) {
  FailureScope* scope = current_scope;
  if (scope == nullptr)
    return true;
  scope->noted_ = true;
  return scope->log_.failed(scope->key_, error, scope->now_);
}

void note_host_held() {
  if (FailureScope* scope = current_scope)
    scope->held_ = true;
}

}  // namespace quorvane
