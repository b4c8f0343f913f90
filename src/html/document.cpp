#include "html/document.h"

#include "html/ascii.h"
#include "html/markup_depth.h"
#include "util/text.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::html {

namespace {

// Text inside these elements is program or style text, not page text.
bool holds_no_page_text(const GumboNode* n) {
  const GumboTag t = n->v.element.tag;
  return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_TEMPLATE;
}

// Visits the text below `node` in document order; iterative, so deep trees cannot exhaust the
// stack. A script or style element has no page text, whether it is `node` itself or below it:
// its text is not what a reader of the page sees.
template <class Visit>
void for_each_text(const GumboNode* node, Visit&& visit) {
  if (holds_no_page_text(node))
    return;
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

}  // namespace

// All the memory of one parse, released in one step: the parser's own freeing walks its tree
// recursively, which a deep tree turns into a stack overflow. Blocks are rounded up to powers
// of two, and a freed block is reused for the next one of its size; whatever the parser keeps
// goes when the arena does.
class Document::Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* chunk : chunks_)
      std::free(chunk);
  }

  void* allocate(std::size_t size) {
    unsigned size_class = MIN_CLASS;
    while ((std::size_t{1} << size_class) < size + HEADER) {
      if (++size_class >= MAX_CLASS)
        throw std::bad_alloc();
    }
    std::byte* block;
    if (Free* f = free_[size_class]) {
      free_[size_class] = f->next;
      block = reinterpret_cast<std::byte*>(f);
    } else {
      block = carve(std::size_t{1} << size_class);
    }
    *reinterpret_cast<unsigned*>(block) = size_class;
    return block + HEADER;
  }

  void deallocate(void* p) {
    if (p == nullptr)
      return;
    std::byte* block = static_cast<std::byte*>(p) - HEADER;
    const unsigned size_class = *reinterpret_cast<unsigned*>(block);
    auto* f = reinterpret_cast<Free*>(block);
    f->next = free_[size_class];
    free_[size_class] = f;
  }

  static void* allocate(void* arena, std::size_t size) {
    return static_cast<Arena*>(arena)->allocate(size);
  }
  static void deallocate(void* arena, void* p) { static_cast<Arena*>(arena)->deallocate(p); }

 private:
  struct Free {
    Free* next;
  };
  static constexpr std::size_t HEADER = 16;  // keeps blocks aligned as malloc's are
  static constexpr unsigned MIN_CLASS = 5;   // 32 bytes
  static constexpr unsigned MAX_CLASS = 40;
  static constexpr std::size_t CHUNK = std::size_t{256} << 10;

  std::byte* carve(std::size_t size) {
    if (size > CHUNK / 4) {
      auto* big = static_cast<std::byte*>(std::malloc(size));
      if (big == nullptr)
        throw std::bad_alloc();
      chunks_.push_back(big);
      return big;
    }
    if (left_ < size) {
      next_ = static_cast<std::byte*>(std::malloc(CHUNK));
      if (next_ == nullptr)
        throw std::bad_alloc();
      chunks_.push_back(next_);
      left_ = CHUNK;
    }
    std::byte* block = next_;
    next_ += size;
    left_ -= size;
    return block;
  }

  std::vector<void*> chunks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  Free* free_[MAX_CLASS] = {};
};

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

Document::Document(std::string utf8) : text_(std::move(utf8)), arena_(std::make_unique<Arena>()) {
  refuse_markup_over_limits(text_);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::deallocate;
  options.userdata = arena_.get();
  options.max_errors = 0;  // parse errors are not needed; recording them costs time
  output_ = gumbo_parse_with_options(&options, text_.data(), text_.size());
  if (depth() > MAX_DEPTH)
    throw_too_deep();
}

void Document::refuse_markup_over_limits(std::string_view utf8) {
  // The parser slows down badly on deep stacks of open elements and frees a replaced <body>
  // recursively, so a page that may nest too deep is refused before it gets there. The bounds
  // cannot under-count, whatever the markup.
  const MarkupBounds bounds = markup_bounds(utf8, MAX_DEPTH);
  if (bounds.depth > MAX_DEPTH)
    throw_too_deep();
  if (bounds.attributes > MAX_ATTRIBUTES) {
    throw std::runtime_error("page markup has a tag with more than " +
                             std::to_string(MAX_ATTRIBUTES) + " attributes");
  }
}

void Document::throw_too_deep() {
  throw std::runtime_error("page markup nested deeper than " + std::to_string(MAX_DEPTH) +
                           " elements");
}

// The tree is left to the arena: gumbo_destroy_output would walk it recursively.
Document::~Document() = default;

int Document::depth() const {
  struct Frame {
    const GumboNode* node;
    int depth;
  };
  int deepest = 0;
  std::vector<Frame> stack{{output_->root, 1}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, f.depth);
    if (f.node->type != GUMBO_NODE_ELEMENT && f.node->type != GUMBO_NODE_TEMPLATE)
      continue;
    const GumboVector& children = f.node->v.element.children;
    for (unsigned k = 0; k < children.length; ++k)
      stack.push_back({static_cast<const GumboNode*>(children.data[k]), f.depth + 1});
  }
  return deepest;
}

Element Document::root() const {
  return Element(output_->root);
}

}  // namespace quorvane::html
