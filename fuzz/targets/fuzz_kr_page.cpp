// A stock page's body bytes, any character set, to a quote.
#include "page_extraction.h"
#include "providers/provider_kr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  fuzz::check_page([](std::string_view body) { return parse_kr_page(body); },
                   fuzz::as_text(data, size));
  fuzz::check_both_ways(PageKind::stock, fuzz::as_text(data, size));
  fuzz::check_depth_bound(fuzz::as_text(data, size));
  return 0;
}
