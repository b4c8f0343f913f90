#pragma once

#include "providers/quote.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The pages whose quotes are read with selectors.
enum class PageKind { stock, index };

// What one way of reading a page gave.
struct ExtractionOutcome {
  bool refused = false;   // markup nested too deep: no quote, and an error for the log
  bool declined = false;  // the streaming pass left the page to the parsed Document
  std::optional<Quote> quote;
  // Every element each selector found and every text read, in the order the rules meet them.
  std::string survey;
};

struct BothExtractions {
  ExtractionOutcome tree;    // a parsed Document, the reference
  ExtractionOutcome stream;  // the streaming pass

  // The streaming pass gave what the Document gave, or declined the page.
  bool agree() const {
    return stream.declined || (stream.refused == tree.refused && stream.quote == tree.quote &&
                               stream.survey == tree.survey);
  }
};

// Reads the page `body` (bytes in any character set, detected as the sources detect it) both
// ways, so that they can be compared.
BothExtractions extract_both_ways(PageKind kind, std::string_view body);

}  // namespace quorvane
