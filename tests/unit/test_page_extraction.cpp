// The streaming pass against the parsed Document on the fixture pages and on variants of them:
// both must give the same quote and find the same elements with the same texts, unless the pass
// declines the page, which then goes to the Document.
#include "html/document.h"
#include "net/charset.h"
#include "providers/page_extraction.h"
#include "providers/provider_index.h"
#include "providers/provider_kr.h"
#include "support/fixture_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>

namespace quorvane {
namespace {

using test::IndexPageA;
using test::IndexPageB;
using test::StockPage;
using test::VenueBlock;

// The text is kept in UTF-8 even for pages that are also tested in CP949; the conversion is made
// from it at check time, so mutations work on one encoding only.
struct Page {
  std::string what;
  PageKind kind;
  std::string utf8;
};

// Builds the base pages the other tests start from. Three local helpers each take a default page,
// change the parts a case is about and append the rendered result with its kind, so a new case
// costs one line.
std::vector<Page> fixture_pages() {
  std::vector<Page> out;
  // An absent venue leaves out that block, while an absent member inside a VenueBlock leaves out
  // one value of it. The two are different cases: a block without a price is still a block.
  auto stock = [&](std::string what, std::optional<VenueBlock> krx, std::optional<VenueBlock> nxt,
                   bool full) {
    StockPage p{std::move(krx), std::move(nxt)};
    p.full_size = full;
    out.push_back({std::move(what), PageKind::stock, test::stock_page(p)});
  };
  stock("KRX only", VenueBlock{}, std::nullopt, false);
  stock("both venues", VenueBlock{"72,300", "71,700", "1,000"},
        VenueBlock{"72,500", "71,800", "200"}, false);
  stock("NXT price 0", VenueBlock{"72,300", "71,700", "1,000"}, VenueBlock{"0", "71,800", "200"},
        false);
  stock("NXT without price", VenueBlock{"72,300", "71,700", "1,000"},
        VenueBlock{std::nullopt, "71,800", "200"}, false);
  stock("only NXT without previous close", std::nullopt, VenueBlock{"72,500", std::nullopt, "200"},
        false);
  stock("no block", std::nullopt, std::nullopt, false);
  stock("price with arrow", VenueBlock{"▲+500", "400", "5"}, std::nullopt, false);
  stock("volume cell without value", VenueBlock{"72,300", "71,700", std::nullopt}, std::nullopt,
        false);
  stock("full size", VenueBlock{"59,400", "59,700", "10,211,000"},
        VenueBlock{"59,500", "59,700", "564"}, true);

  // The edit receives a page already filled with defaults, so an empty lambda gives the plain page
  // and each other case changes just the member it names.
  auto a = [&](std::string what, std::function<void(IndexPageA&)> edit) {
    IndexPageA p;
    edit(p);
    out.push_back({std::move(what), PageKind::index, test::index_page_a(p)});
  };
  a("A falling", [](IndexPageA&) {});
  a("A without a plain span", [](IndexPageA& p) { p.amount_span.reset(); });
  a("A volume dash", [](IndexPageA& p) { p.quant = " - "; });
  a("A padded percent", [](IndexPageA& p) { p.percent = "  +1.05% \n"; });
  a("A full size", [](IndexPageA& p) { p.full_size = true; });
  auto b = [&](std::string what, std::function<void(IndexPageB&)> edit) {
    IndexPageB p;
    edit(p);
    out.push_back({std::move(what), PageKind::index, test::index_page_b(p)});
  };
  b("B falling", [](IndexPageB&) {});
  b("B without rate", [](IndexPageB& p) { p.rate.reset(); });
  b("B without change", [](IndexPageB& p) { p.change.reset(); });
  // This page has no id and no class at all, so there is nothing in it for the extraction rules to
  // match. It checks agreement on a page without a quote.
  out.push_back(
      {"maintenance notice", PageKind::index, "<html><body><p>점검 중</p></body></html>"});
  return out;
}

// Kept apart from the function below so that the same checks run on each encoding, with the bytes
// passed separately from the page they were made from.
void expect_agreement_in(const Page& p, const std::string& bytes, bool must_stream);

// Checks one page, in UTF-8 and in CP949 (read undecoded by the streaming pass): the two ways
// agree, the end-to-end parse gives the reference's quote, and (when `must_stream`) the streaming
// pass took the page.
void expect_agreement(const Page& p, const std::string& variant, bool must_stream) {
  SCOPED_TRACE(p.what + " / " + variant);
  {
    SCOPED_TRACE("UTF-8");
    expect_agreement_in(p, p.utf8, must_stream);
  }
  std::string cp949;
  // The conversion throws when a character has no CP949 form. The UTF-8 check has already run by
  // then, so such a page loses only its second check.
  try {
    cp949 = test::to_cp949(p.utf8);
  } catch (const std::runtime_error&) {
    return;  // text CP949 cannot hold
  }
  SCOPED_TRACE("CP949");
  expect_agreement_in(p, cp949, must_stream);
}

// The tree result is the reference, and three outcomes are accepted. Both ways may refuse the
// page, the streaming pass may decline it, or it reads the page and must then match in quote and
// survey. A page with must_stream set has only the last one open to it.
void expect_agreement_in(const Page& p, const std::string& bytes, bool must_stream) {
  const BothExtractions r = extract_both_ways(p.kind, bytes);
  if (r.tree.refused && !must_stream) {
    // Markup whose tree this side cannot follow (an open <select> holding a table, ...) has its
    // depth over-counted: both ways refuse such a page alike.
    EXPECT_TRUE(r.stream.refused);
    return;
  }
  // A failed ASSERT leaves this helper but not the test that called it, which is why the loops
  // over variants ask HasFailure() after each check.
  ASSERT_FALSE(r.tree.refused);
  if (!r.stream.declined) {
    EXPECT_FALSE(r.stream.refused);
    EXPECT_EQ(r.stream.quote, r.tree.quote);
    EXPECT_EQ(r.stream.survey, r.tree.survey) << bytes;
  } else {
    EXPECT_FALSE(must_stream) << "declined:\n" << bytes;
  }
  // The public parser is checked even when the streaming pass declined: it must then have turned
  // to the Document and still give the reference quote.
  const auto parsed = p.kind == PageKind::stock ? parse_kr_page(bytes) : parse_index_page(bytes);
  EXPECT_EQ(parsed, r.tree.quote);
}

TEST(PageExtraction, FixturePagesAgreeAndStream) {
  for (const Page& p : fixture_pages()) {
    expect_agreement(p, "as drawn", true);
    // The survey is what the comparison rests on: it must see the values.
    const BothExtractions r = extract_both_ways(p.kind, p.utf8);
    // Two empty surveys would be equal as well, so agreement alone could hide a survey that
    // records nothing. Wherever a quote was found, the survey must therefore hold at least one
    // entry.
    if (r.tree.quote) {
      EXPECT_NE(r.tree.survey.find('['), std::string::npos) << p.what;
    }
  }
}

// ---- variants -----------------------------------------------------------------------------------

using Rng = std::mt19937;

// Gives an index from 0 to n - 1. n must be at least 1, because 0 - 1 wraps around to the largest
// size_t. Used as a condition, pick(rng, 2) is true half of the time and pick(rng, 4) == 0 a
// quarter of the time.
std::size_t pick(Rng& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// Where markup starts in the body, outside comments, scripts and styles (a bit inserted into
// one of those would change what the others hide).
std::vector<std::size_t> tag_starts(const std::string& page) {
  std::vector<std::size_t> out;
  // Lower-casing changes no lengths, so offsets found in this copy are valid in the page itself.
  std::string lower = page;  // a mutation before this one may have upper-cased the tag names
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t body = lower.find("<body");
  // The search starts behind "<body", so the body tag itself is not a position. In
  // "<body><p>a</p>" the offsets are 6 and 10. Without a body tag the whole page is searched.
  std::size_t i = lower.find('<', body == std::string::npos ? 0 : body + 5);
  while (i != std::string::npos) {
    out.push_back(i);
    std::size_t next = i + 1;
    // The offset was added before the kind of markup was known, so it is taken back for a comment.
    // The scan then goes on behind "-->", or stops at the end of the page when the comment is not
    // closed.
    if (lower.compare(i, 4, "<!--") == 0) {
      out.pop_back();
      const std::size_t e = lower.find("-->", i + 4);
      next = e == std::string::npos ? lower.size() : e + 3;
    } else {
      for (const char* raw : {"script", "style"}) {
        if (lower.compare(i + 1, std::strlen(raw), raw) == 0) {
          const std::size_t e = lower.find(std::string("</") + raw, i + 1);
          next = e == std::string::npos ? lower.size() : e;
        }
      }
    }
    i = lower.find('<', next);
  }
  return out;
}

// Puts `count` bits at tag starts chosen at random. Both draws are with replacement, so a bit may
// come up twice and two bits may share a position and stand side by side. The bits go in front of
// tags, so the text between two tags is not split in the middle.
std::string insert_some(const std::string& page, Rng& rng, const std::vector<std::string>& bits,
                        int count) {
  std::vector<std::size_t> at = tag_starts(page);
  // Without a tag there is nowhere to insert, and pick() must not be called with 0.
  if (at.empty())
    return page;
  std::vector<std::pair<std::size_t, std::string>> inserts;
  for (int k = 0; k < count; ++k)
    inserts.push_back({at[pick(rng, at.size())], bits[pick(rng, bits.size())]});
  // Inserting from the back keeps the remaining offsets valid. With positions 40 and 12, the bit
  // at 40 goes in first and leaves 12 where it was; the other way round, 40 would be off by the
  // length of the first bit.
  std::sort(inserts.begin(), inserts.end(),
            [](const auto& x, const auto& y) { return x.first > y.first; });
  std::string out = page;
  for (const auto& [pos, bit] : inserts)
    out.insert(pos, bit);
  return out;
}

// The '>' ending the tag that starts at `lt`, past quoted values.
std::size_t tag_end(const std::string& page, std::size_t lt) {
  std::size_t gt = lt;
  // `quote` holds the character that opened the current value, or 0 outside one. In <a x="a>b">
  // the '>' at offset 7 lies between quotes and is passed over, and the result is 10. The other
  // kind of quote inside a value is ordinary text.
  for (char quote = 0; gt < page.size() && (quote || page[gt] != '>'); ++gt) {
    if (quote ? page[gt] == quote : (page[gt] == '"' || page[gt] == '\''))
      quote = quote ? 0 : page[gt];
  }
  // Reaching the end means that the tag, or a quoted value in it, was not closed; callers get npos
  // and have to test for it.
  return gt == page.size() ? std::string::npos : gt;
}

// Rewrites every start tag: `edit(name, attributes)` gives the new inside of the tag.
std::string rewrite_tags(
    const std::string& page,
    const std::function<std::string(std::string, std::vector<std::pair<std::string, std::string>>)>&
        edit) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t lt = page.find('<', i);
    if (lt == std::string::npos || lt + 1 >= page.size()) {
      out.append(page, i);
      break;
    }
    // End tags, comments and doctypes have no letter after the '<'. Only that one character is
    // copied, and the scan goes on right behind it, so the rest follows with the next piece of
    // text.
    if (!std::isalpha(static_cast<unsigned char>(page[lt + 1]))) {
      out.append(page, i, lt + 1 - i);
      i = lt + 1;
      continue;
    }
    const std::size_t gt = tag_end(page, lt);
    out.append(page, i, lt - i);
    const std::string inside = page.substr(lt + 1, gt - lt - 1);
    std::size_t k = 0;
    // The small parser expects what its input pages use: a name, then name=value pairs separated
    // by spaces, with no white space around the '='. For td class="blind" id=x it gives the name
    // td and the pairs (class, blind) and (id, x).
    while (k < inside.size() && inside[k] != ' ')
      ++k;
    const std::string name = inside.substr(0, k);
    std::vector<std::pair<std::string, std::string>> attrs;
    while (k < inside.size()) {
      while (k < inside.size() && inside[k] == ' ')
        ++k;
      // The name of an attribute runs up to the next '='. When no '=' is left the loop ends, so a
      // bare attribute at the end of a tag is not passed on.
      const std::size_t eq = inside.find('=', k);
      if (eq == std::string::npos)
        break;
      const char q = inside[eq + 1];
      std::size_t end;
      std::string value;
      // The quotes are left out of the value, and the edit chooses new ones. A quoted value may
      // contain spaces, so it ends at its own quote character; an unquoted one ends at the next
      // space or with the tag.
      if (q == '"' || q == '\'') {
        end = inside.find(q, eq + 2);
        value = inside.substr(eq + 2, end - eq - 2);
        ++end;
      } else {
        end = inside.find(' ', eq);
        if (end == std::string::npos)
          end = inside.size();
        value = inside.substr(eq + 1, end - eq - 1);
      }
      attrs.push_back({inside.substr(k, eq - k), value});
      k = end;
    }
    // Only the angle brackets are added here, so the string returned by the edit must start with
    // the tag name.
    out += "<" + edit(name, attrs) + ">";
    i = gt + 1;
  }
  return out;
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of Korean text are where char is signed.
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Text between tags (outside <head>) with `edit` applied.
std::string rewrite_text(const std::string& page,
                         const std::function<std::string(std::string)>& edit) {
  std::string out;
  // Everything before <body> is copied unchanged. A page without that tag is processed from its
  // start.
  const std::size_t body = page.find("<body>");
  std::size_t i = body == std::string::npos ? 0 : body;
  out.append(page, 0, i);
  // Each round starts at a '<', copies the tag and hands the text up to the next '<' to the edit.
  // "<p>1,2</p>" gives the calls edit("1,2") and edit(""), so an edit must cope with empty text.
  while (i < page.size()) {
    const std::size_t gt = tag_end(page, i);
    if (gt == std::string::npos) {
      out.append(page, i);
      break;
    }
    out.append(page, i, gt + 1 - i);
    std::size_t lt = page.find('<', gt);
    if (lt == std::string::npos)
      lt = page.size();
    out += edit(page.substr(gt + 1, lt - gt - 1));
    i = lt;
  }
  return out;
}

// A named way to turn one page into another. All randomness comes from the generator passed in, so
// a run with the same seed draws the same choices.
struct Mutation {
  const char* what;
  bool must_stream;  // markup the streaming pass follows; the page must not be declined
  std::function<std::string(const std::string&, Rng&)> apply;
};

std::vector<Mutation> mutations() {
  // The order of the list is part of its meaning: the test that combines mutations applies them in
  // this order. The last three entries have must_stream false, so a page they touched may be
  // declined, but it may not be read differently.
  std::vector<Mutation> m;
  // First: the others put markup where this one would take it for text.
  m.push_back({"character references", true, [](const std::string& page, Rng& rng) {
                 return rewrite_text(page, [&rng](std::string text) {
                   // Blank text may stand between table parts, where other text would move.
                   if (text.find_first_not_of(" \t\r\n") == std::string::npos)
                     return text;
                   std::string out;
                   // Commas, digits and spaces may turn into references: '7' has the code 55 and
                   // becomes "&#55;", because to_string takes the char as an integer. A numeric
                   // reference leaves the decoded text as it was, whereas &nbsp; puts a no-break
                   // space where a plain one stood.
                   for (char c : text) {
                     if (c == ',' && pick(rng, 2))
                       out += pick(rng, 2) ? "&#44;" : "&#x2c;";
                     else if (c >= '0' && c <= '9' && pick(rng, 4) == 0)
                       out += "&#" + std::to_string(c) + ";";
                     else if (c == ' ' && pick(rng, 3) == 0)
                       out += "&nbsp;";
                     else
                       out += c;
                   }
                   // This changes the value itself, so the quote may differ from that of the base
                   // page. That is fine here, because the two ways are compared with each other
                   // and not with the base page.
                   if (pick(rng, 4) == 0)
                     out += pick(rng, 2) ? " &amp; &lt;b&gt; &quot;x&quot; a & b" : "&#x20AC;&AMP;";
                   return out;
                 });
               }});
  m.push_back({"attributes in any order and quoting", true, [](const std::string& page, Rng& rng) {
                 return rewrite_tags(page, [&rng](std::string name, auto attrs) {
                   // Shuffling changes which attribute comes first, so class or id may stand
                   // anywhere in the tag. The name is written in front of them and keeps its
                   // place.
                   std::shuffle(attrs.begin(), attrs.end(), rng);
                   std::string s = name;
                   for (const auto& [k, v] : attrs) {
                     // White space is allowed on both sides of the '=', including line breaks and
                     // tabs, so a reader that expects the value right behind it would miss these.
                     const char* eq[] = {"=", " = ", "=\n", "\t=\t"};
                     s += pick(rng, 2) ? " " : "\n  ";
                     s += pick(rng, 2) ? k : upper(k);
                     s += eq[pick(rng, 4)];
                     // A value may go without quotes only if it is not empty and has no white
                     // space, quote, '=', '<', '>' or backtick. Otherwise the choice below is
                     // between the two quoted forms. "sptxt sp_txt2" must keep its quotes, while
                     // "blind" may lose them.
                     const bool bare =
                         !v.empty() && v.find_first_of(" \t\n'\"=<>`") == std::string::npos;
                     switch (pick(rng, bare ? 3 : 2)) {
                       case 0:
                         s += "\"" + v + "\"";
                         break;
                       case 1:
                         s += "'" + v + "'";
                         break;
                       default:
                         s += v;
                     }
                   }
                   if (pick(rng, 4) == 0)
                     s += " data-x=\"a>b\" hidden";  // a '>' inside a value, a bare attribute
                   if (pick(rng, 4) == 0 && !attrs.empty())
                     s += " " + attrs.front().first + "=\"decoy\"";  // a repeat does not count
                   return s;
                 });
               }});
  m.push_back({"upper-case tag names", true, [](const std::string& page, Rng& rng) {
                 std::string out = page;
                 for (std::size_t i = 0; i + 1 < out.size(); ++i) {
                   // Each tag is decided by itself, so a pair may end up as <TD> and </td>, which
                   // must still match. The name starts one character later in an end tag, and the
                   // loop stops at the first character that is no letter or digit, so "<!--" is
                   // left alone.
                   if (out[i] != '<' || pick(rng, 2))
                     continue;
                   std::size_t k = i + 1 + (out[i + 1] == '/');
                   for (; k < out.size() && std::isalnum(static_cast<unsigned char>(out[k])); ++k)
                     out[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[k])));
                 }
                 return out;
               }});
  // Includes forms that end in unusual ways: "<!-->" and "<!--->" are complete comments, "--!>"
  // closes one, and "<?php x ?>" and "<!x>" are read as comments by an HTML parser. A reader that
  // waited for a plain "-->" would swallow the markup behind them.
  m.push_back({"comments", true, [](const std::string& page, Rng& rng) {
                 return insert_some(
                     page, rng,
                     {"<!-- note -->", "<!---->", "<!-- <span class=\"blind\">1</span> -->",
                      "<!-- a -- b -->", "<!-->", "<!--->", "<!-- x --!>", "<?php x ?>",
                      "<!DOCTYPE html>", "<!x>"},
                     12);
               }});
  m.push_back(
      {"scripts and styles holding markup", true, [](const std::string& page, Rng& rng) {
         // The contents look like tags and comments but are plain script or style text.
         // "</scripts>" does not end a script, because its name goes on after "script", while
         // "</script >" with a space does.
         return insert_some(
             page, rng,
             {"<script>if (a < b) document.write(\"<td class='blind'>1</td></table>\");</script>",
              "<SCRIPT type=\"text/javascript\"><!-- var s = \"</p><p>\"; //--></SCRIPT>",
              "<script>var t = '</scripts>' + \"<!-- -->\";</script >",
              "<style>.blind { color: red } </style>",
              "<style type=\"text/css\">td > span.blind:after { content: \"</td>\" }</style>"},
             6);
       }});
  // An element the rules read may itself be a script or a style: neither way reads its text.
  m.push_back({"read elements as scripts and styles", true, [](const std::string& page, Rng& rng) {
                 std::string out;
                 std::size_t i = 0;
                 while (true) {
                   const std::size_t lt = page.find('<', i);
                   if (lt == std::string::npos) {
                     out.append(page, i);
                     break;
                   }
                   std::size_t k = lt + 1;
                   while (k < page.size() && std::isalpha(static_cast<unsigned char>(page[k])))
                     ++k;
                   const std::string name = page.substr(lt + 1, k - lt - 1);
                   // The name is empty for end tags and comments, which sets gt to npos and so
                   // leads to the branch that just copies. The checks that follow carry this npos
                   // along instead of searching with it.
                   const std::size_t gt = name.empty() ? std::string::npos : tag_end(page, lt);
                   const std::size_t close = gt == std::string::npos ? gt : page.find('<', gt);
                   const std::string attrs = gt == std::string::npos ? "" : page.substr(k, gt - k);
                   const bool read = attrs.find("class=") != std::string::npos ||
                                     attrs.find("id=") != std::string::npos;
                   // Replaced are only elements with a class or id whose next markup is their own
                   // end tag, that is, elements holding nothing but text. An element with children
                   // would turn all of its markup into script text.
                   if (!read || close == std::string::npos ||
                       page.compare(close, name.size() + 3, "</" + name + ">") != 0 ||
                       pick(rng, 2)) {
                     out.append(page, i, lt + 1 - i);
                     i = lt + 1;
                     continue;
                   }
                   const std::string as = pick(rng, 2) ? "script" : "style";
                   // The attributes and the text are kept and only the name changes: <span
                   // class="blind">7</span> becomes <script class="blind">7</script>. The 3 added
                   // to the length of the name counts "</" and ">".
                   out.append(page, i, lt - i);
                   out += "<" + as + page.substr(k, close - k) + "</" + as + ">";
                   i = close + name.size() + 3;
                 }
                 return out;
               }});
  m.push_back({"optional end tags left out", true, [](const std::string& page, Rng& rng) {
                 std::string out;
                 std::size_t i = 0;
                 while (true) {
                   std::size_t at = std::string::npos;
                   std::size_t len = 0;
                   // Finds the nearest of the listed end tags. npos is the largest size_t, so a
                   // tag that does not occur cannot win the comparison, and `at` stays npos when
                   // none is left.
                   for (const char* t : {"</p>", "</td>", "</tr>", "</li>", "</th>"}) {
                     const std::size_t k = page.find(t, i);
                     if (k < at) {
                       at = k;
                       len = std::strlen(t);
                     }
                   }
                   if (at == std::string::npos) {
                     out.append(page, i);
                     break;
                   }
                   out.append(page, i, at - i);
                   // About one end tag in three stays, so closed and unclosed elements of the same
                   // kind are mixed in one page.
                   if (pick(rng, 3) == 0)
                     out.append(page, at, len);
                   i = at + len;
                 }
                 return out;
               }});
  m.push_back({"line breaks as CR LF and CR", true, [](const std::string& page, Rng& rng) {
                 std::string out;
                 // Chosen once for the whole page, so the page uses one kind of line break
                 // throughout. A parser turns both into LF, so both ways must end up with the same
                 // text.
                 const bool lone = pick(rng, 2);
                 for (char c : page) {
                   if (c == '\n')
                     out += lone ? "\r" : "\r\n";
                   else
                     out += c;
                 }
                 return out;
               }});
  // "<span/>" is not closed by its slash: HTML ignores it there, so the span stays open around
  // what follows. The alt value holding "<b>" must not be taken for a tag.
  m.push_back({"void and self-closing elements", false, [](const std::string& page, Rng& rng) {
                 return insert_some(page, rng,
                                    {"<br>", "<br/>", "<img src=x alt=\"<b>\">", "<hr>", "<wbr>",
                                     "<input type=hidden>", "<span/>", "<meta charset=utf-8>",
                                     "<noscript><img src=x></noscript>"},
                                    10);
               }});
  // Most of these should be dropped where no such element is open, but "</p>" makes an empty
  // paragraph and "</br>" a line break. "</td>" or "</table>" may also hit an element that really
  // is open and close it early.
  m.push_back({"stray end tags", false, [](const std::string& page, Rng& rng) {
                 return insert_some(
                     page, rng,
                     {"</div>", "</span>", "</em>", "</b>", "</p>", "</td>", "</tr>", "</table>",
                      "</br>", "</body>", "</html>", "</li>", "</a>", "</form>", "</h2>", "</x-y>"},
                     6);
               }});
  // Bits that can make the tree differ from the order of the source: unclosed formatting elements
  // are opened again in later blocks, and content misplaced in a table is moved in front of it.
  // Others change how text is read, such as a textarea whose tags are text or references without a
  // ';'.
  m.push_back({"markup the parser rearranges", false, [](const std::string& page, Rng& rng) {
                 return insert_some(page, rng,
                                    {"<b>",
                                     "<i><div>",
                                     "<a href=#>",
                                     "<font size=2>",
                                     "<p>",
                                     "<li>",
                                     "<table>",
                                     "<td>",
                                     "<tr>",
                                     "<select><option>",
                                     "<svg>",
                                     "<textarea><span class=blind>7</span></textarea>",
                                     "<title>&amp; <b>t</b></title>",
                                     "<xmp><em>x</em></xmp>",
                                     "<form>",
                                     "<button>",
                                     "<dd>",
                                     "<caption>",
                                     "<col>",
                                     "<h3>",
                                     "<pre>\n",
                                     "<nobr>",
                                     "x&copy y",
                                     "&#0;",
                                     "&unknown;"},
                                    3);
               }});
  return m;
}

