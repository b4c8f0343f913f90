#pragma once

#include "fuzz_support.h"
#include "html/document.h"
#include "html/markup_depth.h"
#include "providers/page_extraction.h"
#include "providers/quote.h"

#include <exception>
#include <optional>
#include <string_view>

namespace quorvane::fuzz {

// What a page extraction gave: a quote, nothing, or a refusal (a thrown std::exception, which
// the quote source turns into a failure line).
struct PageOutcome {
  std::optional<Quote> quote;
  bool refused = false;
};

template <class Extract>
PageOutcome extract_page(Extract&& extract, std::string_view body) {
  PageOutcome out;
  try {
    out.quote = extract(body);
  } catch (const std::exception&) {
    out.refused = true;
  }
  return out;
}

// Runs the page through `extract` on a worker-sized stack and checks the quote it gives.
template <class Extract>
void check_page(Extract&& extract, std::string_view body) {
  PageOutcome outcome;
  on_worker_stack([&] { outcome = extract_page(extract, body); });
  if (outcome.quote) {
    require(finite(outcome.quote->price), "the price is a finite number");
    require(finite(outcome.quote->prev_close), "the previous close is a finite number");
  }
}

// Reads the page both ways, the streaming pass and the parsed Document, and checks that the
// streaming pass gives what the Document gives or leaves the page to it.
inline void check_both_ways(PageKind kind, std::string_view body) {
  BothExtractions both;
  on_worker_stack([&] { both = extract_both_ways(kind, body); });
  require(both.agree(), "the streaming pass agrees with the parsed Document");
}

// The depth bound that refuses deep pages before the parser sees them must hold for the tree
// the parser builds.
inline void check_depth_bound(std::string_view body) {
  const int bound = html::markup_depth_bound(body, 1 << 30);
  if (bound > html::Document::MAX_DEPTH ||
      html::markup_bounds(body, html::Document::MAX_DEPTH).attributes >
          html::Document::MAX_ATTRIBUTES) {
    return;  // refused before the parser sees it
  }
  int depth = 0;
  on_worker_stack([&] { depth = html::Document(std::string(body)).depth(); });
  require(depth <= bound, "the depth bound is not below the parsed tree's depth");
}

}  // namespace quorvane::fuzz
