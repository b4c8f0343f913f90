#include "html/document.h"

#include "util/text.h"

#include <gumbo.h>

#include <cstring>

namespace quorvane::html {

namespace {

bool is_class_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Text inside these elements is program or style text, not page text.
bool holds_no_page_text(const GumboNode* n) {
  const GumboTag t = n->v.element.tag;
  return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_TEMPLATE;
}

template <class Visit>
void for_each_text(const GumboNode* node, Visit&& visit) {
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* c = static_cast<const GumboNode*>(children.data[i]);
    switch (c->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        visit(std::string_view(c->v.text.text));
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        if (!holds_no_page_text(c))
          for_each_text(c, visit);
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::string Element::tag() const {
  const GumboElement& e = node_->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  }
  return name;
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
    while (i < v.size() && is_class_space(v[i]))
      ++i;
    size_t j = i;
    while (j < v.size() && !is_class_space(v[j]))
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
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are not needed; recording them costs time
  output_ = gumbo_parse_with_options(&options, text_.data(), text_.size());
}

Document::~Document() {
  gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

Element Document::root() const {
  return Element(output_->root);
}

}  // namespace quorvane::html
