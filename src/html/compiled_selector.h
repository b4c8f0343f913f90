#pragma once

#include "html/selector.h"
#include "html/stream.h"
#include "html/tags.h"
#include "html/tokenizer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::html::stream {

// What the watches' selectors say of one element, given what they said of its parent.
struct Match {
  std::uint32_t matched = 0;  // a bit per watch the element is kept for
  // A bit per compound of every watch: some chain of the selector's compounds up to this one
  // ends at the element or above it (so the next compound may match below).
  std::uint64_t reach = 0;
  bool any_compound = false;  // some compound matches the element itself
};

// The selectors of the watches, compiled to match elements as their start tags stream by, with
// no tree to look up: class names and ids become bits, and the descendant combinator becomes a
// bit per compound carried down from the parent.
class CompiledSelectors {
 public:
  // Throws Unsure for more watches (32), compounds, class names or ids (64 each) than the bits
  // hold.
  explicit CompiledSelectors(std::span<const Watch> watches);

  // The element with `tag`, its `name` as written and `attrs`, below a parent whose reach is
  // `parent_reach` and which was kept, or lies below an element kept, for the watches of
  // `parent_inside`.
  Match match(Tag tag, std::string_view name, const Attributes& attrs, std::uint64_t parent_reach,
              std::uint32_t parent_inside) const;

  // Whether a watch of `matched` keeps the text of its elements.
  bool keeps_text(std::uint32_t matched) const { return (matched & text_watches_) != 0; }

 private:
  // One simple selector, with names turned into bits of the element's classes and id.
  struct Test {
    Selector::Simple::Kind kind;
    bool negated;
    bool any;  // "*"
    Tag tag;   // a known type name
    std::string_view name;
    std::uint64_t bit;  // of classes_ or ids_
  };
  // Which of classes_ and ids_ the element has.
  struct Marks {
    std::uint64_t classes = 0;
    std::uint64_t ids = 0;
  };

  Test compile(const Selector::Simple& s);
  Marks marks_of(const Attributes& a) const;
  static bool compound_matches(const std::vector<Test>& tests, Tag tag, std::string_view name,
                               const Marks& m);

  std::span<const Watch> watches_;
  std::vector<std::uint32_t> first_bit_;                  // per watch: its first compound's bit
  std::vector<std::vector<std::vector<Test>>> compiled_;  // per watch, per compound
  std::vector<std::string_view> classes_, ids_;           // named by the watches
  std::array<bool, static_cast<std::size_t>(Tag::count)> named_tags_{};  // by type selectors
  bool plain_may_match_ = false;
  std::uint32_t text_watches_ = 0;  // a bit per watch that keeps texts
};

}  // namespace quorvane::html::stream
