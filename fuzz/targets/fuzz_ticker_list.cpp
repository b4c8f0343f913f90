// The bytes of the ticker list (kr.json). The listings read from the reader's events must be
// those of the parsed document.
#include "fuzz_support.h"
#include "tickers/ticker_directory.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <vector>

namespace {

using quorvane::TickerListing;

std::optional<std::string> text_member(const nlohmann::json& element, const char* key) {
  if (!element.is_object())
    return std::nullopt;
  const auto it = element.find(key);
  if (it == element.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// The listings as the whole parsed document gives them; nullopt when it is no list.
std::optional<std::vector<TickerListing>> listings_of_document(std::string_view bytes) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_array())
    return std::nullopt;
  std::vector<TickerListing> out;
  for (const auto& element : doc)
    out.push_back({text_member(element, "code"), text_member(element, "name")});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view bytes = fuzz::as_text(data, size);
  fuzz::on_worker_stack([&] {
    std::optional<std::vector<TickerListing>> listings;
    try {
      listings = parse_ticker_list(bytes);
    } catch (const std::exception&) {
    }
    if (!bytes.starts_with("\xEF\xBB\xBF")) {
      fuzz::require(listings == listings_of_document(bytes),
                    "the listings are those of the parsed document");
    }
    if (!listings)
      return;
    for (const TickerListing& listing : *listings) {
      if (listing.name) {
        (void)hangul_initials(*listing.name);
        (void)initials_keyword(*listing.name);
      }
    }
  });
  return 0;
}
