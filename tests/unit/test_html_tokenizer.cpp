// The streaming pass's tokenizer on its own: what markup makes which token, where comments, tags
// and raw texts end, and what it declines. test_page_extraction checks the pass as a whole
// against the parsed Document.
#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::html::stream {
namespace {

// Decides when tokens() asks for raw text: an element listed here has its content fetched by one
// raw_text() call, and the content of any other element is read as markup by further next() calls.
bool holds_raw_text(Tag t) {
  switch (t) {
    case Tag::script:
    case Tag::style:
    case Tag::title:
    case Tag::textarea:
    case Tag::xmp:
    case Tag::iframe:
    case Tag::noembed:
    case Tag::noframes:
      return true;
    default:
      return false;
  }
}

// The tokens of `page`, one a line: "text(...)", "<name #id .class>" ("+attrs" for other
// attributes; "?" after a name the pass does not know), "</name>", "comment", "doctype(...)",
// "dropped"; after the start tag of an element whose content is not markup, its "raw(...)",
// marked "unclosed" when the page ends inside it, as the tree side asks for it.
std::string tokens(std::string_view page, bool undecoded = false) {
  // Only a view of the page is passed in, so the caller's characters must stay alive until this
  // function returns; the result is built from copies.
  Tokenizer tokenizer(page, undecoded);
  std::string out;
  while (true) {
    // Nothing is read from t after raw_text() or the following next(), so it does not matter
    // whether those calls overwrite the token.
    const Token& t = tokenizer.next();
    switch (t.kind) {
      // The end token is the one normal way out of the loop. An Unsure thrown on the way is not
      // caught, so the caller gets no partial list.
      case Token::Kind::end:
        return out;
      case Token::Kind::text:
        out += "text(" + std::string(t.text) + ")\n";
        break;
      case Token::Kind::start_tag: {
        out += "<" + std::string(t.name);
        // The name is printed as written while the mark depends on the recognized tag:
        // "<DIV><X-Y>" gives "<DIV>" and then "<X-Y?>".
        if (t.tag == Tag::other)
          out += "?";
        // The flag is tested, not the text, so an empty value still shows: '<p id="" class=>'
        // prints "<p # .>". The id comes first whatever the order in the page.
        if (t.attrs.has_id)
          out += " #" + std::string(t.attrs.id);
        if (t.attrs.has_class)
          out += " ." + std::string(t.attrs.cls);
        // Printed only when there is neither id nor class; beside one of those, other attributes
        // leave no trace in the output.
        if (t.attrs.any && !t.attrs.has_id && !t.attrs.has_class)
          out += " +attrs";
        out += ">\n";
        // raw_text() must come directly after the start tag, before another next(). It also takes
        // the end tag, which never appears as a token of its own: "<style>p>a{}</style >b" goes
        // from the raw line straight to "text(b)".
        if (holds_raw_text(t.tag)) {
          const RawText raw = tokenizer.raw_text(t.tag);
          out += "raw(" + std::string(raw.text) + ")" + (raw.closed ? "" : " unclosed") + "\n";
        }
        break;
      }
      case Token::Kind::end_tag:
        out += "</" + std::string(t.name) + ">\n";
        break;
      case Token::Kind::comment:
        out += "comment\n";
        break;
      case Token::Kind::doctype:
        out += "doctype(" + std::string(t.text) + ")\n";
        break;
      // Kept apart from no token at all: "a</>b" prints this line between its two texts, while a
      // tag cut off by the end of the page prints nothing.
      case Token::Kind::dropped:
        out += "dropped\n";
        break;
    }
  }
}

// The views point at string literals, which outlive every use. An empty expected string means the
// page makes no token.
struct Case {
  const char* what;
  std::string_view page;
  const char* expected;
};

// Runs each page with undecoded left false. A mismatch does not stop the loop, and the trace names
// the case that failed.
void expect_tokens(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tokens(c.page), c.expected) << c.page;
  }
}

