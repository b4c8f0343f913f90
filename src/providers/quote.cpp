#include "providers/quote.h"

#include "base/failure_log.h"
#include "base/logging.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace quorvane {

std::string QuoteProvider::get_name(const std::string&) {
  throw std::logic_error(std::string(class_name()) + " has no name lookup");
}

namespace {

bool is_host_held(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const HostRestingError&) {
    return true;
  } catch (...) {
    return false;  // any other failure
  }
}

}  // namespace

void log_source_failure(std::string_view message) noexcept {
  try {
    if (is_host_held(std::current_exception())) {
      note_host_held();  // the rest itself was logged when it began
      return;
    }
    if (note_failure(exception_description()))
      log_exception(std::string(message));
    else
      spdlog::error("{}", message);  // the same error again: the run's first record has the trace
  } catch (...) {
    // Silent: the logger itself failed, and a quote source must not throw even then.
  }
}

}  // namespace quorvane
