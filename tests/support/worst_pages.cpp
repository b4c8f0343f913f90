#include "support/worst_pages.h"

#include "html/document.h"
#include "support/fixture_pages.h"

#include <stdexcept>

namespace quorvane::test {
namespace {

std::string stock_bytes(const StockPage& spec) {
  return to_cp949(stock_page(spec));
}

StockPage full_page() {
  StockPage p{VenueBlock{"59,400", "59,700", "10,211,000"}, VenueBlock{"59,500", "59,700", "564"}};
  p.full_size = true;
  return p;
}

// `head` once, then `unit` (numbered where it holds '#') until the page has `bytes` bytes,
// then `tail`, all right after the stock page's <body>.
std::string filled(std::size_t bytes, const std::string& head, const std::string& unit,
                   const std::string& tail = {}) {
  std::string page = stock_bytes(full_page());
  const std::size_t body = page.find("<body");
  const std::size_t at = body == std::string::npos ? 0 : page.find('>', body) + 1;
  std::string fill = head;
  const std::size_t room =
      bytes > page.size() + tail.size() ? bytes - page.size() - tail.size() : 0;
  const std::size_t hash = unit.find('#');
  for (std::size_t i = 0; fill.size() < room; ++i) {
    if (hash == std::string::npos) {
      fill += unit;
    } else {
      fill.append(unit, 0, hash);
      fill += std::to_string(i);
      fill.append(unit, hash + 1);
    }
  }
  fill += tail;
  page.insert(at, fill);
  return page;
}

std::string with_price(const std::string& price) {
  StockPage p = full_page();
  p.krx->price = price;
  return stock_bytes(p);
}

std::string digits(std::size_t bytes) {
  // The price cell itself: a run of digits with thousands separators. The page draws the price
  // more than once (its text and a sprite per digit), so the run's length comes from the growth
  // the page shows.
  const std::size_t one = with_price("1").size();
  const std::size_t per = with_price("1" + std::string(",999")).size() - one;
  std::string run = "1";
  for (std::size_t size = one; size + per <= bytes; size += per)
    run += ",999";
  return with_price(run);
}
// Tags with as many attributes as a page may have on one tag, each name different.
std::string full_tags(std::size_t bytes) {
  std::string tag = "<i";
  for (std::size_t k = 0; k < html::Document::MAX_ATTRIBUTES; ++k)
    tag += " a" + std::to_string(k) + "=" + std::to_string(k);
  tag += "></i>";
  return filled(bytes, "", tag);
}

}  // namespace

const std::vector<WorstPattern>& worst_patterns() {
  static const std::vector<WorstPattern> patterns = {
      // The parser ignores </div> behind a scope boundary, so the tree deepens at every repeat.
      {"nested scope boundaries",
       [](std::size_t n) { return filled(n, "", "<div><object></div>"); }},
      {"runs of comments", [](std::size_t n) { return filled(n, "", "<!---->"); }},
      {"comments with false ends",
       [](std::size_t n) { return filled(n, "", "<!-- -- --! ->--!-><p>-->"); }},
      // One comment that never ends: the rest of the page is inside it.
      {"unterminated comment", [](std::size_t n) { return filled(n, "<!--", "-- --!<!--!- "); }},
      {"script escapes", [](std::size_t n) { return filled(n, "<script><!--", "<a <!-- -"); }},
      {"double-escaped script",
       [](std::size_t n) { return filled(n, "<script><!--<script>", "<a -- </a ", ""); }},
      {"raw text without its end tag",
       [](std::size_t n) { return filled(n, "<style>", "</styl </ </x"); }},
      {"long attribute lists",
       [](std::size_t n) { return filled(n, "<div ", "a# b#='x' ", "></div>"); }},
      {"tags at the attribute limit", full_tags},
      // After a template this reader no longer follows the parser's states, and bounds the
      // attributes of every tag the text could hold.
      {"long attribute lists after a template",
       [](std::size_t n) { return filled(n, "<template><div ", "a# b#='>' ", "></div>"); }},
      {"repeated attributes", [](std::size_t n) { return filled(n, "<div ", "id=x ", "></div>"); }},
      {"entities",
       [](std::size_t n) {
         return filled(n, "<p title='&amp;&#x41;'>", "&amp;&#x41;&notin;&#1234567;&#xffffffff&am",
                       "</p>");
       }},
      {"long digit runs", digits},
      {"deep tables", [](std::size_t n) { return filled(n, "", "<table><tr><td>"); }},
      {"unclosed formatting elements",
       [](std::size_t n) { return filled(n, "", "<b id=#><i class=#><a href=#>"); }},
      {"misnested formatting elements",
       [](std::size_t n) { return filled(n, "", "<b><i><p></b></i>"); }},
  };
  return patterns;
}

}  // namespace quorvane::test