TEST(Tokenizer, TextAndTags) {
  // In the decoding case, "&#49;" is character 49, the digit 1, and "&#x42;" is hexadecimal 42,
  // the letter B, so the class becomes "&x1" and the id "aB".
  expect_tokens({
      {"a '<' that starts no markup is text", "1 < 2 <3 a<", "text(1 < 2 <3 a<)\n"},
      {"text around an element", "x<div>y</div>z", "text(x)\n<div>\ntext(y)\n</div>\ntext(z)\n"},
      {"text kept as written", "a &amp;\r\nb", "text(a &amp;\r\nb)\n"},
      {"names as written, known in any case", "<DIV><X-Y></x-y>", "<DIV>\n<X-Y?>\n</x-y>\n"},
      {"id and class, quoted or not", "<div id=a class='b c'><p class=\"d\"ID=e>",
       "<div #a .b c>\n<p #e .d>\n"},
      {"attribute names in any case", "<p Class=a iD=b>", "<p #b .a>\n"},
      {"the first of several attributes of one name counts", "<p id=a id=b class=c CLASS=d>",
       "<p #a .c>\n"},
      {"references in values are decoded", "<p class=\"&amp;x&#49;\" id='a&#x42;'>",
       "<p #aB .&x1>\n"},
      {"a line break in a value is normalized", "<p class=\"a\r\nb\">", "<p .a\nb>\n"},
      {"other attributes", "<img src=x alt>", "<img +attrs>\n"},
      {"'=' starts an attribute name", "<p =a>", "<p +attrs>\n"},
      {"empty values", "<p id=\"\" class=>", "<p # .>\n"},
      {"a value after '=' and blanks", "<p id= class=a>", "<p #class=a>\n"},
      {"an unquoted value ends at '>'", "<p id=a>b", "<p #a>\ntext(b)\n"},
      {"a quoted value holds '>'", "<p class='>'>b", "<p .>>\ntext(b)\n"},
      {"'/' between attributes", "<br/><p/id='a'/>", "<br>\n<p #a>\n"},
      {"an unquoted value holds '/'", "<p id=a/>", "<p #a/>\n"},
      {"end tags drop their attributes", "</p id=a class=b>", "</p>\n"},
      {"a tag cut off by the end of the page is dropped", "a<div id=\"x>", "text(a)\n"},
      {"an end tag cut off", "a</p", "text(a)\n"},
      {"a value cut off", "<p id=", ""},
  });
}

// A comment's content is not printed, so the text after it shows where it ended: "<!-- a -- b
// -->c" must leave just "c", and "</ p>a" must end its comment at the first '>'.
TEST(Tokenizer, CommentsDoctypesAndBogusMarkup) {
  expect_tokens({
      {"a comment", "a<!-- b -->c", "text(a)\ncomment\ntext(c)\n"},
      {"'<!-->' is whole", "<!-->a", "comment\ntext(a)\n"},
      {"'<!--->' is whole", "<!--->a", "comment\ntext(a)\n"},
      {"an empty comment", "<!---->a", "comment\ntext(a)\n"},
      {"'--' inside does not end it", "<!-- a -- b -->c", "comment\ntext(c)\n"},
      {"more dashes before '>'", "<!-- a ---->c", "comment\ntext(c)\n"},
      {"'--!>' ends it", "<!-- a --!>c", "comment\ntext(c)\n"},
      {"tags inside are not tags", "<!-- <p> -->", "comment\n"},
      {"an unclosed comment runs to the end", "<!-- a <p>", "comment\n"},
      {"'<!' without dashes", "<!x>a", "comment\ntext(a)\n"},
      {"'<?'", "<?xml version='1'?>a", "comment\ntext(a)\n"},
      {"'</' and no letter", "</ p>a</1>b", "comment\ntext(a)\ncomment\ntext(b)\n"},
      {"a bogus comment without '>'", "a<?x", "text(a)\ncomment\n"},
      {"'</>' makes no token but ends the text", "a</>b", "text(a)\ndropped\ntext(b)\n"},
      {"a doctype", "<!DOCTYPE html>a", "doctype(html)\ntext(a)\n"},
      {"a doctype in any case, blanks dropped", "<!doctype \tHTML >", "doctype(HTML)\n"},
      {"a doctype without a blank", "<!DOCTYPEhtml>", "doctype(html)\n"},
      {"a legacy doctype", "<!DOCTYPE html PUBLIC \"x\">", "doctype(html PUBLIC \"x\")\n"},
      {"a doctype cut off", "<!DOCTYPE html", "doctype(html)\n"},
      {"'<!DOCTYP' is a bogus comment", "<!DOCTYP>", "comment\n"},
  });
}

