#include "html/document.h"
#include "html/markup_depth.h"
#include "html/markup_tokens.h"
#include "html/selector.h"
#include "support/small_stack.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::html {
namespace {

std::vector<std::string> ids(const std::vector<Element>& es) {
  std::vector<std::string> out;
  for (const auto& e : es)
    out.push_back(e.attribute("id") ? e.attribute("id") : "?");
  return out;
}

std::string first_id(const Document& d, const char* sel) {
  auto e = select_one(d.root(), Selector(sel));
  return e ? (e->attribute("id") ? e->attribute("id") : "?") : "<none>";
}

const char* PAGE = R"(<html><body>
<div id="outer" class="today box">
  <p id="p1" class="no_today"><em id="em1"><span id="s1" class="blind">1</span></em></p>
  <div id="inner" class="today"><p id="p2" class="no_today"><span id="s2" class="blind x">2</span></p></div>
</div>
<table class="no_info" id="t"><tr><td id="c1"><span id="l1" class="sptxt sp_txt2">a</span></td>
<td id="c2"><span id="l2" class="sptxt  sp_txt9">b</span><SPAN id="s3" class="blind">3</SPAN></td></tr></table>
<span id="plain">x</span><span id="hidden" class="blind">y</span>
</body></html>)";

TEST(Selector, MatchesTheSubsetInDocumentOrder) {
  const Document d(PAGE);
  struct Case {
    const char* selector;
    std::vector<std::string> all;
  };
  const Case cases[] = {
      {"#inner", {"inner"}},
      {".today .no_today .blind", {"s1", "s2"}},
      {".today.box", {"outer"}},
      {"span.sptxt.sp_txt9", {"l2"}},  // several blanks between class names
      {"span.sptxt.sp_txt2.sp_txt9", {}},
      {"table.no_info td", {"c1", "c2"}},  // no tbody in the markup: the parser adds one
      {"TD", {"c1", "c2"}},
      {"span:not(.blind)", {"l1", "l2", "plain"}},
      {"p :not(span)", {"em1"}},
      {"div   p   span", {"s1", "s2"}},
      {"#outer #s2", {"s2"}},
      {"#nope", {}},
      {"em .blind", {"s1"}},
      {"* #p2", {"p2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(select_all(d.root(), Selector(c.selector))), c.all) << c.selector;
  // The first match is the first in document order, an outer element before one inside it.
  EXPECT_EQ(first_id(d, ".today"), "outer");
  EXPECT_EQ(first_id(d, ".blind"), "s1");
  EXPECT_EQ(first_id(d, "#nope"), "<none>");
}

TEST(Selector, SearchesBelowTheScopeButLooksAboveItForAncestors) {
  const Document d(PAGE);
  const Element inner = *select_one(d.root(), Selector("#inner"));
  // The scope itself is not a result.
  EXPECT_TRUE(select_all(inner, Selector(".today")).empty());
  // ".today" may be the scope or lie above it, as in the DOM's querySelectorAll.
  EXPECT_EQ(ids(select_all(inner, Selector(".today .blind"))), std::vector<std::string>{"s2"});
  EXPECT_EQ(ids(select_all(inner, Selector("#outer .blind"))), std::vector<std::string>{"s2"});
  const Element cell = *select_one(d.root(), Selector("#c2"));
  EXPECT_EQ(select_one(cell, Selector(".blind"))->text(), "3");
  EXPECT_FALSE(select_one(cell, Selector("span.sptxt.sp_txt2")));
}

TEST(Selector, RefusesWhatItDoesNotSupport) {
  for (const char* bad : {"", "   ", "div > p", "a, b", "[href]", "p:first-child", ":not(.a .b)",
                          "#", ".a..b", ":not(:not(.a))"}) {
    EXPECT_THROW(Selector{bad}, std::invalid_argument) << bad;
  }
}

TEST(Text, AllTextAndTrimmedText) {
  const Document d(
      "<div id=a> <span>12.34</span>\n -0.47%<span class=blind> 상승 </span>"
      "<!-- 99.99% --><script>var x = '1.00%';</script>&nbsp;</div>"
      "<table><tr><td id=b><strong>\u00A0 1,153.25\u3000</strong></td></tr></table>");
  ASSERT_TRUE(select_one(d.root(), Selector("#a")));
  ASSERT_TRUE(select_one(d.root(), Selector("#b")));
  const Element a = *select_one(d.root(), Selector("#a"));
  EXPECT_EQ(a.text(), " 12.34\n -0.47% 상승 \u00A0");
  EXPECT_EQ(a.trimmed_text(), "12.34-0.47%상승");
  const Element b = *select_one(d.root(), Selector("#b"));
  EXPECT_EQ(b.trimmed_text(), "1,153.25");
}

TEST(Document, ParsesMalformedMarkupLeniently) {
  const Document d(
      "<div id=x><p>open <b>bold <i>both</b> after</p></td></tr><span class='q'>7<div id=y>"
      "<table><td id=z>5</table>\xEF\xBF\xBD<");
  EXPECT_EQ(first_id(d, "#y"), "y");
  EXPECT_EQ(select_one(d.root(), Selector("table td"))->text(), "5");
  EXPECT_EQ(select_one(d.root(), Selector("span.q"))->tag(), "span");
  EXPECT_EQ(select_one(d.root(), Selector("p"))->text(), "open bold both after");
}

std::string nested(const std::string& open, const std::string& close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i)
    out += open;
  out += "<em id=\"deep\">bottom</em>";
  for (int i = 0; i < depth; ++i)
    out += close;
  return out;
}

TEST(Document, WalksDeepTreesAndRefusesTooDeepOnes) {
  // Just under the limit: found and read without recursion.
  const int ok = Document::MAX_DEPTH - 10;
  Document doc("<html><body>" + nested("<div>", "</div>", ok) +
               "<p id=\"after\">x</p></body></html>");
  ASSERT_TRUE(select_one(doc.root(), Selector("div em#deep")));
  EXPECT_EQ(select_one(doc.root(), Selector("em#deep"))->text(), "bottom");
  EXPECT_EQ(select_one(doc.root(), Selector("p#after"))->text(), "x");
  EXPECT_EQ(select_all(doc.root(), Selector("div")).size(), static_cast<size_t>(ok));
  EXPECT_EQ(doc.root().trimmed_text(), "bottomx");

  // Closed siblings, void elements, comments and self-ending siblings do not add up.
  std::string flat;
  for (int i = 0; i < 5000; ++i)
    flat += "<div><br><img src=x><!-- <b> --><p>a<li>b<li>c</div>";
  EXPECT_EQ(select_all(Document("<body>" + flat + "</body>").root(), Selector("br")).size(), 5000u);

  const int deep = 100000;
  for (const auto& [open, close] :
       std::vector<std::pair<std::string, std::string>>{{"<div>", "</div>"},
                                                        {"<span>", "</span>"},
                                                        {"<b>", ""},
                                                        {"<i>", ""},
                                                        {"<font color=red>", ""},
                                                        {"<div>", "</span>"}}) {
    SCOPED_TRACE(open + close);
    EXPECT_THROW(Document("<html><body>" + nested(open, close, deep) + "</body></html>"),
                 std::runtime_error);
  }

  // Comments end where the parser ends them, so the markup after one is counted: "<!-->" and
  // "<!--->" are whole comments, and "--!>" ends one too.
  for (const std::string comment : {"<!-->", "<!--->", "<!-- x --!>", "<!---->"}) {
    SCOPED_TRACE(comment);
    EXPECT_THROW(Document("<html><body>" + comment + nested("<div>", "", deep) + "</body></html>"),
                 std::runtime_error);
  }
  // Tags inside a comment that has not ended yet still open nothing.
  EXPECT_NO_THROW(Document("<body><!-- ->" + nested("<div>", "", deep) + " --></body>"));
}

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes)
    out += unit;
  return out;
}

