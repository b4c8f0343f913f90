#include "html/document.h"

#include "html/ascii.h"
#include "util/text.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace quorvane::html {

namespace {

// Text inside these elements is program or style text, not page text.
bool holds_no_page_text(const GumboNode* n) {
  const GumboTag t = n->v.element.tag;
  return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_TEMPLATE;
}

// Visits the text below `node` in document order; iterative, so deep trees cannot exhaust the
// stack.
template <class Visit>
void for_each_text(const GumboNode* node, Visit&& visit) {
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack{{node, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = top.node->v.element.children;
    if (top.next >= children.length) {
      stack.pop_back();
      continue;
    }
    const auto* c = static_cast<const GumboNode*>(children.data[top.next++]);
    switch (c->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        visit(std::string_view(c->v.text.text));
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        if (!holds_no_page_text(c))
          stack.push_back({c, 0});
        break;
      default:
        break;
    }
  }
}

bool is_void_tag(std::string_view name) {
  switch (name.size()) {
    case 2:
      return name == "br" || name == "hr";
    case 3:
      return name == "col" || name == "img" || name == "wbr";
    case 4:
      return name == "area" || name == "base" || name == "link" || name == "meta";
    case 5:
      return name == "embed" || name == "input" || name == "param" || name == "track";
    case 6:
      return name == "keygen" || name == "source";
    default:
      return false;
  }
}

// Tags that close an open element of the same name when they start (a new <p> ends the <p>).
bool closes_its_sibling(std::string_view name) {
  switch (name.size()) {
    case 1:
      return name == "p";
    case 2:
      return name == "li" || name == "dt" || name == "dd" || name == "tr" || name == "td" ||
             name == "th";
    case 6:
      return name == "option";
    case 8:
      return name == "optgroup";
    default:
      return false;
  }
}

// Where the comment that starts with "<!--" at `lt` ends, as the parser reads it: at the first
// "-->" (the two dashes of "<!--" may be part of it: "<!-->" and "<!--->" are whole comments) or
// "--!>" after it; at the end of the text when there is none.
std::size_t comment_end(std::string_view text, std::size_t lt) {
  std::size_t end = text.size();
  if (const std::size_t e = text.find("-->", lt + 2); e != std::string_view::npos)
    end = std::min(end, e + 3);
  if (const std::size_t e = text.find("--!>", lt + 4); e != std::string_view::npos)
    end = std::min(end, e + 4);
  return end;
}

// An upper bound on how deep the parser's tree for `text` can nest: every start tag opens an
// element unless it is void or ends a sibling of its name, and an end tag closes only an element
// it finds near the top of the open ones. It over-counts odd markup, never under-counts, and
// stops counting once `limit` is passed.
int markup_depth(std::string_view text, int limit) {
  constexpr std::size_t LOOK_BACK = 16;  // how far down an end tag looks for its element
  std::vector<std::string_view> open;    // names as written; compared without regard to case
  char lowered[16];
  std::size_t i = 0;
  while (i < text.size() && static_cast<int>(open.size()) <= limit) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos)
      break;
    i = lt + 1;
    if (text.compare(lt, 4, "<!--") == 0) {
      i = comment_end(text, lt);
      continue;
    }
    const bool closing = i < text.size() && text[i] == '/';
    if (closing)
      ++i;
    if (i >= text.size() || !ascii::is_alpha(text[i]))
      continue;
    const std::size_t start = i;
    while (i < text.size() && text[i] != '>' && text[i] != '/' && !ascii::is_blank(text[i]))
      ++i;
    const std::string_view name = text.substr(start, i - start);
    if (closing) {
      const std::size_t floor = open.size() > LOOK_BACK ? open.size() - LOOK_BACK : 0;
      for (std::size_t k = open.size(); k-- > floor;) {
        if (ascii::same_name(open[k], name)) {
          open.resize(k);
          break;
        }
      }
      continue;
    }
    // No void or self-ending name is longer than the buffer.
    std::string_view lower_name;
    if (name.size() <= sizeof lowered) {
      for (std::size_t k = 0; k < name.size(); ++k)
        lowered[k] = ascii::lower(name[k]);
      lower_name = std::string_view(lowered, name.size());
    }
    if (is_void_tag(lower_name))
      continue;
    if (closes_its_sibling(lower_name) && !open.empty() && ascii::same_name(open.back(), name))
      continue;
    open.push_back(name);
  }
  return static_cast<int>(open.size());
}

}  // namespace

std::string Element::tag() const {
  const GumboElement& e = node_->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return ascii::lower(std::string(piece.data, piece.length));
}

const char* Element::attribute(const char* name) const {
  const GumboAttribute* a = gumbo_get_attribute(&node_->v.element.attributes, name);
  return a ? a->value : nullptr;
}

bool Element::has_class(std::string_view cls) const {
  const char* value = attribute("class");
  if (value == nullptr || cls.empty())
    return false;
  std::string_view v(value);
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && ascii::is_blank(v[i]))
      ++i;
    size_t j = i;
    while (j < v.size() && !ascii::is_blank(v[j]))
      ++j;
    if (j > i && v.substr(i, j - i) == cls)
      return true;
    i = j;
  }
  return false;
}

std::string Element::text() const {
  std::string out;
  for_each_text(node_, [&](std::string_view t) { out += t; });
  return out;
}

std::string Element::trimmed_text() const {
  std::string out;
  for_each_text(node_, [&](std::string_view t) { out += strip_space(t); });
  return out;
}

Document::Document(std::string utf8) : text_(std::move(utf8)) {
  refuse_deep_markup(text_);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are not needed; recording them costs time
  output_ = gumbo_parse_with_options(&options, text_.data(), text_.size());
}

void Document::refuse_deep_markup(std::string_view utf8) {
  // The parser frees its tree recursively and slows down badly on long runs of unclosed
  // formatting elements, so a page that may nest too deep is refused before it gets there.
  if (markup_depth(utf8, MAX_DEPTH) > MAX_DEPTH) {
    throw std::runtime_error("page markup nested deeper than " + std::to_string(MAX_DEPTH) +
                             " elements");
  }
}

Document::~Document() {
  gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

Element Document::root() const {
  return Element(output_->root);
}

}  // namespace quorvane::html
