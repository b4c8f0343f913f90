#include "base/logging.h"

#include "base/paths.h"
#include "platform/local_time.h"
#include "platform/stack_trace.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <typeinfo>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace quorvane {

namespace fs = std::filesystem;

namespace {

class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const char* name = "INFO";
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        break;
    }
    dest.append(name, name + std::char_traits<char>::length(name));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

bool parse_day(const std::string& s, LogDay& out) {
  // "YYYY-MM-DD HH:MM:SS,mmm [" at the start of a record line.
  static const std::regex record(R"(^(\d{4})-(\d{2})-(\d{2}) \d{2}:\d{2}:\d{2},\d{3} \[)");
  std::smatch m;
  if (!std::regex_search(s, m, record))
    return false;
  out = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
  return true;
}

// True when the file's last byte is not a line end: a record cut short by a full disk or a
// killed process.
bool ends_mid_line(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0)
    return false;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(size - 1));
  char last = '\n';
  return in.get(last) && last != '\n';
}

std::string demangle(const char* name) {
#if defined(__GNUG__)
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && d != nullptr) {
    std::string s(d);
    std::free(d);
    return s;
  }
#endif
  return name;
}

void describe(std::exception_ptr ep, std::string& out, int depth) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    if (depth > 0)
      out += "\nCaused by: ";
    std::string type = demangle(typeid(e).name());
    // throw_with_nested wraps the thrown type; name the type the code threw.
    const std::string wrapper = "std::_Nested_exception<";
    if (type.rfind(wrapper, 0) == 0 && type.back() == '>') {
      type = type.substr(wrapper.size(), type.size() - wrapper.size() - 1);
    }
    out += type;
    out += ": ";
    out += e.what();
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      if (depth < 8)
        describe(std::current_exception(), out, depth + 1);
    }
  } catch (...) {
    if (depth > 0)
      out += "\nCaused by: ";
    out += "unknown exception";
  }
}

}  // namespace

std::string LogDay::text() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

