#include "providers/quote.h"

#include "base/logging.h"

#include <stdexcept>

namespace quorvane {

std::string QuoteProvider::get_name(const std::string&) {
  throw std::logic_error(std::string(class_name()) + " has no name lookup");
}

void log_source_failure(std::string_view message) noexcept {
  try {
    log_exception(std::string(message));
  } catch (...) {
    // Silent: the logger itself failed, and a quote source must not throw even then.
  }
}

}  // namespace quorvane
