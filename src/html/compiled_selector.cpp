/*
 * Matches elements against descendant selectors without a tree. The constructor compiles each
 * watch's selector into tests, gives every compound its own bit and derives a cheap filter for
 * elements that cannot match. For each element, match turns the id and classes into bits, runs the
 * tests and returns the reach bits, which serve as parent_reach for the element's children.
 */
#include "html/compiled_selector.h"

#include "html/ascii.h"

#include <algorithm>

namespace quorvane::html::stream {

namespace {

// The bit of `name` among `names`, added when missing; 0 past the 64 bits.
std::uint64_t bit_of(std::vector<std::string_view>& names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end())
    it = names.insert(names.end(), name);
  // A name past the 64th is still stored, so the list's size makes the constructor throw; testing
  // the index avoids an undefined shift by 64 or more.
  const auto index = it - names.begin();
  return index < 64 ? std::uint64_t{1} << index : 0;
}

}  // namespace

CompiledSelectors::CompiledSelectors(std::span<const Watch> watches) : watches_(watches) {
  std::uint32_t bit = 0;
  for (const Watch& w : watches_) {
    // Bits run on across the watches: after a first selector of two compounds, the next one starts
    // at bit 2.
    first_bit_.push_back(bit);
    bit += static_cast<std::uint32_t>(w.selector->compounds().size());
    std::vector<std::vector<Test>> compounds;
    for (const Selector::Compound& c : w.selector->compounds()) {
      std::vector<Test> tests;
      for (const Selector::Simple& simple : c.parts)
        tests.push_back(compile(simple));
      compounds.push_back(std::move(tests));
    }
    compiled_.push_back(std::move(compounds));
  }
  // Has to precede the shifts below and those in match, which are defined only for watch numbers
  // under 32 and compound bits under 64.
  if (bit > 64 || watches_.size() > 32 || classes_.size() > 64 || ids_.size() > 64)
    throw Unsure{};
  for (std::size_t w = 0; w < watches_.size(); ++w) {
    if (watches_[w].keeps_text)
      text_watches_ |= 1u << w;
  }
  // An element with none of the classes and ids and none of the type names cannot match
  // unless some compound matches any element.
  for (const auto& compounds : compiled_) {
    for (const auto& tests : compounds) {
      if (compound_matches(tests, Tag::other, "", Marks{}))
        plain_may_match_ = true;
      for (const Test& t : tests) {
        if (t.kind == Selector::Simple::Kind::type && !t.any) {
          // The probe above has an empty name, so it cannot show that a type name without its own
          // Tag may match; the filter then has to let every element through.
          if (t.tag == Tag::other)
            plain_may_match_ = true;
          else
            named_tags_[static_cast<std::size_t>(t.tag)] = true;
        }
      }
    }
  }
}

CompiledSelectors::Test CompiledSelectors::compile(const Selector::Simple& s) {
  Test t{s.kind, s.negated, false, Tag::other, s.value, 0};
  switch (s.kind) {
    case Selector::Simple::Kind::type:
      t.any = s.value == "*";
      t.tag = tag_of(s.value);
      break;
    case Selector::Simple::Kind::id:
      // An empty value gets no bit, so its test never hits, and a negated one always passes.
      t.bit = s.value.empty() ? 0 : bit_of(ids_, s.value);
      break;
    case Selector::Simple::Kind::cls:
      t.bit = s.value.empty() ? 0 : bit_of(classes_, s.value);
      break;
  }
  return t;
}

inline CompiledSelectors::Marks CompiledSelectors::marks_of(const Attributes& a) const {
  Marks m;
  if (a.has_id && !a.id.empty()) {
    for (std::size_t k = 0; k < ids_.size(); ++k) {
      if (ids_[k] == a.id)
        m.ids |= std::uint64_t{1} << k;
    }
  }
  if (a.has_class && !classes_.empty()) {
    const std::string_view v = a.cls;
    std::size_t i = 0;
    while (i < v.size()) {
      while (i < v.size() && ascii::is_blank(v[i]))
        ++i;
      std::size_t j = i;
      while (j < v.size() && !ascii::is_blank(v[j]))
        ++j;
      // Trailing blanks leave an empty token here; it matches nothing, as compile keeps empty
      // names out of classes_.
      const std::string_view token = v.substr(i, j - i);
      for (std::size_t k = 0; k < classes_.size(); ++k) {
        if (classes_[k] == token)
          m.classes |= std::uint64_t{1} << k;
      }
      i = j;
    }
  }
  return m;
}

inline bool CompiledSelectors::compound_matches(const std::vector<Test>& tests, Tag tag,
                                                std::string_view name, const Marks& m) {
  for (const Test& t : tests) {
    bool hit = false;
    switch (t.kind) {
      case Selector::Simple::Kind::type:
        hit = t.any || (t.tag != Tag::other ? t.tag == tag : ascii::equals_lower(name, t.name));
        break;
      case Selector::Simple::Kind::id:
        hit = (m.ids & t.bit) != 0;
        break;
      case Selector::Simple::Kind::cls:
        hit = (m.classes & t.bit) != 0;
        break;
    }
    // A plain test has to hit and a negated one has to miss.
    if (hit == t.negated)
      return false;
  }
  return true;
}

Match CompiledSelectors::match(Tag tag, std::string_view name, const Attributes& attrs,
                               std::uint64_t parent_reach, std::uint32_t parent_inside) const {
  Match out;
  out.reach = parent_reach;
  const Marks marks = marks_of(attrs);
  const bool may_match = plain_may_match_ || marks.classes != 0 || marks.ids != 0 ||
                         named_tags_[static_cast<std::size_t>(tag)];
  for (std::size_t w = 0; may_match && w < watches_.size(); ++w) {
    const auto& compounds = compiled_[w];
    const std::uint32_t base = first_bit_[w];
    for (std::size_t k = 0; k < compounds.size(); ++k) {
      // Reads the parent's bits and not out.reach, so that a single div cannot serve as both
      // halves of "div div".
      const bool before = k == 0 || ((parent_reach >> (base + k - 1)) & 1u) != 0;
      // A compound's bit is set only where the one before it was already reached, and bits are
      // inherited, so no later compound can be open either.
      if (!before)
        break;
      if (!compound_matches(compounds[k], tag, name, marks))
        continue;
      out.any_compound = true;
      if (k + 1 == compounds.size()) {
        // Only the parent's state counts, so an element matched in this same call does not lie
        // within itself.
        const std::uint32_t within = watches_[w].within;
        if (within == 0 || (parent_inside & within) != 0)
          out.matched |= 1u << w;
      } else {
        out.reach |= std::uint64_t{1} << (base + k);
      }
    }
  }
  return out;
}

}  // namespace quorvane::html::stream
