#include "providers/quote.h"

#include <stdexcept>

namespace quorvane {

std::string QuoteProvider::get_name(const std::string&) {
  throw std::logic_error(std::string(class_name()) + " has no name lookup");
}

}  // namespace quorvane