TEST(PageExtraction, GeneratedVariantsAgree) {
  // The fixed seed makes a failure repeatable. One generator serves all pages and mutations, so
  // adding a page or a mutation also changes the variants that come after it.
  Rng rng(20261216);
  for (const Page& base : fixture_pages()) {
    for (const Mutation& m : mutations()) {
      // Pages above 20000 bytes get 2 rounds per mutation instead of 12, which keeps the full-size
      // pages from taking up most of the run time.
      const int rounds = base.utf8.size() > 20000 ? 2 : 12;
      for (int round = 0; round < rounds; ++round) {
        Page p = base;
        p.utf8 = m.apply(base.utf8, rng);
        expect_agreement(p, std::string(m.what) + " #" + std::to_string(round), m.must_stream);
        if (::testing::Test::HasFailure())
          return;  // one page to look at is enough
      }
    }
  }
}

TEST(PageExtraction, SeveralMutationsAtOnce) {
  Rng rng(7);
  const auto all = mutations();
  for (const Page& base : fixture_pages()) {
    for (int round = 0; round < 20; ++round) {
      Page p = base;
      std::string applied;
      bool must_stream = true;
      // Holds indexes into the mutation list. Shuffling them all and keeping the first three gives
      // three different mutations, which are then sorted back into list order: 9, 2, 6 becomes 2,
      // 6, 9.
      std::vector<std::size_t> order(all.size());
      for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
      std::shuffle(order.begin(), order.end(), rng);
      std::sort(order.begin(), order.begin() + 3);  // in the order of the list
      for (int k = 0; k < 3; ++k) {
        const Mutation& m = all[order[static_cast<std::size_t>(k)]];
        // Each mutation works on the output of the one before, so they affect each other: optional
        // end tags are looked for in lower case, and those upper-cased earlier stay in.
        p.utf8 = m.apply(p.utf8, rng);
        applied += std::string(m.what) + "; ";
        // One mutation that allows declining is enough to allow it for the whole combination.
        must_stream = must_stream && m.must_stream;
      }
      expect_agreement(p, applied, must_stream);
      if (::testing::Test::HasFailure())
        return;
    }
  }
}