// The bound must hold for the tree the parser really builds, whatever the markup.
void expect_bound_holds(const std::string& page) {
  SCOPED_TRACE(page.size() > 300 ? page.substr(0, 300) + "..." : page);
  const int bound = markup_depth_bound(page, 1 << 30);
  if (bound > Document::MAX_DEPTH) {
    EXPECT_THROW(Document{page}, std::runtime_error);
    return;
  }
  EXPECT_LE(Document(page).depth(), bound);
}

TEST(Document, DepthBoundNeverUnderCounts) {
  // Each of these once made an earlier count fall short of the parser's tree: end tags the
  // parser ignores behind a scope boundary, elements it adds or opens again by itself, foreign
  // content, raw text it does or does not read as such, names it does not know.
  const std::vector<std::string> units = {
      "<div><object></div>",
      "<div><marquee></div>",
      "<span><applet></span>",
      "<div><table><caption></div>",
      "<table><td>",
      "<table><tr><td><table><td>",
      "<p><b></p>x",
      "<div><b id=1><i><u></div>x",
      "<b><div></b>",
      "<a><div><a>",
      "<li><b><li>x",
      "<svg><input><li>",
      "<svg><g></div><path/>",
      "<g><svg></x><![CDATA[<a>",
      "<svg><desc><div><style></div><g>",
      "<svg><title><style><div></style>",
      "<math><mi><tbody><malignmark><iframe>",
      "<math><annotation-xml encoding=text/html><div>",
      "<select><style><template><div>",
      "<select><b><option><optgroup>",
      "<table><tr><td><select><td>",
      "<template><col><title></template><div>",
      "<template><nobr><em><applet></template>x",
      "<p><span><table><td><title><center>",
      "<s<noembed><div>",
      "<div title='</div>'><div>",
      "<script><!--<script></script></div>--></script><div>",
      "<xmp></div></xmp><div>",
      "<optgroup><optgroup>",
      "<frameset><textarea><frameset>",
      "<noscript><div></noscript>",
      "<h1><s><code></h1><strong><h1>",
      "<dd><dt><div></dd>",
  };
  for (const std::string& unit : units) {
    expect_bound_holds(unit);
    expect_bound_holds(repeated(unit, 2000));
    expect_bound_holds("<!DOCTYPE html><body>" + repeated(unit, 2000));
  }

  // Random tag soup from the same pieces and more.
  const std::vector<std::string> pieces = {
      "<div>",
      "</div>",
      "<p>",
      "</p>",
      "<b>",
      "</b>",
      "<i>",
      "<a>",
      "</a>",
      "<b id=1>",
      "<table>",
      "</table>",
      "<tr>",
      "</tr>",
      "<td>",
      "</td>",
      "<th>",
      "<tbody>",
      "<caption>",
      "<col>",
      "<li>",
      "</li>",
      "<ul>",
      "<dd>",
      "<dt>",
      "<span>",
      "</span>",
      "<object>",
      "</object>",
      "<select>",
      "</select>",
      "<option>",
      "<optgroup>",
      "<svg>",
      "</svg>",
      "<math>",
      "<mi>",
      "</mi>",
      "<path/>",
      "<g>",
      "</g>",
      "<desc>",
      "<title>",
      "</title>",
      "<style>",
      "</style>",
      "<script>",
      "</script>",
      "<!--",
      "-->",
      "<textarea>",
      "<template>",
      "</template>",
      "<form>",
      "</form>",
      "<h1>",
      "</h2>",
      "<nobr>",
      "<font color=red>",
      "<br>",
      "</br>",
      "<img>",
      "x",
      "<frameset>",
      "<xmp>",
      "<plaintext>",
      "<isindex>",
      "<ruby>",
      "<rt>",
      "<![CDATA[",
      "]]>",
      "<body>",
      "</body>",
      "<x>",
      "</x>",
      "<mglyph>",
      "<button>",
      "<s",
      "cript>",
      "<!--<script>",
      "<td><b>",
      "<table><tr><td><select>",
  };
  std::mt19937 rng(7);
  for (int n = 0; n < 3000; ++n) {
    std::string page;
    const int len = 1 + static_cast<int>(rng() % 80);
    for (int k = 0; k < len; ++k)
      page += pieces[rng() % pieces.size()];
    expect_bound_holds(page);
  }
}

