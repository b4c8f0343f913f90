/*
 * Answers selector queries from a flat list of kept elements filled by one scan or, through
 * TreeView, from a parsed tree. A Node of StreamPage is an index into kept_, and the begin and end
 * numbers of an entry tell which later entries lie below it.
 */
#include "html/stream.h"

#include "html/tree_rules.h"
#include "util/text.h"

#include <cstdint>

namespace quorvane::html {

std::optional<StreamPage> StreamPage::scan(std::string_view text, std::span<const Watch> watches,
                                           std::string_view charset) {
  if (charset != "UTF-8" && charset != "CP949")
    return std::nullopt;
  // The limits are counted on markup characters alone, the same in either character set.
  Document::refuse_markup_over_limits(text);
  // Only Unsure becomes nullopt; other exceptions, and those of the limit check above, reach the
  // caller.
  try {
    StreamPage page;
    page.kept_ = stream::TreeRules(text, watches, charset == "CP949" ? "CP949" : "").run();
    return page;
  } catch (const stream::Unsure&) {
    return std::nullopt;  // the page goes to Document
  }
}

std::optional<StreamPage::Node> StreamPage::select_one(Node scope, std::size_t which) const {
  // `which` must be below 32, the width of the mask.
  const std::uint32_t bit = 1u << which;
  std::size_t k = scope < 0 ? 0 : static_cast<std::size_t>(scope) + 1;
  const std::uint32_t end = scope < 0 ? UINT32_MAX : kept_[static_cast<std::size_t>(scope)].end;
  // kept_ is in order of begin, so the first entry past `end` finishes the search: for a scope
  // numbered 4 to 9, an entry at 7 is tested and one at 12 stops the loop.
  for (; k < kept_.size() && kept_[k].begin <= end; ++k) {
    if (kept_[k].matches & bit)
      return static_cast<Node>(k);
  }
  return std::nullopt;
}

std::vector<StreamPage::Node> StreamPage::select_all(Node scope, std::size_t which) const {
  std::vector<Node> out;
  const std::uint32_t bit = 1u << which;
  std::size_t k = scope < 0 ? 0 : static_cast<std::size_t>(scope) + 1;
  const std::uint32_t end = scope < 0 ? UINT32_MAX : kept_[static_cast<std::size_t>(scope)].end;
  for (; k < kept_.size() && kept_[k].begin <= end; ++k) {
    if (kept_[k].matches & bit)
      out.push_back(static_cast<Node>(k));
  }
  return out;
}

std::string StreamPage::text(Node n) const {
  return kept_[static_cast<std::size_t>(n)].text;
}

std::string StreamPage::trimmed_text(Node n) const {
  const Kept& k = kept_[static_cast<std::size_t>(n)];
  std::string out;
  std::uint32_t from = 0;
  auto piece = [&](std::uint32_t to) {
    // Splits must ascend, or to - from would wrap. A split at 3 in a text of 6 bytes gives bytes 0
    // to 2 and 3 to 5, each stripped alone.
    out += strip_space(std::string_view(k.text).substr(from, to - from));
    from = to;
  };
  for (std::uint32_t s : k.splits)
    piece(s);
  piece(static_cast<std::uint32_t>(k.text.size()));
  return out;
}

std::optional<TreeView::Node> TreeView::select_one(Node scope, std::size_t which) const {
  // Uses just the selector of the watch; `within` has no effect here.
  return html::select_one(scope, *watches_[which].selector);
}

std::vector<TreeView::Node> TreeView::select_all(Node scope, std::size_t which) const {
  return html::select_all(scope, *watches_[which].selector);
}

}  // namespace quorvane::html