// For scripts, an open "<!--" does not hide the end tag: in "<script><!--<b></script>-->" the raw
// text stops before "</script>" and the leftover "-->" is ordinary text. "</scripts>" does not
// close because a letter follows the name, while "</script/>" does.
TEST(Tokenizer, RawText) {
  expect_tokens({
      {"script text holds markup", "<script>if (a<b) x='</p>';</script>z",
       "<script>\nraw(if (a<b) x='</p>';)\ntext(z)\n"},
      {"the end tag in any case, with blanks and attributes", "<script>a</SCRIPT x='>' >b",
       "<script>\nraw(a)\ntext(b)\n"},
      {"'</script' must be followed by a delimiter", "<script>a</scripts></script/>b",
       "<script>\nraw(a</scripts>)\ntext(b)\n"},
      {"an escape ends at the end tag", "<script><!--<b></script>-->",
       "<script>\nraw(<!--<b>)\ntext(-->)\n"},
      {"an escape closed by '-->'", "<script><!-- a --></script>b",
       "<script>\nraw(<!-- a -->)\ntext(b)\n"},
      {"'<!-->' closes at once", "<script><!--></script>", "<script>\nraw(<!-->)\n"},
      {"an unclosed script", "<script>a<b", "<script>\nraw(a<b) unclosed\n"},
      {"style", "<style>p>a{}</style >b", "<style>\nraw(p>a{})\ntext(b)\n"},
      {"title: references stay undecoded here", "<title>a&amp;</titlex></title>",
       "<title>\nraw(a&amp;</titlex>)\n"},
      {"textarea keeps its first newline here", "<textarea>\nx</TEXTAREA>",
       "<textarea>\nraw(\nx)\n"},
      {"xmp, iframe, noembed, noframes",
       "<xmp><b></xmp><iframe><p></iframe><noembed>n</noembed><noframes>f</noframes>",
       "<xmp>\nraw(<b>)\n<iframe>\nraw(<p>)\n<noembed>\nraw(n)\n<noframes>\nraw(f)\n"},
      {"another element's end tag does not close it", "<style></script></style>",
       "<style>\nraw(</script>)\n"},
      {"an end tag cut off ends the page", "<style>a</style x", "<style>\nraw(a)\n"},
      {"an empty raw text", "<script></script>", "<script>\nraw()\n"},
  });
}

// For these pages the tokenizer must throw instead of guessing, wherever in the page the doubtful
// part is met.
TEST(Tokenizer, DeclinesWhatThePassDoesNotFollow) {
  const struct {
    const char* what;
    // A view with an explicit length is needed for the NUL case: built from the bare literal it
    // would stop after "a" and hold nothing to decline.
    std::string_view page;
    // True only for the last case, since the same tag name is accepted when this is false, as
    // checked after the loop.
    bool undecoded;
  } cases[] = {
      {"a NUL character", std::string_view("a\0b", 3), false},
      {"a control character in a value", "<p id=\"a\x01\">", false},
      {"an unknown reference in a value", "<p class=\"&bogus;\">", false},
      {"a reference without ';' in a value", "<p class=\"&amp\r\">", false},
      {"double-escaped script text", "<script><!--<script>a</script>--></script>", false},
      {"a legacy byte in a tag name", "<a\xB0\xA1>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only Unsure or a type derived from it passes; a normal return or another exception fails the
    // case.
    EXPECT_THROW(tokens(c.page, c.undecoded), Unsure);
  }
  // The same bytes in UTF-8 name an element the pass does not know, and legacy bytes in text
  // and values are taken as they are.
  EXPECT_EQ(tokens("<a\xB0\xA1>"), "<a\xB0\xA1?>\n");
  // With the flag set, the two bytes that are declined in a tag name pass through unchanged in a
  // class value and in text.
  EXPECT_EQ(tokens("<p class=\"\xB0\xA1\">\xB0\xA1", true), "<p .\xB0\xA1>\ntext(\xB0\xA1)\n");
}

}  // namespace
}  // namespace quorvane::html::stream
