// A stock page's body bytes, any character set, to a quote and to the stock's name.
#include "page_extraction.h"
#include "providers/provider_kr.h"
#include "util/utf8.h"

#include <optional>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  fuzz::check_page([](std::string_view body) { return parse_kr_page(body); },
                   fuzz::as_text(data, size));
  fuzz::check_both_ways(PageKind::stock, fuzz::as_text(data, size));
  fuzz::check_depth_bound(fuzz::as_text(data, size));
  fuzz::on_worker_stack([&] {
    std::optional<std::string> name;
    try {
      name = parse_kr_name(fuzz::as_text(data, size));
    } catch (const std::exception&) {
      return;  // markup nested too deep: the lookup fails and the item keeps its code
    }
    if (name) {
      fuzz::require(!name->empty(), "a name is never empty");
      fuzz::require(!utf8::first_invalid(*name), "a name is valid UTF-8");
      fuzz::require(name->front() != ' ' && name->back() != ' ', "a name is trimmed");
      fuzz::require(name->size() <= 4 * MAX_KR_PAGE_NAME, "a name is bounded");
    }
  });
  return 0;
}
