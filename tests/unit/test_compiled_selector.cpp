// The streaming pass's selector matcher on its own: elements are matched as their start tags go
// by, with only what was found of their ancestors. Each case is also put to the parsed Document,
// so the expected answers are the reference matcher's.
#include "html/compiled_selector.h"
#include "html/document.h"
#include "html/selector.h"
#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::html::stream {
namespace {

// What the matcher says of the last of a chain of nested start tags below <html><body>.
Match match_chain(const CompiledSelectors& selectors, const std::vector<std::string>& chain) {
  std::vector<std::string> tags = {"<html>", "<body>"};
  tags.insert(tags.end(), chain.begin(), chain.end());
  Match m;
  std::uint32_t inside = 0;
  for (const std::string& markup : tags) {
    Tokenizer tokenizer(markup, false);
    const Token& t = tokenizer.next();
    EXPECT_EQ(t.kind, Token::Kind::start_tag) << markup;
    m = selectors.match(t.tag, t.name, t.attrs, m.reach, inside);
    inside |= m.matched;
  }
  return m;
}

// Whether the reference matcher takes the last element of the chain, built as a page.
bool reference_matches(const Selector& selector, const std::vector<std::string>& chain) {
  std::string page = "<html><body>";
  for (const std::string& markup : chain)
    page += markup;
  const Document d(page);
  std::optional<Element> last = select_one(d.root(), Selector("body"));
  for (std::size_t k = 0; k < chain.size() && last; ++k)
    last = select_one(*last, Selector("*"));  // the first element below: the next of the chain
  EXPECT_TRUE(last) << page;
  return last && selector.matches(*last);
}

TEST(CompiledSelectors, MatchesAsTheReferenceDoes) {
  const struct {
    const char* selector;
    std::vector<std::string> chain;  // start tags, each inside the one before
    bool matches;
  } cases[] = {
      {"span", {"<div>", "<span>"}, true},
      {"span", {"<SPAN>"}, true},
      {"span", {"<div>"}, false},
      {"*", {"<p>"}, true},
      {"x-y", {"<X-Y>"}, true},
      {"x-y", {"<x-z>"}, false},
      {"#a", {"<p id=a>"}, true},
      {"#a", {"<p id=A>"}, false},
      {"#a", {"<p class=a>"}, false},
      {"#a", {"<p id='a b'>"}, false},
      {".b", {"<p class='a\tb\nc'>"}, true},
      {".b", {"<p class=ab>"}, false},
      {".b", {"<p class=B>"}, false},
      {".b", {"<p id=b>"}, false},
      {"span.a.b", {"<span class='b a'>"}, true},
      {"span.a.b", {"<span class=a>"}, false},
      {"span.a.b", {"<em class='a b'>"}, false},
      {"p#a.b", {"<p class=b id=a>"}, true},
      {"span:not(.blind)", {"<span>"}, true},
      {"span:not(.blind)", {"<span class='x blind'>"}, false},
      {":not(span)", {"<em>"}, true},
      {":not(#a)", {"<em id=a>"}, false},
      {"div span", {"<div>", "<em>", "<span>"}, true},
      {"div span", {"<span>"}, false},
      {"div span", {"<span>", "<div>"}, false},
      {"div div", {"<div>"}, false},
      {"div div", {"<div>", "<div>"}, true},
      {".today .no_today .blind",
       {"<div class=today>", "<p class=no_today>", "<em>", "<span class=blind>"},
       true},
      {".today .no_today .blind",
       {"<em class=no_today>", "<div class=today>", "<span class=blind>"},
       false},
      {".today .no_today .blind", {"<div class='today no_today'>", "<span class=blind>"}, false},
      {"div .a span", {"<div class=a>", "<div class=a>", "<span>"}, true},
      {"div .a span", {"<em class=a>", "<div>", "<span>"}, false},
      {"body div", {"<div>"}, true},
      {"html p", {"<p>"}, true},
  };
  for (const auto& c : cases) {
    std::string chain;
    for (const std::string& markup : c.chain)
      chain += markup;
    SCOPED_TRACE(std::string(c.selector) + " on " + chain);
    const Selector selector(c.selector);
    ASSERT_EQ(reference_matches(selector, c.chain), c.matches);
    const std::vector<Watch> watches = {{&selector}};
    EXPECT_EQ(match_chain(CompiledSelectors(watches), c.chain).matched, c.matches ? 1u : 0u);
  }
}

TEST(CompiledSelectors, KeepsElementsOnlyWithinTheirWatches) {
  const Selector block("#block");
  const Selector blind(".blind");
  const Selector cell("td");
  const std::vector<Watch> watches = {
      {&block},
      {&cell, false, 1u << 0},
      {&blind, true, 1u << 1},
  };
  const CompiledSelectors selectors(watches);
  EXPECT_EQ(match_chain(selectors, {"<span class=blind>"}).matched, 0u);
  EXPECT_EQ(match_chain(selectors, {"<div id=block>", "<span class=blind>"}).matched, 0u);
  EXPECT_EQ(
      match_chain(selectors, {"<div id=block>", "<td>", "<em>", "<span class=blind>"}).matched,
      1u << 2);
  EXPECT_EQ(match_chain(selectors, {"<td>", "<div id=block>", "<span class=blind>"}).matched, 0u);
  EXPECT_EQ(match_chain(selectors, {"<div id=block class=blind>"}).matched, 1u << 0);
  EXPECT_EQ(match_chain(selectors, {"<div id=block>", "<td class=blind>"}).matched, 1u << 1);

  EXPECT_FALSE(selectors.keeps_text(1u << 0 | 1u << 1));
  EXPECT_TRUE(selectors.keeps_text(1u << 2));
}

TEST(CompiledSelectors, SaysWhenACompoundMatchesOnTheWay) {
  // An element that begins a chain is not kept, but the pass must know that some compound
  // matched it (it declines pages where that is <html>, <head> or <body>).
  const Selector chain("div span");
  const std::vector<Watch> watches = {{&chain}};
  const CompiledSelectors selectors(watches);
  const Match div = match_chain(selectors, {"<div>"});
  EXPECT_EQ(div.matched, 0u);
  EXPECT_TRUE(div.any_compound);
  EXPECT_NE(div.reach, 0u);
  const Match em = match_chain(selectors, {"<em>"});
  EXPECT_FALSE(em.any_compound);
  EXPECT_EQ(em.reach, 0u);
}

TEST(CompiledSelectors, DeclinesMoreNamesThanItsBitsHold) {
  std::vector<Selector> selectors;
  for (int k = 0; k < 65; ++k)
    selectors.emplace_back(".c" + std::to_string(k));
  std::vector<Watch> within_bits;
  for (int k = 0; k < 32; ++k)
    within_bits.push_back({&selectors[static_cast<std::size_t>(k)]});
  EXPECT_NO_THROW(CompiledSelectors{within_bits});
  within_bits.push_back({&selectors[32]});
  EXPECT_THROW(CompiledSelectors{within_bits}, Unsure);  // 33 watches

  const Selector many_classes([] {
    std::string text;
    for (int k = 0; k < 65; ++k)
      text += ".c" + std::to_string(k);
    return text;
  }());
  const std::vector<Watch> one = {{&many_classes}};
  EXPECT_THROW(CompiledSelectors{one}, Unsure);

  const Selector long_chain([] {
    std::string text;
    for (int k = 0; k < 65; ++k)
      text += "div ";
    return text;
  }());
  const std::vector<Watch> chained = {{&long_chain}};
  EXPECT_THROW(CompiledSelectors{chained}, Unsure);
}

}  // namespace
}  // namespace quorvane::html::stream