std::string attribute_list(std::size_t count, const std::string& between = " ") {
  std::string out;
  for (std::size_t k = 0; k < count; ++k)
    out += between + "a" + std::to_string(k) + "='" + std::to_string(k) + "'";
  return out;
}

// The parser's check for repeated attribute names costs the square of a tag's attributes, so a
// tag with more than MAX_ATTRIBUTES of them is refused, whatever state the tokenizer is in.
TEST(Document, RefusesTagsWithMoreAttributesThanAnyPageNeeds) {
  const std::size_t max = Document::MAX_ATTRIBUTES;
  std::string repeats;
  for (std::size_t k = 0; k <= max; ++k)
    repeats += " id=x";
  struct Case {
    const char* what;
    std::string page;
    bool refused;
  };
  const Case cases[] = {
      {"at the limit", "<body><div" + attribute_list(max) + ">x</div>", false},
      {"one more", "<body><div" + attribute_list(max + 1) + ">x</div>", true},
      {"on an end tag", "<body><div></div" + attribute_list(max + 1) + ">", true},
      {"on a script's end tag", "<body><script>x</script" + attribute_list(max + 1) + ">", true},
      {"repeats count", "<body><p" + repeats + ">", true},
      {"inside a comment", "<body><!-- <div" + attribute_list(max + 1) + "> -->", false},
      {"inside a script", "<body><script><div" + attribute_list(max + 1) + "></script>", false},
      {"separated by slashes", "<body><div" + attribute_list(max + 1, "/") + ">", true},
      // After a template this pass no longer follows the parser; a '>' inside quoted values
      // does not hide the attributes around it.
      {"after a template", "<body><template><div" + attribute_list(max + 1) + ">", true},
      {"after a template, '>' in values",
       "<body><template><div" + attribute_list(max + 1, " b='>'") + ">", true},
      {"after a template, few", "<body><template><div" + attribute_list(20) + ">", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool refused = false;
    try {
      Document doc(c.page);
    } catch (const std::runtime_error& e) {
      refused = true;
      EXPECT_NE(std::string(e.what()).find("attributes"), std::string::npos) << e.what();
    }
    EXPECT_EQ(refused, c.refused);
  }
}

// The bound over every way of reading a text never counts fewer attributes than a tag has.
TEST(Document, AttributeBoundCountsEveryReading) {
  struct Case {
    std::string text;
    std::size_t at_least;
  };
  const Case cases[] = {
      {"<a x y z>", 3},
      {"<a x=1 y='2' z=\"3\">", 3},
      {"<a x='>' y z>", 3},                 // '>' inside a quoted value
      {"<a x=\"1\"y=\"2\"/z>", 3},          // no blank after a value; '/' between
      {"text <b <a x y z>", 4},             // "<b" read as a tag too
      {"<a title=\"x <b c d e\" f g>", 3},  // a tag start inside a value
      {"<!-- <a p q r s> --> <b x>", 4},    // a comment's content is read as well
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_GE(markup::attributes_bound(c.text), c.at_least);
  }
  EXPECT_EQ(markup::attributes_bound("no tags at all, a = b c"), 0u);
}

TEST(Document, ScopeBoundaryPagesAreRefusedOnAWorkerStack) {
  // The parser ignores </div> behind an <object>, so the tree grows two levels a repeat while a
  // count popping on any matching end tag stays near zero.
  for (const std::string unit : {"<div><object></div>", "<div><table><caption></div>"}) {
    SCOPED_TRACE(unit);
    const std::string page = "<html><body>" + repeated(unit, 512 * 1024) + "</body></html>";
    bool refused = false;
    test::on_small_stack([&] {
      try {
        Document doc(page);
      } catch (const std::runtime_error&) {
        refused = true;
      }
    });
    EXPECT_TRUE(refused);
  }
}

}  // namespace
}  // namespace quorvane::html
