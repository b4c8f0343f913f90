#pragma once

#include "html/document.h"
#include "html/selector.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::html {

// One selector a streaming pass watches for.
struct Watch {
  const Selector* selector;
  bool keeps_text = false;  // the text of matching elements is read later
  // Elements are kept only below one that was kept for a watch in this mask (by index into the
  // watch list); 0 keeps them anywhere.
  std::uint32_t within = 0;
};

// The elements of a page that match a few selectors, with their texts, found in one pass over the
// markup without building a tree. The pass follows the parser's tree construction for the markup
// it knows (implied end tags, void and raw-text elements, tables, comments, character
// references) and declines a page whose tree the parser would build otherwise (misnested
// formatting elements, content moved out of tables, foreign content, ...); such a page is left to
// Document.
class StreamPage {
 public:
  using Node = std::int32_t;  // -1 is the page itself

  // The kept elements of `text`, or nullopt when the pass cannot be sure to see the page as
  // Document sees it decoded. `text` is valid UTF-8, or bytes in "CP949" (read undecoded: the
  // markup is ASCII and no multi-byte character of that set holds an ASCII markup character;
  // kept texts are decoded); any other character set gives nullopt. Throws std::runtime_error, as
  // Document does, for markup nested too deep.
  static std::optional<StreamPage> scan(std::string_view text, std::span<const Watch> watches,
                                        std::string_view charset = "UTF-8");

  Node root() const { return -1; }

  // The first kept element below `scope` matching watch `which`, in document order.
  std::optional<Node> select_one(Node scope, std::size_t which) const;
  // Every kept element below `scope` matching watch `which`, in document order.
  std::vector<Node> select_all(Node scope, std::size_t which) const;
  // As Element::text() and Element::trimmed_text(), for an element of a watch that keeps text.
  std::string text(Node n) const;
  std::string trimmed_text(Node n) const;

  struct Kept {
    std::uint32_t begin = 0;  // the element's number in document order
    std::uint32_t end = 0;    // the number of its last descendant
    std::uint32_t matches = 0;
    std::string text;
    std::vector<std::uint32_t> splits;  // where one text node ends and the next begins
  };

 private:
  std::vector<Kept> kept_;
};

// The same questions as StreamPage asks, answered from a parsed Document.
class TreeView {
 public:
  using Node = Element;

  TreeView(Element root, std::span<const Watch> watches) : root_(root), watches_(watches) {}
  TreeView(const Document& page, std::span<const Watch> watches) : TreeView(page.root(), watches) {}

  Node root() const { return root_; }
  std::optional<Node> select_one(Node scope, std::size_t which) const;
  std::vector<Node> select_all(Node scope, std::size_t which) const;
  std::string text(Node n) const { return n.text(); }
  std::string trimmed_text(Node n) const { return n.trimmed_text(); }

 private:
  Element root_;
  std::span<const Watch> watches_;
};

}  // namespace quorvane::html
