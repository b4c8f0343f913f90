#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace quorvane::html {

class Selector;

// A light handle to one element of a Document; valid while the Document lives.
class Element {
 public:
  explicit Element(const GumboInternalNode* node) : node_(node) {}

  const GumboInternalNode* node() const { return node_; }

  // The tag name in lower case ("span").
  std::string tag() const;
  // The value of an attribute, or nullptr when the element has none of that name.
  const char* attribute(const char* name) const;
  bool has_class(std::string_view cls) const;

  // All text below the element in document order, joined unchanged.
  std::string text() const;
  // The text nodes below the element in document order, each trimmed of white space at both
  // ends (Unicode white space included), empty ones dropped, joined with nothing between.
  std::string trimmed_text() const;

  bool operator==(const Element&) const = default;

 private:
  const GumboInternalNode* node_;
};

// A leniently parsed HTML5 document (malformed markup never fails the parse, but markup that
// could nest deeper than MAX_DEPTH elements or has a tag with more than MAX_ATTRIBUTES
// attributes is refused). The tree lives in an arena of its own,
// freed in one step.
class Document {
 public:
  // Deep enough for any real page, shallow enough for the parser on a 1 MB thread stack.
  static constexpr int MAX_DEPTH = 1000;

  // Throws std::runtime_error for markup nested too deep.
  explicit Document(std::string utf8);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The <html> element.
  Element root() const;
  // How deep the tree nests: the nodes on its longest path from <html> down (<html> is 1).
  int depth() const;

  // More attributes on one tag than any real page needs: the parser's check for repeated
  // names costs the square of a tag's attributes.
  static constexpr std::size_t MAX_ATTRIBUTES = 128;

  // Throws std::runtime_error, as the constructor does, for markup that may nest deeper than
  // MAX_DEPTH elements or may have a tag with more than MAX_ATTRIBUTES attributes.
  static void refuse_markup_over_limits(std::string_view utf8);

 private:
  class Arena;
  [[noreturn]] static void throw_too_deep();

  std::string text_;  // the parse tree points into it
  std::unique_ptr<Arena> arena_;
  GumboInternalOutput* output_ = nullptr;
};

}  // namespace quorvane::html