LogDay local_day(std::chrono::system_clock::time_point t) {
  const std::tm tm = platform::local_tm(std::chrono::system_clock::to_time_t(t));
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::optional<LogDay> last_record_day(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size == 0)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  // A record with a long trace can span many lines: look back far enough for a record line.
  const std::uintmax_t tail = std::min<std::uintmax_t>(size, 256 * 1024);
  in.seekg(static_cast<std::streamoff>(size - tail));
  std::string buf(tail, '\0');
  in.read(buf.data(), static_cast<std::streamsize>(tail));
  buf.resize(static_cast<size_t>(in.gcount()));
  size_t end = buf.size();
  while (end > 0) {
    size_t start = buf.rfind('\n', end - 1);
    size_t line_start = (start == std::string::npos) ? 0 : start + 1;
    LogDay d;
    if (parse_day(buf.substr(line_start, std::min<size_t>(end - line_start, 32)), d))
      return d;
    if (start == std::string::npos)
      break;
    end = start;
  }
  auto mtime = fs::last_write_time(path, ec);
  if (ec)
    return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(mtime);
  return local_day(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
}

MidnightRotatingSink::MidnightRotatingSink(fs::path path, int keep)
    : path_(std::move(path)), keep_(keep) {
  set_formatter(make_log_formatter());
  // At once rather than at the first record: spdlog swallows what a record's write throws.
  open_();
}

void MidnightRotatingSink::open_() {
  day_ = last_record_day(path_);
  mid_line_ = ends_mid_line(path_);
  errno = 0;
  open_for_append_();
  if (!out_) {
    const int err = errno;
    throw spdlog::spdlog_ex("cannot open log file " + path_text(path_) +
                            (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
  }
}

void MidnightRotatingSink::open_for_append_() {
  // Unbuffered: each record goes to the file in one write of its own, and what a full disk
  // refuses is dropped rather than kept in a buffer and written, half of it twice, later on.
  out_.rdbuf()->pubsetbuf(nullptr, 0);
  out_.open(path_, std::ios::binary | std::ios::app);
}

void MidnightRotatingSink::sink_it_(const spdlog::details::log_msg& msg) {
  const LogDay record_day = local_day(msg.time);
  if (!out_.is_open())
    open_();  // the reopen after a rotation failed: try again
  if (day_ && *day_ < record_day)
    rotate_to_(record_day);
  spdlog::memory_buf_t buf;
  if (mid_line_)
    buf.push_back('\n');  // the last record was cut short by a full disk: begin a line of its own
  formatter_->format(msg, buf);
  out_.clear();  // a failed write (full disk) must not silence every later record
  const std::streamsize written =
      out_.is_open() ? out_.rdbuf()->sputn(buf.data(), static_cast<std::streamsize>(buf.size()))
                     : 0;
  if (written > 0)
    mid_line_ = buf[static_cast<size_t>(written) - 1] != '\n';
  day_ = record_day;
}

void MidnightRotatingSink::flush_() {
  out_.flush();
}

void MidnightRotatingSink::rotate_to_(const LogDay& record_day) {
  out_.close();
  // Another copy of the program may have rotated the file already: look at what is there now.
  auto on_disk = last_record_day(path_);
  if (on_disk && *on_disk < record_day) {
    fs::path dated = path_;
    dated += "." + on_disk->text();
    std::error_code ec;
    if (!fs::exists(dated, ec)) {
      fs::rename(path_, dated, ec);
    } else {
      // Never overwrite a dated file: add these records to it.
      std::ifstream in(path_, std::ios::binary);
      std::ofstream app(dated, std::ios::binary | std::ios::app);
      if (in && app) {
        app << in.rdbuf();
        app.close();
        in.close();
        fs::remove(path_, ec);
      }
    }
    prune_();
  }
  open_for_append_();
  day_ = last_record_day(path_);
  mid_line_ = ends_mid_line(path_);
}

void MidnightRotatingSink::prune_() {
  static const std::regex dated_name(R"(\.\d{4}-\d{2}-\d{2}$)");
  // UTF-8 names: string() would throw for a name outside the ANSI code page on Windows.
  const std::string prefix = path_text(path_.filename());
  std::vector<fs::path> dated;
  std::error_code ec;
  for (const auto& e :
       fs::directory_iterator(path_.parent_path().empty() ? "." : path_.parent_path(), ec)) {
    const std::string name = path_text(e.path().filename());
    if (name.size() == prefix.size() + 11 && name.compare(0, prefix.size(), prefix) == 0 &&
        std::regex_search(name, dated_name)) {
      dated.push_back(e.path());
    }
  }
  if (static_cast<int>(dated.size()) <= keep_)
    return;
  std::sort(dated.begin(), dated.end());  // names sort by date
  for (size_t i = 0; i + static_cast<size_t>(keep_) < dated.size(); ++i)
    fs::remove(dated[i], ec);
}

std::unique_ptr<spdlog::formatter> make_log_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  f->add_flag<UpperLevelFlag>('*');
  f->set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %v");
  return f;
}

void setup_logging(const fs::path& log_path) {
  auto sink = std::make_shared<MidnightRotatingSink>(log_path);
  auto logger = std::make_shared<spdlog::logger>("quorvane", sink);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

void setup_stderr_logging() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(make_log_formatter());
  auto logger = std::make_shared<spdlog::logger>("quorvane", sink);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
}

std::string exception_message(std::exception_ptr ep) {
  if (!ep)
    return {};
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string exception_description(std::exception_ptr ep) {
  std::string text;
  if (ep)
    describe(ep, text, 0);
  else
    text = "no exception";
  return text;
}

void log_exception(const std::string& message, std::exception_ptr ep) {
  std::string text = message;
  text += "\nTraceback (where it was caught, innermost first):";
  for (const auto& frame : platform::capture_stack(1)) {
    text += "\n  ";
    text += frame;
  }
  text += "\n";
  text += exception_description(ep);
  spdlog::error("{}", text);
}

}  // namespace quorvane