// Random tag soup from pieces of both pages and of the markup the tree rules care about.
TEST(PageExtraction, RandomTagSoupAgrees) {
  // The ids and classes that the rules look for stand next to near misses such as sp_txt9, so
  // soups can form partial blocks. The rest is markup with rules of its own for nesting, implied
  // end tags or text content.
  const std::vector<std::string> pieces = {"<div id=rate_info_krx>",
                                           "<div id=rate_info_nxt>",
                                           "<div class=today>",
                                           "<p class=no_today>",
                                           "<span class=blind>",
                                           "<span class='sptxt sp_txt2'>",
                                           "<span class='sptxt sp_txt9'>",
                                           "<table class=no_info>",
                                           "<em id=now_value>",
                                           "<span id=change_value_and_rate>",
                                           "<span>",
                                           "<td id=quant>",
                                           "<div id=change_value>",
                                           "<p id=change_rate>",
                                           "1,234",
                                           "-0.5%",
                                           " 7 ",
                                           "\n",
                                           "&amp;",
                                           "&#49;",
                                           "</span>",
                                           "</p>",
                                           "</div>",
                                           "</em>",
                                           "<tr>",
                                           "<td>",
                                           "<th>",
                                           "</td>",
                                           "</tr>",
                                           "</table>",
                                           "<tbody>",
                                           "<caption>",
                                           "</caption>",
                                           "<colgroup><col>",
                                           "<b>",
                                           "</b>",
                                           "<a>",
                                           "</a>",
                                           "<li>",
                                           "<dd>",
                                           "<dt>",
                                           "<option>",
                                           "<form>",
                                           "</form>",
                                           "<h2>",
                                           "</h2>",
                                           "<pre>",
                                           "<br>",
                                           "</br>",
                                           "<hr>",
                                           "<object>",
                                           "</object>",
                                           "<button>",
                                           "</button>",
                                           "<!-- c -->",
                                           "<script>a<b</script>",
                                           "<textarea>x</textarea>",
                                           "<title>t</title>",
                                           "<body>",
                                           "</body>",
                                           "<html>",
                                           "<head>",
                                           "</head>",
                                           "<!DOCTYPE html>",
                                           "<x-y>",
                                           "</x-y>",
                                           "<ul>",
                                           "</ul>",
                                           "<table>",
                                           "</tbody>",
                                           "<p>",
                                           "<i>",
                                           "</i>",
                                           "<font size=2>",
                                           "<xmp>a</xmp>",
                                           "<iframe>x</iframe>",
                                           "<ol>",
                                           "</li>",
                                           "<dl>",
                                           "</dd>",
                                           "<input type=hidden>",
                                           "<img>",
                                           "\r\n",
                                           "&nbsp;",
                                           "<h3>",
                                           "</h3>",
                                           "</tr>",
                                           "</th>",
                                           "<marquee>",
                                           "</marquee>",
                                           "<style>p{}</style>",
                                           "<listing>",
                                           "</pre>",
                                           "<center>",
                                           "</center>"};
  Rng rng(42);
  int streamed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string page;
    // Between 3 and 42 pieces, which gives short pages with little in them as well as longer ones
    // with deep nesting.
    const std::size_t n = 3 + pick(rng, 40);
    for (std::size_t k = 0; k < n; ++k)
      page += pieces[pick(rng, pieces.size())];
    // Odd rounds use the stock rules and even rounds the index rules, so each kind gets 1500
    // pages.
    const PageKind kind = round % 2 ? PageKind::stock : PageKind::index;
    const BothExtractions r = extract_both_ways(kind, page);
    ASSERT_TRUE(r.agree()) << page << "\ntree:\n"
                           << r.tree.survey << "stream:\n"
                           << r.stream.survey;
    streamed += r.stream.declined ? 0 : 1;
  }
  // agree() also holds for a page the streaming pass declined. Without this lower bound, a pass
  // that declined everything would go through the loop above without a failure.
  EXPECT_GT(streamed, 1000);  // most soups are read by the streaming pass
}

