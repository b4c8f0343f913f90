/*
 * Reads one page body through a parsed html::Document and through an html::StreamPage, with the
 * same rules and the same watches, and returns both outcomes. Besides the quote, each outcome
 * carries a survey, a text dump of what the watches found, so that the two readings can be
 * compared as strings. A runtime_error in one reading marks that one as refused and leaves the
 * other to run.
 */
#include "providers/page_extraction.h"

#include "html/document.h"
#include "html/stream.h"
#include "net/charset.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"

#include <stdexcept>

namespace quorvane {

namespace {

// Every element a watch finds, below the elements of the watches it is kept within, with the
// texts of those that keep text.
template <class Page>
void survey_below(const Page& page, std::span<const html::Watch> watches,
                  const typename Page::Node& scope, std::uint32_t scope_watches, int depth,
                  std::string& out) {
  for (std::size_t w = 0; w < watches.size(); ++w) {
    const std::uint32_t within = watches[w].within;
    // From the root, only watches without a mask apply; below an element of watch w, only those
    // whose mask has bit w. In the index page's list, watch 2 has the mask 1u << 1, so it is
    // surveyed under elements of watch 1 alone.
    if (scope_watches == 0 ? within != 0 : (within & scope_watches) == 0)
      continue;
    const auto found = page.select_all(scope, w);
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "watch " + std::to_string(w) +
           ": " + std::to_string(found.size()) + "\n";
    for (const auto& e : found) {
      if (watches[w].keeps_text)
        out += "[" + page.text(e) + "] [" + page.trimmed_text(e) + "]\n";
      // Bounds the recursion for masks that lead back to themselves; depths 0 to 3 are written.
      if (depth < 3)
        survey_below(page, watches, e, 1u << w, depth + 1, out);
    }
  }
}

template <class Page>
std::string survey(const Page& page, std::span<const html::Watch> watches) {
  std::string out;
  survey_below(page, watches, page.root(), 0, 0, out);
  return out;
}

// `extract` is called with a Document and with a StreamPage.
template <class Extract>
BothExtractions both(std::string_view body, std::span<const html::Watch> watches,
                     Extract&& extract) {
  BothExtractions r;
  // Detection and decoding stand outside the try blocks, so an exception from them reaches the
  // caller instead of marking a reading refused.
  const std::string charset = detect_charset(body);
  const std::string text = decode_to_utf8(body, charset);
  try {
    const html::Document doc(text);
    r.tree.quote = extract(doc);
    r.tree.survey = survey(html::TreeView(doc, watches), watches);
  } catch (const std::runtime_error&) {
    r.tree.refused = true;
  }
  try {
    // As the sources read pages: CP949 bytes as they are, anything else decoded first.
    const auto page = charset == "CP949" ? html::StreamPage::scan(body, watches, charset)
                                         : html::StreamPage::scan(text, watches);
    // An empty page means the streaming pass declined, which is kept apart from refused because
    // agree() accepts it whatever the tree gave.
    if (page) {
      r.stream.quote = extract(*page);
      r.stream.survey = survey(*page, watches);
    } else {
      r.stream.declined = true;
    }
  } catch (const std::runtime_error&) {
    r.stream.refused = true;
  }
  return r;
}

}  // namespace

BothExtractions extract_both_ways(PageKind kind, std::string_view body) {
  if (kind == PageKind::stock)
    return both(body, kr_page_watches(), [](const auto& page) { return extract_kr_quote(page); });
  return both(body, index_page_watches(),
              [](const auto& page) { return extract_index_quote(page); });
}

}  // namespace quorvane
