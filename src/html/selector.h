#pragma once

#include "html/document.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::html {

// A CSS selector of the subset the quote sources use: type selectors (and "*"), "#id",
// ".class", compounds of these ("span.sptxt.sp_txt2"), ":not(simple)" and the descendant
// combinator (white space). Matching follows the DOM's querySelector: ancestors named by the
// selector may lie anywhere above the element, also outside the element that is searched.
class Selector {
 public:
  // Throws std::invalid_argument for syntax outside the subset.
  explicit Selector(std::string_view text);

  bool matches(Element e) const;

  struct Simple {
    enum class Kind { type, id, cls } kind;
    std::string value;  // lower-case tag name, id or class
    bool negated = false;
    int tag = -1;  // the parser's tag number for a known type name
  };
  struct Compound {
    std::vector<Simple> parts;  // all must hold; empty matches any element
  };

  // The compounds, left to right (the last one is the element's own).
  const std::vector<Compound>& compounds() const { return compounds_; }

 private:
  std::vector<Compound> compounds_;  // left to right
};

// The first element below `scope` (not `scope` itself) in document order that matches.
std::optional<Element> select_one(Element scope, const Selector& sel);

// Every element below `scope` that matches, in document order.
std::vector<Element> select_all(Element scope, const Selector& sel);

}  // namespace quorvane::html