// Hand-written pages around the rules of the tree: each is read both ways, and those the
// streaming pass must decline are declined (the Document then reads them).
TEST(PageExtraction, TreeRulesAgreeOrDecline) {
  // Leaves a span, an em, a p and two divs open, and krx_rest closes them and adds the table. A
  // value placed between the two completes the block, and a case can put other markup there
  // instead.
  const std::string krx_open =
      "<div id=rate_info_krx><div class=today><p class=no_today><em><span class=blind>";
  const std::string krx_rest =
      "</span></em></p></div><table class=no_info><tr><td><span class='sptxt sp_txt2'>x</span>"
      "<span class=blind>900</span></td></tr></table></div>";
  struct Case {
    // `declined` is an exact expectation in both directions: taking a page that has to be declined
    // fails, and so does declining one that the pass is able to follow.
    const char* what;
    PageKind kind;
    std::string html;
    bool declined;
  };
  // Many rows come in pairs that differ in one detail. A formatting element closed by its cell is
  // followed, one closed across a block is declined. A comment between two digits inside the body
  // is read, a comment after </body> is declined. A new tree rule belongs here with a row for each
  // side.
  const Case cases[] = {
      {"plain", PageKind::stock, krx_open + "1,000" + krx_rest, false},
      {"no doctype, table in a p", PageKind::stock, "<p>" + krx_open + "1,000" + krx_rest, false},
      {"doctype html, table in a p", PageKind::stock,
       "<!DOCTYPE html><p><div>" + krx_open + "1,000" + krx_rest, false},
      {"legacy doctype, table in a p", PageKind::stock,
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"><body><p>x<table "
       "class=no_info><tr><td>"
       "<span class='sptxt sp_txt2'>x</span><span class=blind>900</span></td></tr></table>",
       true},
      {"text moved out of a table", PageKind::stock,
       krx_open + "1,000</span></em></p></div><table class=no_info>junk<tr><td><span "
                  "class='sptxt sp_txt2'>x</span><span class=blind>900</span></table></div>",
       true},
      {"element moved out of a table", PageKind::stock,
       krx_open + "1,000</span></em></p></div><table class=no_info><span class=blind>5</span>"
                  "<tr><td><span class='sptxt sp_txt2'>x</span></table></div>",
       true},
      {"formatting element closed across a block", PageKind::stock,
       "<b>" + krx_open + "1,000</b>" + krx_rest, true},
      {"formatting element left open after its block", PageKind::stock,
       krx_open + "1,0</span></em></p><b>x</div>00" + krx_rest, true},
      {"formatting element closed by its cell", PageKind::stock,
       krx_open + "1,000</span></em></p></div><table class=no_info><tr><td><b><span "
                  "class='sptxt sp_txt2'>x</span><span class=blind>900</td><td>y</td></tr></table>",
       false},
      {"unclosed cells, rows and paragraphs", PageKind::stock,
       krx_open + "1,000</span></em><p>z</div><table class=no_info><tr><td><p><span "
                  "class='sptxt sp_txt2'>x<span class=blind>9<p>0<li>0<tr><td>y</table>",
       false},
      {"id on <body>", PageKind::stock, "<body id=rate_info_krx>" + krx_open + "1" + krx_rest,
       true},
      {"unknown reference in a value", PageKind::stock, krx_open + "1&foo;000" + krx_rest, true},
      {"reference without ';' in a value", PageKind::stock, krx_open + "1&amp000" + krx_rest, true},
      {"reference in an attribute", PageKind::stock,
       "<div id=&#114;ate_info_krx><div class='today'><p class=\"no&#95;today\"><span "
       "class=blind>1</span>" +
           krx_rest,
       false},
      {"script escapes", PageKind::stock,
       "<script><!-- document.write('<script>x</script>'); --></script>" + krx_open + "1" +
           krx_rest,
       true},
      {"unclosed script", PageKind::stock, krx_open + "1" + krx_rest + "<script>var x = '</div>",
       false},
      {"index: '<' and a script tag inside a script", PageKind::index,
       "<em id=now_value>1<script>if (a <<script>) b;</script>2</em><em id=quant><script>x<"
       "<script>y",
       false},
      {"page cut inside a tag", PageKind::stock, krx_open + "1" + krx_rest + "<span class=\"bli",
       false},
      {"index: text nodes split by comments and elements", PageKind::index,
       "<em id=now_value> 2,6<!-- x -->12 .34 <b></b> 5 </em><span id=change_value_and_rate> "
       "<span class=blind>a</span><span> 1.5 </span> -0.5% </span><td id=quant>1, 2</td>",
       false},
      {"index: stray end tags do not split text", PageKind::index,
       "<em id=now_value> 2,6 </div> 12 </span> 5 </em><td id=quant> 1 </p> 2 </td>", false},
      {"index: '</p>' makes an empty paragraph", PageKind::index,
       "<div id=quant> 1 </p> 2 </div><em id=now_value>1</em>", false},
      {"index: after the body", PageKind::index,
       "<em id=now_value>1</em><div id=quant> 3 </body> 4 </html> 5", false},
      {"index: comment after the body", PageKind::index,
       "<em id=now_value>1</em><div id=quant> 3 </body><!-- x --> 4", true},
      {"index: text in a title and a textarea", PageKind::index,
       "<em id=now_value><title> 1&amp;</title><textarea>\n2<b></textarea>3</em>", false},
      {"index: pre drops its first line break", PageKind::index,
       "<em id=now_value><pre>\n1.5\n</pre></em><pre id=quant>\r\n12</pre>", false},
      {"index: characters the parser replaces", PageKind::index, "<em id=now_value>1\x01</em>",
       true},
      {"index: numeric references", PageKind::index,
       "<em id=now_value>&#49;&#x2E;&#X35;</em><em id=quant>&#128;</em>", true},
      {"index: text goes on past </form>", PageKind::index,
       "<em id=now_value><form> 7 </form>1,234</em><div id=quant><form>5</form></div>", false},
      {"index: a form whose text is kept", PageKind::index,
       "<em id=now_value>1</em><form id=quant> 7 </form>8", true},
      {"index: noscript in the body is an ordinary element", PageKind::index,
       "<em id=now_value>1</em><noscript><p>a<em id=quant>5</noscript>6</em>", false},
      {"index: noscript in the head", PageKind::index,
       "<head><noscript><style></style></noscript></head><em id=now_value>1</em>", true},
      {"index: select box", PageKind::index,
       "<em id=now_value>1</em><select><option id=quant>5</select>", true},
      {"index: nested links", PageKind::index, "<a><em id=now_value>1<a>2</a></em>", true},
      {"index: an unknown end tag meets another unknown element", PageKind::index,
       "<hgad><em id=now_value><s>1</t7d>2</s></em>", true},
      {"index: an unknown end tag meets its own element", PageKind::index,
       "<em id=now_value><hgad>1</hgad>2</em><em id=quant>3</em>", false},
      {"an unknown element's end tag misspelt inside it", PageKind::stock,
       krx_open + "1,0<spclass=x>0</spa-blind>0" + krx_rest, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BothExtractions r = extract_both_ways(c.kind, c.html);
    // Checked separately from agree(), which would not notice a change from streaming to
    // declining, since the quote stays the same.
    EXPECT_EQ(r.stream.declined, c.declined);
    EXPECT_TRUE(r.agree()) << "tree:\n" << r.tree.survey << "stream:\n" << r.stream.survey;
    const auto parsed =
        c.kind == PageKind::stock ? parse_kr_page(c.html) : parse_index_page(c.html);
    EXPECT_EQ(parsed, r.tree.quote);
  }
}

// CP949 pages are read undecoded: characters whose second byte is an ASCII letter, and bytes
// that do not decode, inside text, names and values.
TEST(PageExtraction, Cp949BytesReadUndecoded) {
  StockPage spec{VenueBlock{"59,400", "59,700", "10,211,000"},
                 VenueBlock{"59,500", "59,700", "564"}};
  spec.full_size = true;
  const std::string page = test::to_cp949(test::stock_page(spec));
  // The rest depends on the page being taken for CP949. With another charset the bytes would go a
  // different way and the cases would test nothing of the undecoded reading.
  ASSERT_EQ(detect_charset(page), "CP949");
  struct Case {
    const char* what;
    std::string find, replace;
    bool declined;
  };
  // In "\x81\x41" the second byte is the letter 'A', which a bytewise reader could take for text
  // of its own or, in a class, for part of a name. The lone \xB0 tests the opposite: '<' cannot be
  // a second byte in CP949, so the end tag behind it must still be seen.
  const Case cases[] = {
      {"as drawn", "", "", false},
      {"letter trail bytes in a kept text", "<span class=\"blind\">59,500",
       "<span class=\"blind\">\x81\x41\x81zA59,500", false},
      {"letter trail bytes in a class", "class=\"blind\">59,500", "class=\"\x81\x61 blind\">59,500",
       false},
      {"a lone lead byte before markup", "<span class=\"blind\">59,500</span>",
       "<span class=\"blind\">59,500\xB0</span>", false},
      {"a lone lead byte in a tag name", "<em class=\"no_up\">", "<em\xB0 class=\"no_up\">", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = page;
    // An empty `find` stands for the unchanged page. Otherwise the last occurrence is replaced,
    // and the ASSERT stops the test if the fixture no longer contains the fragment, instead of
    // letting replace() throw.
    if (!c.find.empty()) {
      const std::size_t at = bytes.rfind(c.find);
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, c.find.size(), c.replace);
    }
    const BothExtractions r = extract_both_ways(PageKind::stock, bytes);
    EXPECT_EQ(r.stream.declined, c.declined);
    EXPECT_TRUE(r.agree()) << "tree:\n" << r.tree.survey << "stream:\n" << r.stream.survey;
    EXPECT_EQ(parse_kr_page(bytes), r.tree.quote);
  }
}

// Too deep a page is refused the same way by both: the provider then logs one error.
TEST(PageExtraction, DeepPagesAreRefusedByBoth) {
  std::string deep;
  // The divs alone exceed the limit by 5, before <html> and <body> are counted. They are not
  // closed, so the depth does not go down again before the element that the rules look for.
  for (int i = 0; i < html::Document::MAX_DEPTH + 5; ++i)
    deep += "<div>";
  const std::string page = "<html><body>" + deep + "<div id=rate_info_krx></div></body></html>";
  const BothExtractions r = extract_both_ways(PageKind::stock, page);
  EXPECT_TRUE(r.tree.refused);
  EXPECT_TRUE(r.stream.refused);
  EXPECT_THROW(parse_kr_page(page), std::runtime_error);

  std::string fine;
  // With <html>, <body> and the <em> the depth comes to MAX_DEPTH - 17, so the page stays below
  // the limit. It also has to be streamed, which shows that depth alone does not make the pass
  // decline.
  for (int i = 0; i < html::Document::MAX_DEPTH - 20; ++i)
    fine += "<div>";
  const std::string ok = "<html><body>" + fine + "<em id=now_value>5</em></body></html>";
  const BothExtractions s = extract_both_ways(PageKind::index, ok);
  EXPECT_FALSE(s.tree.refused);
  EXPECT_FALSE(s.stream.declined);
  EXPECT_TRUE(s.agree());
  // With now_value as the only figure on the page, the quote has 5 in its first two fields and
  // nothing in the third.
  EXPECT_EQ(s.stream.quote, (Quote{5, 5, std::nullopt}));
}

}  // namespace
}  // namespace quorvane
