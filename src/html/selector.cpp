/*
 * Turns selector text into a list of compounds and tests elements against it from right to left.
 * Parsing happens once, in the Selector constructor, and either throws or leaves at least one
 * compound. matches() checks the last compound on the element itself, then climbs the parent links
 * for the earlier ones. select_one and select_all share one document-order walk and differ in
 * whether their visitor stops it.
 */
#include "html/selector.h"

#include "html/ascii.h"

#include <gumbo.h>

#include <stdexcept>

namespace quorvane::html {

namespace {

// Bytes from 0x80 up count as name characters, so UTF-8 names stay whole; the cast is needed where
// char is signed. A backslash does not count, so a CSS escape is rejected.
bool is_name_char(char c) {
  return ascii::is_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

[[noreturn]] void bad(std::string_view text, const char* why) {
  throw std::invalid_argument("unsupported selector \"" + std::string(text) + "\": " + why);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::string name() {
    size_t start = i_;
    while (i_ < text_.size() && is_name_char(text_[i_]))
      ++i_;
    if (i_ == start)
      bad(text_, "name expected");
    return std::string(text_.substr(start, i_ - start));
  }

  // One simple selector; false when none starts here.
  bool simple(Selector::Simple& out, bool allow_not) {
    if (i_ >= text_.size())
      return false;
    const char c = text_[i_];
    if (c == '#') {
      ++i_;
      out = {Selector::Simple::Kind::id, name()};
    } else if (c == '.') {
      ++i_;
      out = {Selector::Simple::Kind::cls, name()};
    } else if (c == '*') {
      ++i_;
      out = {Selector::Simple::Kind::type, "*"};
    } else if (is_name_char(c)) {
      out = {Selector::Simple::Kind::type, ascii::lower(name())};
      // gumbo_tag_enum gives GUMBO_TAG_UNKNOWN for a name it does not know; simple_matches then
      // compares the names as text.
      out.tag = gumbo_tag_enum(out.value.c_str());
    } else if (c == ':' && allow_not && text_.substr(i_, 5) == ":not(") {
      i_ += 5;
      // The inner call assigns the whole of `out`, so `negated` can be set only after it returns.
      // Passing false rejects a nested :not().
      if (!simple(out, false))
        bad(text_, "simple selector expected in :not()");
      if (i_ >= text_.size() || text_[i_] != ')')
        bad(text_, "')' expected");
      ++i_;
      out.negated = true;
    } else {
      return false;
    }
    return true;
  }

  std::vector<Selector::Compound> parse() {
    std::vector<Selector::Compound> out;
    while (true) {
      while (i_ < text_.size() && ascii::is_blank(text_[i_]))
        ++i_;
      if (i_ >= text_.size())
        break;
      Selector::Compound compound;
      Selector::Simple s;
      while (simple(s, true)) {
        // A plain "*" adds no condition and is dropped, which can leave an empty compound.
        // ":not(*)" stays and matches nothing.
        if (!(s.kind == Selector::Simple::Kind::type && s.value == "*" && !s.negated))
          compound.parts.push_back(s);
        s = {};
      }
      // simple() also returns false at characters such as '>' or ','; without this check the outer
      // loop would make no progress there.
      if (i_ < text_.size() && !ascii::is_blank(text_[i_]))
        bad(text_, "unexpected character");
      out.push_back(std::move(compound));
    }
    // Blank text ends here, so matches() can rely on compounds_.back().
    if (out.empty())
      bad(text_, "empty");
    return out;
  }

 private:
  std::string_view text_;
  size_t i_ = 0;
};

bool is_element(const GumboNode* n) {
  return n != nullptr && (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE);
}

bool simple_matches(const Selector::Simple& s, Element e) {
  bool hit = false;
  switch (s.kind) {
    case Selector::Simple::Kind::type:
      if (s.value == "*")
        hit = true;
      else if (s.tag != GUMBO_TAG_UNKNOWN)
        hit = e.node()->v.element.tag == static_cast<GumboTag>(s.tag);
      else
        hit = e.tag() == s.value;
      break;
    case Selector::Simple::Kind::id: {
      const char* id = e.attribute("id");
      // An element without an id is no hit, so ":not(#x)" accepts it.
      hit = id != nullptr && s.value == id;
      break;
    }
    case Selector::Simple::Kind::cls:
      hit = e.has_class(s.value);
      break;
  }
  return hit != s.negated;
}

bool compound_matches(const Selector::Compound& c, Element e) {
  for (const auto& s : c.parts) {
    if (!simple_matches(s, e))
      return false;
  }
  return true;
}

// Calls visit(element) for every element below `node` in document order until it returns false.
// Iterative, following the tree's parent links, so deep trees cannot exhaust the stack.
template <class Visit>
void walk(const GumboNode* scope, Visit& visit) {
  const GumboNode* node = scope;
  unsigned next = 0;  // the child of `node` to look at next
  while (true) {
    const GumboVector& children = node->v.element.children;
    if (next < children.length) {
      const auto* c = static_cast<const GumboNode*>(children.data[next++]);
      if (!is_element(c))
        continue;
      if (!visit(Element(c)))
        return;
      node = c;
      next = 0;
      continue;
    }
    // Tested before climbing, so siblings of the scope are not visited.
    if (node == scope)
      return;
    // Resumes at the sibling after `node`; the index has to be read before `node` becomes its
    // parent.
    next = static_cast<unsigned>(node->index_within_parent) + 1;
    node = node->parent;
  }
}

}  // namespace

Selector::Selector(std::string_view text) : compounds_(Parser(text).parse()) {}

bool Selector::matches(Element e) const {
  if (!compound_matches(compounds_.back(), e))
    return false;
  // Descendant combinators only: matching each earlier compound at the nearest ancestor that
  // fits is enough.
  const GumboNode* n = e.node()->parent;
  // With three compounds k takes the values 1 and 0; with one the body does not run.
  for (size_t k = compounds_.size() - 1; k-- > 0;) {
    while (is_element(n) && !compound_matches(compounds_[k], Element(n)))
      n = n->parent;
    if (!is_element(n))
      return false;
    // The next compound must match above this ancestor: "div div" needs two nested elements, not
    // one counted twice.
    n = n->parent;
  }
  return true;
}

std::optional<Element> select_one(Element scope, const Selector& sel) {
  std::optional<Element> found;
  auto visit = [&](Element e) {
    if (sel.matches(e)) {
      found = e;
      // Ends the walk, so the first match in document order is kept.
      return false;
    }
    return true;
  };
  walk(scope.node(), visit);
  return found;
}

std::vector<Element> select_all(Element scope, const Selector& sel) {
  std::vector<Element> found;
  auto visit = [&](Element e) {
    if (sel.matches(e))
      found.push_back(e);
    return true;
  };
  walk(scope.node(), visit);
  return found;
}

}  // namespace quorvane::html
