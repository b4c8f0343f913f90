#include "html/stream.h"

#include "platform/codepage.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvane::html {

namespace {

// ---- tags ---------------------------------------------------------------------------------------

enum class Tag : std::uint8_t {
  other,
  a,
  address,
  applet,
  area,
  article,
  aside,
  b,
  base,
  basefont,
  bgsound,
  big,
  blockquote,
  body,
  br,
  button,
  caption,
  center,
  code,
  col,
  colgroup,
  dd,
  details,
  dialog,
  dir,
  div,
  dl,
  dt,
  em,
  embed,
  fieldset,
  figcaption,
  figure,
  font,
  footer,
  form,
  frame,
  frameset,
  h1,
  h2,
  h3,
  h4,
  h5,
  h6,
  head,
  header,
  hgroup,
  hr,
  html,
  i,
  iframe,
  image,
  img,
  input,
  isindex,
  keygen,
  li,
  link,
  listing,
  main,
  marquee,
  math,
  menu,
  menuitem,
  meta,
  nav,
  nobr,
  noembed,
  noframes,
  noscript,
  object,
  ol,
  optgroup,
  option,
  p,
  param,
  plaintext,
  pre,
  rb,
  rp,
  rt,
  rtc,
  s,
  script,
  search,
  section,
  select,
  small,
  source,
  strike,
  strong,
  style,
  summary,
  svg,
  table,
  tbody,
  td,
  template_,
  textarea,
  tfoot,
  th,
  thead,
  title,
  tr,
  track,
  tt,
  u,
  ul,
  wbr,
  xmp,
  count
};

struct TagName {
  std::string_view name;
  Tag tag;
};

// Sorted by name.
constexpr TagName TAG_NAMES[] = {
    {"a", Tag::a},
    {"address", Tag::address},
    {"applet", Tag::applet},
    {"area", Tag::area},
    {"article", Tag::article},
    {"aside", Tag::aside},
    {"b", Tag::b},
    {"base", Tag::base},
    {"basefont", Tag::basefont},
    {"bgsound", Tag::bgsound},
    {"big", Tag::big},
    {"blockquote", Tag::blockquote},
    {"body", Tag::body},
    {"br", Tag::br},
    {"button", Tag::button},
    {"caption", Tag::caption},
    {"center", Tag::center},
    {"code", Tag::code},
    {"col", Tag::col},
    {"colgroup", Tag::colgroup},
    {"dd", Tag::dd},
    {"details", Tag::details},
    {"dialog", Tag::dialog},
    {"dir", Tag::dir},
    {"div", Tag::div},
    {"dl", Tag::dl},
    {"dt", Tag::dt},
    {"em", Tag::em},
    {"embed", Tag::embed},
    {"fieldset", Tag::fieldset},
    {"figcaption", Tag::figcaption},
    {"figure", Tag::figure},
    {"font", Tag::font},
    {"footer", Tag::footer},
    {"form", Tag::form},
    {"frame", Tag::frame},
    {"frameset", Tag::frameset},
    {"h1", Tag::h1},
    {"h2", Tag::h2},
    {"h3", Tag::h3},
    {"h4", Tag::h4},
    {"h5", Tag::h5},
    {"h6", Tag::h6},
    {"head", Tag::head},
    {"header", Tag::header},
    {"hgroup", Tag::hgroup},
    {"hr", Tag::hr},
    {"html", Tag::html},
    {"i", Tag::i},
    {"iframe", Tag::iframe},
    {"image", Tag::image},
    {"img", Tag::img},
    {"input", Tag::input},
    {"isindex", Tag::isindex},
    {"keygen", Tag::keygen},
    {"li", Tag::li},
    {"link", Tag::link},
    {"listing", Tag::listing},
    {"main", Tag::main},
    {"marquee", Tag::marquee},
    {"math", Tag::math},
    {"menu", Tag::menu},
    {"menuitem", Tag::menuitem},
    {"meta", Tag::meta},
    {"nav", Tag::nav},
    {"nobr", Tag::nobr},
    {"noembed", Tag::noembed},
    {"noframes", Tag::noframes},
    {"noscript", Tag::noscript},
    {"object", Tag::object},
    {"ol", Tag::ol},
    {"optgroup", Tag::optgroup},
    {"option", Tag::option},
    {"p", Tag::p},
    {"param", Tag::param},
    {"plaintext", Tag::plaintext},
    {"pre", Tag::pre},
    {"rb", Tag::rb},
    {"rp", Tag::rp},
    {"rt", Tag::rt},
    {"rtc", Tag::rtc},
    {"s", Tag::s},
    {"script", Tag::script},
    {"search", Tag::search},
    {"section", Tag::section},
    {"select", Tag::select},
    {"small", Tag::small},
    {"source", Tag::source},
    {"strike", Tag::strike},
    {"strong", Tag::strong},
    {"style", Tag::style},
    {"summary", Tag::summary},
    {"svg", Tag::svg},
    {"table", Tag::table},
    {"tbody", Tag::tbody},
    {"td", Tag::td},
    {"template", Tag::template_},
    {"textarea", Tag::textarea},
    {"tfoot", Tag::tfoot},
    {"th", Tag::th},
    {"thead", Tag::thead},
    {"title", Tag::title},
    {"tr", Tag::tr},
    {"track", Tag::track},
    {"tt", Tag::tt},
    {"u", Tag::u},
    {"ul", Tag::ul},
    {"wbr", Tag::wbr},
    {"xmp", Tag::xmp},
};

// What the tree construction does with a tag.
enum Trait : std::uint32_t {
  SPECIAL = 1u << 0,     // stops "any other end tag" and the adoption of formatting elements
  SCOPE = 1u << 1,       // bounds "in scope"
  VOID = 1u << 2,        // never has content
  BLOCK = 1u << 3,       // a start tag closes an open <p>; the end tag closes its element
  FORMATTING = 1u << 4,  // kept in the list of active formatting elements
  IMPLIED_END = 1u << 5,
  UNSURE = 1u << 6,        // tree construction this pass does not follow
  HEADING = 1u << 7,       // h1..h6
  HEAD_CONTENT = 1u << 8,  // handled as in the head wherever it appears
  TABLE_PART = 1u << 9,    // caption, col, colgroup, tbody, td, tfoot, th, thead, tr
};

constexpr std::array<std::uint32_t, static_cast<std::size_t>(Tag::count)> make_traits() {
  std::array<std::uint32_t, static_cast<std::size_t>(Tag::count)> t{};
  auto set = [&t](std::uint32_t bits, std::initializer_list<Tag> tags) {
    for (Tag g : tags)
      t[static_cast<std::size_t>(g)] |= bits;
  };
  set(SPECIAL, {Tag::address,   Tag::applet,   Tag::area,    Tag::article,    Tag::aside,
                Tag::base,      Tag::basefont, Tag::bgsound, Tag::blockquote, Tag::body,
                Tag::br,        Tag::button,   Tag::caption, Tag::center,     Tag::col,
                Tag::colgroup,  Tag::dd,       Tag::details, Tag::dir,        Tag::div,
                Tag::dl,        Tag::dt,       Tag::embed,   Tag::fieldset,   Tag::figcaption,
                Tag::figure,    Tag::footer,   Tag::form,    Tag::frame,      Tag::frameset,
                Tag::h1,        Tag::h2,       Tag::h3,      Tag::h4,         Tag::h5,
                Tag::h6,        Tag::head,     Tag::header,  Tag::hgroup,     Tag::hr,
                Tag::html,      Tag::iframe,   Tag::img,     Tag::input,      Tag::isindex,
                Tag::li,        Tag::link,     Tag::listing, Tag::marquee,    Tag::menu,
                Tag::meta,      Tag::nav,      Tag::noembed, Tag::noframes,   Tag::noscript,
                Tag::object,    Tag::ol,       Tag::p,       Tag::param,      Tag::plaintext,
                Tag::pre,       Tag::script,   Tag::section, Tag::select,     Tag::source,
                Tag::style,     Tag::summary,  Tag::table,   Tag::tbody,      Tag::td,
                Tag::template_, Tag::textarea, Tag::tfoot,   Tag::th,         Tag::thead,
                Tag::title,     Tag::tr,       Tag::track,   Tag::ul,         Tag::wbr,
                Tag::xmp});
  set(SCOPE, {Tag::applet, Tag::caption, Tag::html, Tag::table, Tag::td, Tag::th, Tag::marquee,
              Tag::object, Tag::template_});
  set(VOID, {Tag::area, Tag::base, Tag::basefont, Tag::bgsound, Tag::br, Tag::col, Tag::embed,
             Tag::hr, Tag::img, Tag::input, Tag::keygen, Tag::link, Tag::meta, Tag::param,
             Tag::source, Tag::track, Tag::wbr});
  set(BLOCK, {Tag::address, Tag::article, Tag::aside, Tag::blockquote, Tag::center, Tag::dir,
              Tag::div, Tag::dl, Tag::fieldset, Tag::figcaption, Tag::figure, Tag::footer,
              Tag::header, Tag::hgroup, Tag::menu, Tag::nav, Tag::ol, Tag::section, Tag::ul});
  set(FORMATTING, {Tag::a, Tag::b, Tag::big, Tag::code, Tag::em, Tag::font, Tag::i, Tag::s,
                   Tag::small, Tag::strike, Tag::strong, Tag::tt, Tag::u});
  set(IMPLIED_END, {Tag::dd, Tag::dt, Tag::li, Tag::option, Tag::optgroup, Tag::p, Tag::rb, Tag::rp,
                    Tag::rt, Tag::rtc});
  // Parsers of different ages treat these differently, or the tree around them is not the
  // markup's (frames, foreign content, select boxes, templates, ruby, <image>, <nobr>, and the
  // elements that keep formatting elements apart: applet, marquee, object).
  set(UNSURE,
      {Tag::details, Tag::dialog,    Tag::frame,    Tag::frameset, Tag::image,     Tag::isindex,
       Tag::main,    Tag::math,      Tag::menuitem, Tag::nobr,     Tag::plaintext, Tag::rb,
       Tag::rp,      Tag::rt,        Tag::rtc,      Tag::search,   Tag::select,    Tag::summary,
       Tag::svg,     Tag::template_, Tag::keygen,   Tag::applet,   Tag::marquee,   Tag::object});
  set(HEADING, {Tag::h1, Tag::h2, Tag::h3, Tag::h4, Tag::h5, Tag::h6});
  set(HEAD_CONTENT, {Tag::base, Tag::basefont, Tag::bgsound, Tag::link, Tag::meta, Tag::title,
                     Tag::style, Tag::script, Tag::noframes});
  set(TABLE_PART, {Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::td, Tag::tfoot, Tag::th,
                   Tag::thead, Tag::tr});
  return t;
}

constexpr auto TRAITS = make_traits();

bool has(Tag t, std::uint32_t bits) {
  return (TRAITS[static_cast<std::size_t>(t)] & bits) != 0;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_alnum(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9');
}

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool same_ci(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (lower(a[k]) != lower_b[k])
      return false;
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (lower(a[k]) != lower(b[k]))
      return false;
  }
  return true;
}

// TAG_NAMES by hash of the lower-case name, for tag_of.
class TagTable {
 public:
  TagTable() {
    slots_.fill(-1);
    for (std::size_t k = 0; k < std::size(TAG_NAMES); ++k) {
      std::size_t h = hash(TAG_NAMES[k].name);
      while (slots_[h] >= 0)
        h = (h + 1) % slots_.size();
      slots_[h] = static_cast<std::int16_t>(k);
    }
  }

  Tag find(std::string_view lower_name) const {
    for (std::size_t h = hash(lower_name); slots_[h] >= 0; h = (h + 1) % slots_.size()) {
      const TagName& e = TAG_NAMES[static_cast<std::size_t>(slots_[h])];
      if (e.name == lower_name)
        return e.tag;
    }
    return Tag::other;
  }

 private:
  static std::size_t hash(std::string_view s) {
    const auto first = static_cast<unsigned char>(s.front());
    const auto last = static_cast<unsigned char>(s.back());
    return (s.size() * 131 + first * 31 + last) % 509;
  }

  std::array<std::int16_t, 509> slots_;
};

Tag tag_of(std::string_view name) {
  static const TagTable table;
  char buf[12];
  if (name.empty() || name.size() > sizeof buf)
    return Tag::other;
  for (std::size_t k = 0; k < name.size(); ++k)
    buf[k] = lower(name[k]);
  return table.find(std::string_view(buf, name.size()));
}

// ---- character references ---------------------------------------------------------------------

struct Entity {
  std::string_view name;  // without '&' and ';'
  std::string_view utf8;
};

// The references pages commonly write, each only with its ';'; any other named reference makes the
// pass decline the page.
constexpr Entity ENTITIES[] = {
    {"AMP", "&"},         {"GT", ">"},          {"LT", "<"},          {"QUOT", "\""},
    {"amp", "&"},         {"apos", "'"},        {"bull", "\u2022"},   {"cent", "\u00A2"},
    {"copy", "\u00A9"},   {"darr", "\u2193"},   {"deg", "\u00B0"},    {"divide", "\u00F7"},
    {"euro", "\u20AC"},   {"gt", ">"},          {"hellip", "\u2026"}, {"laquo", "\u00AB"},
    {"larr", "\u2190"},   {"ldquo", "\u201C"},  {"lsquo", "\u2018"},  {"lt", "<"},
    {"mdash", "\u2014"},  {"middot", "\u00B7"}, {"nbsp", "\u00A0"},   {"ndash", "\u2013"},
    {"plusmn", "\u00B1"}, {"pound", "\u00A3"},  {"quot", "\""},       {"raquo", "\u00BB"},
    {"rarr", "\u2192"},   {"rdquo", "\u201D"},  {"reg", "\u00AE"},    {"rsquo", "\u2019"},
    {"times", "\u00D7"},  {"trade", "\u2122"},  {"uarr", "\u2191"},   {"yen", "\u00A5"},
};

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A code point the parser takes as it is (no control character, surrogate or noncharacter).
bool plain_code_point(std::uint32_t cp) {
  if (cp < 0x20)
    return cp == '\t' || cp == '\n' || cp == '\f';
  if (cp >= 0x7F && cp <= 0x9F)
    return false;
  if (cp >= 0xD800 && cp <= 0xDFFF)
    return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF)
    return false;
  if ((cp & 0xFFFE) == 0xFFFE)
    return false;
  return cp <= 0x10FFFF;
}

// Appends `raw` to `out` with character references decoded (when `refs`) and line breaks
// normalized as the parser does. False for text the parser would change in ways not followed
// here.
bool decode_text(std::string_view raw, bool refs, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\r') {
      out += '\n';
      ++i;
      if (i < raw.size() && raw[i] == '\n')
        ++i;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f')
      return false;
    if (c == 0x7F)
      return false;
    if (c == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) < 0xA0)
      return false;  // C1 controls
    if (c == 0xEF && i + 2 < raw.size()) {
      const unsigned char c1 = static_cast<unsigned char>(raw[i + 1]);
      const unsigned char c2 = static_cast<unsigned char>(raw[i + 2]);
      if ((c1 == 0xB7 && c2 >= 0x90 && c2 <= 0xAF) || (c1 == 0xBF && c2 >= 0xBE))
        return false;  // noncharacters
    }
    if (c >= 0xF0 && i + 3 < raw.size()) {
      const unsigned char c2 = static_cast<unsigned char>(raw[i + 2]);
      const unsigned char c3 = static_cast<unsigned char>(raw[i + 3]);
      if ((c2 & 0x0F) == 0x0F && c3 >= 0xBE &&
          (static_cast<unsigned char>(raw[i + 1]) & 0x0F) == 0x0F)
        return false;
    }
    if (c != '&' || !refs) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A character reference.
    std::size_t j = i + 1;
    if (j < raw.size() && raw[j] == '#') {
      ++j;
      const bool hex = j < raw.size() && (raw[j] == 'x' || raw[j] == 'X');
      if (hex)
        ++j;
      std::uint32_t cp = 0;
      std::size_t digits = 0;
      while (j < raw.size() && digits < 8) {
        const char d = raw[j];
        int v = -1;
        if (d >= '0' && d <= '9')
          v = d - '0';
        else if (hex && d >= 'a' && d <= 'f')
          v = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F')
          v = d - 'A' + 10;
        if (v < 0)
          break;
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        ++digits;
        ++j;
      }
      if (digits == 0) {
        out += '&';  // "&#" without digits is text
        ++i;
        continue;
      }
      if (digits >= 8 || j >= raw.size() || raw[j] != ';' || !plain_code_point(cp) || cp == '\f')
        return false;
      append_utf8(out, cp);
      i = j + 1;
      continue;
    }
    if (j >= raw.size() || !is_alnum(raw[j])) {
      out += '&';
      ++i;
      continue;
    }
    while (j < raw.size() && is_alnum(raw[j]))
      ++j;
    if (j >= raw.size() || raw[j] != ';')
      return false;  // maybe a reference written without its ';'
    const std::string_view name = raw.substr(i + 1, j - i - 1);
    const auto* e = std::find_if(std::begin(ENTITIES), std::end(ENTITIES),
                                 [&](const Entity& x) { return x.name == name; });
    if (e == std::end(ENTITIES))
      return false;
    out += e->utf8;
    i = j + 1;
  }
  return true;
}

// ---- the pass -----------------------------------------------------------------------------------

struct Unsure {};  // thrown inside the pass when it meets markup it does not follow

enum class Mode : std::uint8_t { head, body, table, table_body, row, cell, caption, column_group };

struct Frame {
  Tag tag;
  Mode mode;
  std::string_view name;
  std::uint32_t serial;
  std::int32_t kept;     // index of its Kept, or -1
  std::uint64_t reach;   // bit per compound: some chain of compounds ends here or above
  std::uint32_t inside;  // watches kept for this element or one above it
};

struct Attributes {
  std::string_view id, cls;
  bool has_id = false, has_class = false, any = false;
  std::string id_buf, cls_buf;
};

}  // namespace

class StreamScanner {
 public:
  StreamScanner(std::string_view text, std::span<const Watch> watches, std::string legacy)
      : text_(text), watches_(watches), legacy_(std::move(legacy)) {
    std::uint32_t bit = 0;
    for (const Watch& w : watches_) {
      first_bit_.push_back(bit);
      bit += static_cast<std::uint32_t>(w.selector->compounds().size());
      std::vector<std::vector<Test>> compounds;
      for (const Selector::Compound& c : w.selector->compounds()) {
        std::vector<Test> tests;
        for (const Selector::Simple& simple : c.parts)
          tests.push_back(compile(simple));
        compounds.push_back(std::move(tests));
      }
      compiled_.push_back(std::move(compounds));
    }
    if (bit > 64 || watches_.size() > 32 || classes_.size() > 64 || ids_.size() > 64)
      throw Unsure{};
    // An element with none of the classes and ids and none of the type names cannot match
    // unless some compound matches any element.
    for (const auto& compounds : compiled_) {
      for (const auto& tests : compounds) {
        if (compound_matches(tests, Tag::other, "", Marks{}))
          plain_may_match_ = true;
        for (const Test& t : tests) {
          if (t.kind == Selector::Simple::Kind::type && !t.any) {
            if (t.tag == Tag::other)
              plain_may_match_ = true;
            else
              named_tags_[static_cast<std::size_t>(t.tag)] = true;
          }
        }
      }
    }
  }

  StreamPage run() {
    if (text_.find('\0') != std::string_view::npos)
      throw Unsure{};
    std::size_t i = 0;
    while (i < text_.size()) {
      // Text runs until a '<' that starts markup.
      std::size_t markup = text_.find('<', i);
      while (markup != std::string_view::npos && !starts_markup(markup))
        markup = text_.find('<', markup + 1);
      if (markup == std::string_view::npos)
        markup = text_.size();
      if (markup > i)
        characters(text_.substr(i, markup - i), true);
      if (markup >= text_.size())
        break;
      skip_newline_ = false;
      i = markup_at(markup);
    }
    finish();
    return std::move(page_);
  }

 private:
  // ---- tokenizer ----

  struct TagToken {
    std::string_view name;
    Tag tag = Tag::other;
    bool end = false;
    Attributes attrs;
  };

  bool starts_markup(std::size_t lt) const {
    const std::size_t n = text_.size();
    if (lt + 1 >= n)
      return false;
    const char c = text_[lt + 1];
    return c == '!' || c == '?' || is_alpha(c) || (c == '/' && lt + 2 < n);
  }

  // Handles the markup starting with the '<' at `lt` (starts_markup) and returns where the text
  // goes on.
  std::size_t markup_at(std::size_t lt) {
    const std::size_t n = text_.size();
    const char c = text_[lt + 1];
    if (c == '!') {
      if (text_.compare(lt + 2, 2, "--") == 0)
        return comment(lt + 4);
      if (text_.size() >= lt + 9 && same_ci(text_.substr(lt + 2, 7), "doctype")) {
        const std::size_t gt = text_.find('>', lt + 9);
        doctype(text_.substr(lt + 9, (gt == std::string_view::npos ? n : gt) - lt - 9));
        return gt == std::string_view::npos ? n : gt + 1;
      }
      return bogus_comment(lt + 2);
    }
    if (c == '?')
      return bogus_comment(lt + 1);
    if (c == '/') {
      if (text_[lt + 2] == '>')
        return lt + 3;  // "</>" is dropped
      if (!is_alpha(text_[lt + 2]))
        return bogus_comment(lt + 2);
      return tag(lt + 2, true);
    }
    return tag(lt + 1, false);
  }

  std::size_t comment(std::size_t from) {
    const std::size_t n = text_.size();
    std::size_t end = n;
    std::size_t after = n;
    if (text_.compare(from, 1, ">") == 0) {
      end = from;
      after = from + 1;
    } else if (text_.compare(from, 2, "->") == 0) {
      end = from;
      after = from + 2;
    } else {
      std::size_t k = from;
      while (true) {
        k = text_.find("--", k);
        if (k == std::string_view::npos)
          break;
        std::size_t m = k + 2;
        while (m < n && text_[m] == '-')
          ++m;
        if (m < n && text_[m] == '>') {
          end = k;
          after = m + 1;
          break;
        }
        if (m + 1 < n && text_[m] == '!' && text_[m + 1] == '>') {
          end = k;
          after = m + 2;
          break;
        }
        k = m;
      }
    }
    (void)end;
    comment_token();
    return after;
  }

  std::size_t bogus_comment(std::size_t from) {
    const std::size_t gt = text_.find('>', from);
    comment_token();
    return gt == std::string_view::npos ? text_.size() : gt + 1;
  }

  // Reads a tag whose name starts at `from`; returns where the text goes on.
  std::size_t tag(std::size_t from, bool end) {
    const std::size_t n = text_.size();
    std::size_t i = from;
    while (i < n && !is_ws(text_[i]) && text_[i] != '/' && text_[i] != '>')
      ++i;
    TagToken t;
    t.end = end;
    t.name = text_.substr(from, i - from);
    if (!legacy_.empty() &&
        std::any_of(t.name.begin(), t.name.end(), [](char c) { return (c & 0x80) != 0; }))
      throw Unsure{};  // compared byte for byte, undecoded
    t.tag = tag_of(t.name);
    // Attributes.
    while (true) {
      while (i < n && (is_ws(text_[i]) || text_[i] == '/'))
        ++i;
      if (i >= n)
        return n;  // a tag cut off by the end of the page is dropped
      if (text_[i] == '>')
        break;
      const std::size_t name_start = i;
      ++i;  // the first character belongs to the name, even '='
      while (i < n && !is_ws(text_[i]) && text_[i] != '/' && text_[i] != '>' && text_[i] != '=')
        ++i;
      const std::string_view attr = text_.substr(name_start, i - name_start);
      while (i < n && is_ws(text_[i]))
        ++i;
      std::string_view value;
      bool has_value = false;
      if (i < n && text_[i] == '=') {
        ++i;
        while (i < n && is_ws(text_[i]))
          ++i;
        if (i >= n)
          return n;
        if (text_[i] == '"' || text_[i] == '\'') {
          const char q = text_[i];
          const std::size_t close = text_.find(q, i + 1);
          if (close == std::string_view::npos)
            return n;
          value = text_.substr(i + 1, close - i - 1);
          i = close + 1;
        } else if (text_[i] != '>') {
          const std::size_t start = i;
          while (i < n && !is_ws(text_[i]) && text_[i] != '>')
            ++i;
          value = text_.substr(start, i - start);
        }
        has_value = true;
      }
      (void)has_value;
      t.attrs.any = true;
      if (!end)
        attribute(t.attrs, attr, value);
    }
    const std::size_t after = i + 1;
    if (end)
      end_tag(t);
    else
      return start_tag(t, after);
    return after;
  }

  void attribute(Attributes& a, std::string_view name, std::string_view value) {
    // The first of several attributes of one name counts.
    if (same_ci(name, "id")) {
      if (a.has_id)
        return;
      a.has_id = true;
      a.id = attribute_value(value, a.id_buf);
    } else if (same_ci(name, "class")) {
      if (a.has_class)
        return;
      a.has_class = true;
      a.cls = attribute_value(value, a.cls_buf);
    }
  }

  std::string_view attribute_value(std::string_view raw, std::string& buf) {
    if (raw.find_first_of("&\r") == std::string_view::npos) {
      for (char c : raw) {
        if (static_cast<unsigned char>(c) < 0x20 && !is_ws(c))
          throw Unsure{};
      }
      return raw;
    }
    buf.clear();
    if (!decode_text(raw, true, buf))
      throw Unsure{};
    return buf;
  }

  // Text of a raw-text or RCDATA element: up to "</name" followed by a delimiter. Returns where
  // the end tag starts (or the end of the page).
  std::size_t raw_text_end(std::size_t from, std::string_view lower_name) const {
    std::size_t k = from;
    while (true) {
      k = text_.find("</", k);
      if (k == std::string_view::npos)
        return text_.size();
      if (closes_raw_text(k, lower_name))
        return k;
      k += 2;
    }
  }

  // Whether "</name" followed by a delimiter starts at `k`.
  bool closes_raw_text(std::size_t k, std::string_view lower_name) const {
    const std::size_t e = k + 2 + lower_name.size();
    if (e >= text_.size() || text_[k] != '<' || text_[k + 1] != '/')
      return false;
    if (!same_ci(text_.substr(k + 2, lower_name.size()), lower_name))
      return false;
    const char d = text_[e];
    return is_ws(d) || d == '/' || d == '>';
  }

  // A script's text: its end, following the escapes "<!--" opens.
  std::size_t script_end(std::size_t from) const {
    const std::size_t n = text_.size();
    std::size_t k = from;
    bool escaped = false;
    while (k < n) {
      if (!escaped) {
        const std::size_t lt = text_.find('<', k);
        if (lt == std::string_view::npos)
          return n;
        if (closes_raw_text(lt, "script"))
          return lt;
        if (text_.compare(lt, 4, "<!--") == 0) {
          escaped = true;
          k = lt + 4;
          if (k < n && text_[k] == '>')
            escaped = false;  // "<!-->" leaves at once
          continue;
        }
        k = lt + 1;
        continue;
      }
      const std::size_t lt = text_.find('<', k);
      const std::size_t dashes = text_.find("-->", k >= 2 ? k - 2 : k);
      if (dashes != std::string_view::npos && (lt == std::string_view::npos || dashes < lt)) {
        escaped = false;
        k = dashes + 3;
        continue;
      }
      if (lt == std::string_view::npos)
        return n;
      if (closes_raw_text(lt, "script"))
        return lt;
      if (lt + 7 < n && same_ci(text_.substr(lt + 1, 6), "script")) {
        const char d = text_[lt + 7];
        if (is_ws(d) || d == '/' || d == '>')
          throw Unsure{};  // double-escaped script text
      }
      k = lt + 1;
    }
    return n;
  }

  void doctype(std::string_view inside) {
    // "<!DOCTYPE html>" is standards mode; no doctype is quirks; others are left undecided.
    std::size_t a = 0;
    while (a < inside.size() && is_ws(inside[a]))
      ++a;
    std::size_t b = inside.size();
    while (b > a && is_ws(inside[b - 1]))
      --b;
    if (seen_doctype_ || phase_ != Phase::initial || open_.size() > 0) {
      return;  // ignored
    }
    seen_doctype_ = true;
    quirks_ = same_ci(inside.substr(a, b - a), "html") ? Quirks::no : Quirks::unknown;
  }

  // ---- tree construction ----

  enum class Phase : std::uint8_t { initial, in_head, after_head, body };
  enum class Quirks : std::uint8_t { yes, no, unknown };

  Mode mode() const { return open_.empty() ? Mode::head : open_.back().mode; }
  Tag current() const { return open_.empty() ? Tag::other : open_.back().tag; }

  void event() { ++events_; }

  void comment_token() {
    // After "</body>" a comment goes to the <html> element: whether it splits the text of an
    // element still open is not followed here.
    if (after_body_ && !capturing_.empty())
      throw Unsure{};
    event();
  }

  void characters(std::string_view raw, bool refs) {
    if (skip_newline_) {
      skip_newline_ = false;
      if (raw.front() == '&')
        throw Unsure{};
      if (raw.front() == '\n') {
        raw.remove_prefix(1);
      } else if (raw.front() == '\r') {
        raw.remove_prefix(raw.size() >= 2 && raw[1] == '\n' ? 2 : 1);
      }
      if (raw.empty())
        return;
    }
    const bool blank = std::all_of(raw.begin(), raw.end(), [](char c) { return is_ws(c); });
    switch (phase_) {
      case Phase::initial:
        if (blank)
          return;
        if (open_.empty())
          implied_html();
        implied_head();
        pop();
        implied_body();
        break;
      case Phase::in_head:
        if (blank)
          return append_text(raw, refs);
        pop();  // the head
        phase_ = Phase::after_head;
        implied_body();
        break;
      case Phase::after_head:
        if (blank)
          return append_text(raw, refs);
        implied_body();
        break;
      case Phase::body:
        break;
    }
    if (!blank)
      after_body_ = false;
    switch (mode()) {
      case Mode::table:
      case Mode::table_body:
      case Mode::row:
      case Mode::column_group:
        if (!blank)
          throw Unsure{};  // text moved out of the table
        return append_text(raw, refs);
      default:
        reconstruct();
        return append_text(raw, refs);
    }
  }

  void append_text(std::string_view raw, bool refs) {
    if (capturing_.empty())
      return;
    scratch_.clear();
    if (!legacy_.empty() &&
        std::any_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) != 0; })) {
      // Text in the page's character set is decoded here, one piece at a time: the pieces end at
      // markup characters, which never stand inside a multi-byte character of that set.
      if (!platform::legacy_to_utf8(raw, legacy_, converted_))
        throw Unsure{};
      raw = converted_;
    }
    if (!decode_text(raw, refs, scratch_))
      throw Unsure{};
    if (scratch_.empty())
      return;
    for (std::int32_t k : capturing_) {
      StreamPage::Kept& kept = page_.kept_[static_cast<std::size_t>(k)];
      if (last_event_[static_cast<std::size_t>(k)] != events_ && !kept.text.empty())
        kept.splits.push_back(static_cast<std::uint32_t>(kept.text.size()));
      last_event_[static_cast<std::size_t>(k)] = events_;
      kept.text += scratch_;
    }
  }

  void implied_html() { push(Tag::html, "html", {}); }
  void implied_head() {
    push(Tag::head, "head", {});
    phase_ = Phase::in_head;
  }
  void implied_body() {
    push(Tag::body, "body", {});
    phase_ = Phase::body;
  }

  // One simple selector, with names turned into bits of the element's classes and id.
  struct Test {
    Selector::Simple::Kind kind;
    bool negated;
    bool any;  // "*"
    Tag tag;   // a known type name
    std::string_view name;
    std::uint64_t bit;  // of classes_ or ids_
  };

  static std::uint64_t bit_of(std::vector<std::string_view>& names, std::string_view name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
      it = names.insert(names.end(), name);
    return std::uint64_t{1} << (it - names.begin());
  }

  Test compile(const Selector::Simple& s) {
    Test t{s.kind, s.negated, false, Tag::other, s.value, 0};
    switch (s.kind) {
      case Selector::Simple::Kind::type:
        t.any = s.value == "*";
        t.tag = tag_of(s.value);
        break;
      case Selector::Simple::Kind::id:
        t.bit = s.value.empty() ? 0 : bit_of(ids_, s.value);
        break;
      case Selector::Simple::Kind::cls:
        t.bit = s.value.empty() ? 0 : bit_of(classes_, s.value);
        break;
    }
    return t;
  }

  // Which of classes_ and ids_ the element has.
  struct Marks {
    std::uint64_t classes = 0;
    std::uint64_t ids = 0;
  };

  Marks marks_of(const Attributes& a) const {
    Marks m;
    if (a.has_id && !a.id.empty()) {
      for (std::size_t k = 0; k < ids_.size(); ++k) {
        if (ids_[k] == a.id)
          m.ids |= std::uint64_t{1} << k;
      }
    }
    if (a.has_class && !classes_.empty()) {
      const std::string_view v = a.cls;
      std::size_t i = 0;
      while (i < v.size()) {
        while (i < v.size() && is_ws(v[i]))
          ++i;
        std::size_t j = i;
        while (j < v.size() && !is_ws(v[j]))
          ++j;
        const std::string_view token = v.substr(i, j - i);
        for (std::size_t k = 0; k < classes_.size(); ++k) {
          if (classes_[k] == token)
            m.classes |= std::uint64_t{1} << k;
        }
        i = j;
      }
    }
    return m;
  }

  static bool compound_matches(const std::vector<Test>& tests, Tag tag, std::string_view name,
                               const Marks& m) {
    for (const Test& t : tests) {
      bool hit = false;
      switch (t.kind) {
        case Selector::Simple::Kind::type:
          hit = t.any || (t.tag != Tag::other ? t.tag == tag : same_ci(name, t.name));
          break;
        case Selector::Simple::Kind::id:
          hit = (m.ids & t.bit) != 0;
          break;
        case Selector::Simple::Kind::cls:
          hit = (m.classes & t.bit) != 0;
          break;
      }
      if (hit == t.negated)
        return false;
    }
    return true;
  }

  void push(Tag tag, std::string_view name, const Attributes& a) {
    event();
    if (open_.size() > static_cast<std::size_t>(Document::MAX_DEPTH) + 8)
      throw Unsure{};
    const Frame* parent = open_.empty() ? nullptr : &open_.back();
    Frame f{};
    f.tag = tag;
    f.name = name;
    f.serial = ++serial_;
    f.kept = -1;
    switch (tag) {
      case Tag::td:
      case Tag::th:
        f.mode = Mode::cell;
        break;
      case Tag::tr:
        f.mode = Mode::row;
        break;
      case Tag::tbody:
      case Tag::thead:
      case Tag::tfoot:
        f.mode = Mode::table_body;
        break;
      case Tag::caption:
        f.mode = Mode::caption;
        break;
      case Tag::colgroup:
        f.mode = Mode::column_group;
        break;
      case Tag::table:
        f.mode = Mode::table;
        break;
      case Tag::body:
        f.mode = Mode::body;
        break;
      default:
        f.mode = parent ? parent->mode : Mode::head;
        break;
    }
    const std::uint64_t parent_reach = parent ? parent->reach : 0;
    f.inside = parent ? parent->inside : 0;
    f.reach = parent_reach;
    std::uint32_t matched = 0;
    bool any_compound = false;
    const Marks marks = marks_of(a);
    const bool may_match = plain_may_match_ || marks.classes != 0 || marks.ids != 0 ||
                           named_tags_[static_cast<std::size_t>(tag)];
    for (std::size_t w = 0; may_match && w < watches_.size(); ++w) {
      const auto& compounds = compiled_[w];
      const std::uint32_t base = first_bit_[w];
      for (std::size_t k = 0; k < compounds.size(); ++k) {
        const bool before = k == 0 || ((parent_reach >> (base + k - 1)) & 1u) != 0;
        if (!before)
          break;
        if (!compound_matches(compounds[k], tag, name, marks))
          continue;
        any_compound = true;
        if (k + 1 == compounds.size()) {
          const std::uint32_t within = watches_[w].within;
          if (within == 0 || (f.inside & within) != 0)
            matched |= 1u << w;
        } else {
          f.reach |= std::uint64_t{1} << (base + k);
        }
      }
    }
    if (any_compound && (tag == Tag::html || tag == Tag::head || tag == Tag::body))
      throw Unsure{};  // their text and attributes are gathered from all over the page
    if (matched != 0) {
      f.kept = static_cast<std::int32_t>(page_.kept_.size());
      StreamPage::Kept kept;
      kept.begin = f.serial;
      kept.matches = matched;
      page_.kept_.push_back(std::move(kept));
      last_event_.push_back(events_);
      f.inside |= matched;
      bool text = false;
      for (std::size_t w = 0; w < watches_.size(); ++w)
        text = text || ((matched >> w) & 1u && watches_[w].keeps_text);
      if (text)
        capturing_.push_back(f.kept);
    }
    open_.push_back(f);
    if (open_flags_.size() <= f.serial)
      open_flags_.resize(f.serial + 1024, 0);
    open_flags_[f.serial] = 1;
  }

  void pop(bool ends_text = true) {
    if (ends_text)
      event();
    const Frame& f = open_.back();
    open_flags_[f.serial] = 0;
    if (f.kept >= 0) {
      page_.kept_[static_cast<std::size_t>(f.kept)].end = serial_;
      if (!capturing_.empty() && capturing_.back() == f.kept)
        capturing_.pop_back();
    }
    open_.pop_back();
  }

  void pop_until(Tag tag) {
    while (!open_.empty()) {
      const Tag t = open_.back().tag;
      pop();
      if (t == tag)
        return;
    }
  }

  void pop_until_heading() {
    while (!open_.empty()) {
      const Tag t = open_.back().tag;
      pop();
      if (has(t, HEADING))
        return;
    }
  }

  // "In scope": `extra` adds boundaries (list items: ol, ul; buttons: button).
  bool in_scope(Tag tag, std::initializer_list<Tag> extra = {}) const {
    for (std::size_t k = open_.size(); k-- > 0;) {
      const Tag t = open_[k].tag;
      if (t == tag)
        return true;
      if (has(t, SCOPE))
        return false;
      for (Tag e : extra) {
        if (t == e)
          return false;
      }
    }
    return false;
  }

  bool heading_in_scope() const {
    for (std::size_t k = open_.size(); k-- > 0;) {
      const Tag t = open_[k].tag;
      if (has(t, HEADING))
        return true;
      if (has(t, SCOPE))
        return false;
    }
    return false;
  }

  bool in_table_scope(Tag tag) const {
    for (std::size_t k = open_.size(); k-- > 0;) {
      const Tag t = open_[k].tag;
      if (t == tag)
        return true;
      if (t == Tag::html || t == Tag::table || t == Tag::template_)
        return false;
    }
    return false;
  }

  void generate_implied_end_tags(Tag except = Tag::count) {
    while (!open_.empty() && has(current(), IMPLIED_END) && current() != except)
      pop();
  }

  void close_p_in_button_scope() {
    if (in_scope(Tag::p, {Tag::button})) {
      generate_implied_end_tags(Tag::p);
      pop_until(Tag::p);
    }
  }

  // The list of active formatting elements: element serials, 0 for a marker.
  void reconstruct() {
    if (formatting_.empty())
      return;
    const std::uint32_t last = formatting_.back().serial;
    if (last == 0 || open_flags_[last])
      return;
    throw Unsure{};  // formatting elements would be opened again as copies
  }

  void clear_formatting_to_marker() {
    while (!formatting_.empty()) {
      const bool marker = formatting_.back().serial == 0;
      formatting_.pop_back();
      if (marker)
        return;
    }
  }

  void insert_marker() { formatting_.push_back({0, Tag::other}); }

  void void_element(Tag tag, std::string_view name, const Attributes& a) {
    push(tag, name, a);
    pop();
  }

  // Starts a raw-text or RCDATA element; returns where the markup goes on.
  std::size_t text_element(Tag tag, std::string_view name, const Attributes& a, std::size_t after) {
    push(tag, name, a);
    std::size_t end = 0;
    bool refs = false;
    bool page_text = true;
    switch (tag) {
      case Tag::script:
        end = script_end(after);
        page_text = false;
        break;
      case Tag::style:
        end = raw_text_end(after, "style");
        page_text = false;
        break;
      case Tag::title:
        end = raw_text_end(after, "title");
        refs = true;
        break;
      case Tag::textarea:
        end = raw_text_end(after, "textarea");
        refs = true;
        break;
      case Tag::xmp:
        end = raw_text_end(after, "xmp");
        break;
      case Tag::iframe:
        end = raw_text_end(after, "iframe");
        break;
      case Tag::noembed:
        end = raw_text_end(after, "noembed");
        break;
      case Tag::noframes:
        end = raw_text_end(after, "noframes");
        break;
      default:
        throw Unsure{};
    }
    std::string_view body = text_.substr(after, end - after);
    if (tag == Tag::textarea && !body.empty()) {
      if (body.front() == '\n')
        body.remove_prefix(1);
      else if (body.front() == '\r')
        body.remove_prefix(body.size() >= 2 && body[1] == '\n' ? 2 : 1);
    }
    if (!body.empty() && page_text)
      append_text(body, refs);
    if (end >= text_.size()) {
      return end;  // the element runs to the end of the page
    }
    // The end tag: skip its attributes to its '>'.
    std::size_t i = end + 2;
    while (i < text_.size() && !is_ws(text_[i]) && text_[i] != '/' && text_[i] != '>')
      ++i;
    const std::size_t close = skip_attributes(i);
    pop();
    return close;
  }

  std::size_t skip_attributes(std::size_t i) {
    const std::size_t n = text_.size();
    while (true) {
      while (i < n && (is_ws(text_[i]) || text_[i] == '/'))
        ++i;
      if (i >= n)
        return n;
      if (text_[i] == '>')
        return i + 1;
      ++i;
      while (i < n && !is_ws(text_[i]) && text_[i] != '/' && text_[i] != '>' && text_[i] != '=')
        ++i;
      while (i < n && is_ws(text_[i]))
        ++i;
      if (i < n && text_[i] == '=') {
        ++i;
        while (i < n && is_ws(text_[i]))
          ++i;
        if (i >= n)
          return n;
        if (text_[i] == '"' || text_[i] == '\'') {
          const std::size_t close = text_.find(text_[i], i + 1);
          if (close == std::string_view::npos)
            return n;
          i = close + 1;
        } else {
          while (i < n && !is_ws(text_[i]) && text_[i] != '>')
            ++i;
        }
      }
    }
  }

  // Returns where the markup goes on after the start tag.
  std::size_t start_tag(TagToken& t, std::size_t after) {
    const Tag tag = t.tag;
    if (has(tag, UNSURE))
      throw Unsure{};
    // Before the body.
    while (phase_ != Phase::body) {
      if (tag == Tag::html) {
        if (open_.empty()) {
          push(Tag::html, t.name, t.attrs);
          return after;
        }
        if (t.attrs.any)
          throw Unsure{};  // its attributes join the open <html>
        return after;
      }
      if (phase_ == Phase::initial) {
        if (open_.empty())
          implied_html();
        if (tag == Tag::head) {
          push(Tag::head, t.name, t.attrs);
          phase_ = Phase::in_head;
          return after;
        }
        implied_head();
        continue;
      }
      if (phase_ == Phase::in_head) {
        if (tag == Tag::head)
          return after;
        if (tag == Tag::noscript)
          throw Unsure{};  // its own rules in the head
        if (has(tag, HEAD_CONTENT))
          return head_content(t, after);
        pop();  // the head
        phase_ = Phase::after_head;
        continue;
      }
      // After the head.
      if (tag == Tag::body) {
        push(Tag::body, t.name, t.attrs);
        phase_ = Phase::body;
        return after;
      }
      if (tag == Tag::head)
        return after;
      if (has(tag, HEAD_CONTENT))
        return head_content(t, after);  // put in the head again; no selector looks at the head
      implied_body();
    }
    after_body_ = false;
    switch (mode()) {
      case Mode::table:
        return in_table_start(t, after);
      case Mode::table_body:
        return in_table_body_start(t, after);
      case Mode::row:
        return in_row_start(t, after);
      case Mode::cell:
        if (has(tag, TABLE_PART)) {
          if (!in_table_scope(Tag::td) && !in_table_scope(Tag::th))
            return after;  // ignored
          close_cell();
          return start_tag(t, after);
        }
        return in_body_start(t, after);
      case Mode::caption:
        if (has(tag, TABLE_PART))
          throw Unsure{};
        return in_body_start(t, after);
      case Mode::column_group:
        if (tag == Tag::col) {
          void_element(tag, t.name, t.attrs);
          return after;
        }
        if (current() != Tag::colgroup)
          throw Unsure{};
        pop();
        return start_tag(t, after);
      default:
        return in_body_start(t, after);
    }
  }

  std::size_t head_content(TagToken& t, std::size_t after) {
    switch (t.tag) {
      case Tag::title:
      case Tag::style:
      case Tag::script:
      case Tag::noframes:
        return text_element(t.tag, t.name, t.attrs, after);
      default:
        void_element(t.tag, t.name, t.attrs);
        return after;
    }
  }

  std::size_t in_body_start(TagToken& t, std::size_t after) {
    const Tag tag = t.tag;
    if (tag == Tag::html || tag == Tag::body) {
      if (t.attrs.any)
        throw Unsure{};  // its attributes join the open element
      return after;
    }
    if (has(tag, HEAD_CONTENT))
      return head_content(t, after);
    if (tag == Tag::head || has(tag, TABLE_PART))
      return after;  // ignored
    if (tag == Tag::p || has(tag, BLOCK)) {
      close_p_in_button_scope();
      push(tag, t.name, t.attrs);
      return after;
    }
    if (has(tag, HEADING)) {
      close_p_in_button_scope();
      if (has(current(), HEADING))
        pop();
      push(tag, t.name, t.attrs);
      return after;
    }
    switch (tag) {
      case Tag::pre:
      case Tag::listing:
        close_p_in_button_scope();
        push(tag, t.name, t.attrs);
        skip_newline_ = true;
        return after;
      case Tag::form:
        if (form_open_)
          return after;  // ignored
        close_p_in_button_scope();
        push(tag, t.name, t.attrs);
        form_open_ = open_.back().serial;
        return after;
      case Tag::li:
      case Tag::dd:
      case Tag::dt: {
        for (std::size_t k = open_.size(); k-- > 0;) {
          const Tag o = open_[k].tag;
          const bool same = tag == Tag::li ? o == Tag::li : (o == Tag::dd || o == Tag::dt);
          if (same) {
            generate_implied_end_tags(o);
            pop_until(o);
            break;
          }
          if (has(o, SPECIAL) && o != Tag::address && o != Tag::div && o != Tag::p)
            break;
        }
        close_p_in_button_scope();
        push(tag, t.name, t.attrs);
        return after;
      }
      case Tag::button:
        if (in_scope(Tag::button)) {
          generate_implied_end_tags();
          pop_until(Tag::button);
        }
        reconstruct();
        push(tag, t.name, t.attrs);
        return after;
      case Tag::a:
        for (std::size_t k = formatting_.size(); k-- > 0;) {
          if (formatting_[k].serial == 0)
            break;
          if (formatting_[k].tag == Tag::a)
            throw Unsure{};  // an <a> inside an open <a>
        }
        [[fallthrough]];
      case Tag::b:
      case Tag::big:
      case Tag::code:
      case Tag::em:
      case Tag::font:
      case Tag::i:
      case Tag::s:
      case Tag::small:
      case Tag::strike:
      case Tag::strong:
      case Tag::tt:
      case Tag::u:
        reconstruct();
        push(tag, t.name, t.attrs);
        formatting_.push_back({open_.back().serial, tag});
        return after;
      case Tag::table:
        if (in_scope(Tag::p, {Tag::button})) {
          if (quirks_ == Quirks::unknown)
            throw Unsure{};
          if (quirks_ == Quirks::no)
            close_p_in_button_scope();
        }
        push(tag, t.name, t.attrs);
        return after;
      case Tag::area:
      case Tag::br:
      case Tag::embed:
      case Tag::img:
      case Tag::wbr:
      case Tag::input:
        reconstruct();
        void_element(tag, t.name, t.attrs);
        return after;
      case Tag::param:
      case Tag::source:
      case Tag::track:
        void_element(tag, t.name, t.attrs);
        return after;
      case Tag::hr:
        close_p_in_button_scope();
        void_element(tag, t.name, t.attrs);
        return after;
      case Tag::textarea: {
        const std::size_t next = text_element(tag, t.name, t.attrs, after);
        return next;
      }
      case Tag::xmp:
        close_p_in_button_scope();
        reconstruct();
        return text_element(tag, t.name, t.attrs, after);
      case Tag::iframe:
      case Tag::noembed:
        return text_element(tag, t.name, t.attrs, after);
      case Tag::optgroup:
      case Tag::option:
        if (current() == Tag::option)
          pop();
        reconstruct();
        push(tag, t.name, t.attrs);
        return after;
      default:
        reconstruct();
        push(tag, t.name, t.attrs);
        return after;
    }
  }

  void clear_to(std::initializer_list<Tag> stops) {
    while (!open_.empty()) {
      const Tag c = current();
      for (Tag s : stops) {
        if (c == s)
          return;
      }
      pop();
    }
  }

  std::size_t in_table_start(TagToken& t, std::size_t after) {
    switch (t.tag) {
      case Tag::caption:
        clear_to({Tag::table, Tag::html});
        insert_marker();
        push(t.tag, t.name, t.attrs);
        return after;
      case Tag::colgroup:
        clear_to({Tag::table, Tag::html});
        push(t.tag, t.name, t.attrs);
        return after;
      case Tag::col:
        clear_to({Tag::table, Tag::html});
        push(Tag::colgroup, "colgroup", {});
        return start_tag(t, after);
      case Tag::tbody:
      case Tag::thead:
      case Tag::tfoot:
        clear_to({Tag::table, Tag::html});
        push(t.tag, t.name, t.attrs);
        return after;
      case Tag::td:
      case Tag::th:
      case Tag::tr:
        clear_to({Tag::table, Tag::html});
        push(Tag::tbody, "tbody", {});
        return start_tag(t, after);
      case Tag::style:
      case Tag::script:
        return text_element(t.tag, t.name, t.attrs, after);
      default:
        throw Unsure{};  // moved out of the table
    }
  }

  std::size_t in_table_body_start(TagToken& t, std::size_t after) {
    switch (t.tag) {
      case Tag::tr:
        clear_to({Tag::tbody, Tag::thead, Tag::tfoot, Tag::html});
        push(t.tag, t.name, t.attrs);
        return after;
      case Tag::th:
      case Tag::td:
        clear_to({Tag::tbody, Tag::thead, Tag::tfoot, Tag::html});
        push(Tag::tr, "tr", {});
        return start_tag(t, after);
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
        if (!in_table_scope(Tag::tbody) && !in_table_scope(Tag::thead) &&
            !in_table_scope(Tag::tfoot))
          return after;
        clear_to({Tag::tbody, Tag::thead, Tag::tfoot, Tag::html});
        pop();
        return start_tag(t, after);
      default:
        return in_table_start(t, after);
    }
  }

  std::size_t in_row_start(TagToken& t, std::size_t after) {
    switch (t.tag) {
      case Tag::th:
      case Tag::td:
        clear_to({Tag::tr, Tag::html});
        push(t.tag, t.name, t.attrs);
        insert_marker();
        return after;
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
      case Tag::tr:
        if (!in_table_scope(Tag::tr))
          return after;
        clear_to({Tag::tr, Tag::html});
        pop();
        return start_tag(t, after);
      default:
        return in_table_start(t, after);
    }
  }

  void close_cell() {
    generate_implied_end_tags();
    while (!open_.empty()) {
      const Tag c = current();
      pop();
      if (c == Tag::td || c == Tag::th)
        break;
    }
    clear_formatting_to_marker();
  }

  void end_tag(const TagToken& t) {
    const Tag tag = t.tag;
    if (phase_ != Phase::body) {
      if (tag == Tag::body || tag == Tag::html || tag == Tag::br)
        throw Unsure{};
      if (tag == Tag::head && phase_ == Phase::in_head) {
        pop();
        phase_ = Phase::after_head;
      } else if (tag == Tag::head && phase_ == Phase::initial) {
        if (open_.empty())
          implied_html();
        implied_head();
        pop();
        phase_ = Phase::after_head;
      }
      return;  // other end tags are ignored before the body
    }
    after_body_ = false;
    switch (mode()) {
      case Mode::table:
      case Mode::table_body:
      case Mode::row:
        return in_table_end(t);
      case Mode::cell:
        switch (tag) {
          case Tag::td:
          case Tag::th:
            if (!in_table_scope(tag))
              return;
            generate_implied_end_tags();
            pop_until(tag);
            clear_formatting_to_marker();
            return;
          case Tag::body:
          case Tag::caption:
          case Tag::col:
          case Tag::colgroup:
          case Tag::html:
            return;
          case Tag::table:
          case Tag::tbody:
          case Tag::tfoot:
          case Tag::thead:
          case Tag::tr:
            if (!in_table_scope(tag))
              return;
            close_cell();
            return end_tag(t);
          default:
            return in_body_end(t);
        }
      case Mode::caption:
        switch (tag) {
          case Tag::caption:
            if (!in_table_scope(Tag::caption))
              return;
            generate_implied_end_tags();
            pop_until(Tag::caption);
            clear_formatting_to_marker();
            return;
          case Tag::table:
            throw Unsure{};
          case Tag::body:
          case Tag::col:
          case Tag::colgroup:
          case Tag::html:
          case Tag::tbody:
          case Tag::td:
          case Tag::tfoot:
          case Tag::th:
          case Tag::thead:
          case Tag::tr:
            return;
          default:
            return in_body_end(t);
        }
      case Mode::column_group:
        if (tag == Tag::colgroup) {
          if (current() == Tag::colgroup)
            pop();
          return;
        }
        if (tag == Tag::col)
          return;
        if (current() != Tag::colgroup)
          throw Unsure{};
        pop();
        return end_tag(t);
      default:
        return in_body_end(t);
    }
  }

  void in_table_end(const TagToken& t) {
    const Tag tag = t.tag;
    const Mode m = mode();
    switch (tag) {
      case Tag::tr:
        if (m == Mode::row) {
          if (!in_table_scope(Tag::tr))
            return;
          clear_to({Tag::tr, Tag::html});
          pop();
        }
        return;
      case Tag::tbody:
      case Tag::tfoot:
      case Tag::thead:
        if (m == Mode::table)
          return;
        if (!in_table_scope(tag))
          return;
        if (m == Mode::row) {
          if (!in_table_scope(Tag::tr))
            return;
          clear_to({Tag::tr, Tag::html});
          pop();
        }
        clear_to({Tag::tbody, Tag::thead, Tag::tfoot, Tag::html});
        pop();
        return;
      case Tag::table:
        if (m == Mode::row) {
          if (!in_table_scope(Tag::tr))
            return;
          clear_to({Tag::tr, Tag::html});
          pop();
          return in_table_end(t);
        }
        if (m == Mode::table_body) {
          if (!in_table_scope(Tag::tbody) && !in_table_scope(Tag::thead) &&
              !in_table_scope(Tag::tfoot))
            return;
          clear_to({Tag::tbody, Tag::thead, Tag::tfoot, Tag::html});
          pop();
          return in_table_end(t);
        }
        if (!in_table_scope(Tag::table))
          return;
        pop_until(Tag::table);
        return;
      case Tag::body:
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::html:
      case Tag::td:
      case Tag::th:
        return;
      case Tag::p:
      case Tag::br:
        throw Unsure{};  // an element moved out of the table
      default:
        // Any other end tag meets the table before its element: ignored. Formatting end tags
        // still look at their list.
        return in_body_end(t);
    }
  }

  void in_body_end(const TagToken& t) {
    const Tag tag = t.tag;
    if (tag == Tag::body || tag == Tag::html) {
      if (in_scope(Tag::body))
        after_body_ = true;
      return;
    }
    if (has(tag, BLOCK) || tag == Tag::pre || tag == Tag::listing || tag == Tag::button) {
      if (!in_scope(tag))
        return;
      generate_implied_end_tags();
      pop_until(tag);
      return;
    }
    if (has(tag, HEADING)) {
      if (!heading_in_scope())
        return;
      generate_implied_end_tags();
      pop_until_heading();
      return;
    }
    switch (tag) {
      case Tag::form: {
        const std::uint32_t form = form_open_;
        form_open_ = 0;
        if (form == 0 || !open_flags_[form] || !in_scope(Tag::form))
          return;
        generate_implied_end_tags();
        if (open_.back().serial != form)
          throw Unsure{};  // the form leaves the middle of the open elements
        // The parser takes the form off the open elements without ending the text being
        // gathered: that text goes on into one node, put in the form's parent.
        if (!capturing_.empty() && capturing_.back() == open_.back().kept)
          throw Unsure{};
        pop(false);
        return;
      }
      case Tag::p:
        if (!in_scope(Tag::p, {Tag::button}))
          push(Tag::p, "p", {});  // an empty one, opened without reconstructing
        generate_implied_end_tags(Tag::p);
        pop_until(Tag::p);
        return;
      case Tag::li:
        if (!in_scope(Tag::li, {Tag::ol, Tag::ul}))
          return;
        generate_implied_end_tags(Tag::li);
        pop_until(Tag::li);
        return;
      case Tag::dd:
      case Tag::dt:
        if (!in_scope(tag))
          return;
        generate_implied_end_tags(tag);
        pop_until(tag);
        return;
      case Tag::applet:
      case Tag::marquee:
      case Tag::object:
        if (!in_scope(tag))
          return;
        generate_implied_end_tags();
        pop_until(tag);
        clear_formatting_to_marker();
        return;
      case Tag::br:
        reconstruct();
        void_element(Tag::br, "br", {});
        return;
      default:
        break;
    }
    if (has(tag, FORMATTING))
      return adoption(t);
    any_other_end_tag(t);
  }

  void any_other_end_tag(const TagToken& t) {
    for (std::size_t k = open_.size(); k-- > 0;) {
      const Frame& f = open_[k];
      if (same_name(f.name, t.name)) {
        generate_implied_end_tags(t.tag);
        while (open_.size() > k)
          pop();
        return;
      }
      // The parser takes two names it does not know for the same element: an unknown end tag
      // closes whichever unknown element it meets first.
      if (t.tag == Tag::other && f.tag == Tag::other)
        throw Unsure{};
      if (has(f.tag, SPECIAL))
        return;  // ignored
    }
  }

  void adoption(const TagToken& t) {
    // The last entry of its name after the last marker.
    std::size_t entry = formatting_.size();
    for (std::size_t k = formatting_.size(); k-- > 0;) {
      if (formatting_[k].serial == 0)
        break;
      if (formatting_[k].tag == t.tag) {
        entry = k;
        break;
      }
    }
    if (entry == formatting_.size())
      return any_other_end_tag(t);
    const std::uint32_t serial = formatting_[entry].serial;
    if (!open_flags_[serial]) {
      formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
      return;
    }
    std::size_t at = open_.size();
    while (at-- > 0 && open_[at].serial != serial) {
    }
    if (!in_scope_at(at))
      return;  // ignored
    for (std::size_t k = at + 1; k < open_.size(); ++k) {
      if (has(open_[k].tag, SPECIAL))
        throw Unsure{};  // the tree would be rearranged
    }
    while (open_.size() > at)
      pop();
    formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
  }

  bool in_scope_at(std::size_t at) const {
    for (std::size_t k = open_.size(); k-- > at + 1;) {
      if (has(open_[k].tag, SCOPE))
        return false;
    }
    return true;
  }

  void finish() {
    while (!open_.empty())
      pop();
    for (StreamPage::Kept& k : page_.kept_) {
      if (k.end < k.begin)
        k.end = k.begin;
    }
  }

  struct FormattingEntry {
    std::uint32_t serial;  // 0: a marker
    Tag tag;
  };

  std::string_view text_;
  std::span<const Watch> watches_;
  std::vector<std::uint32_t> first_bit_;
  std::vector<std::vector<std::vector<Test>>> compiled_;                 // per watch, per compound
  std::vector<std::string_view> classes_, ids_;                          // named by the watches
  std::array<bool, static_cast<std::size_t>(Tag::count)> named_tags_{};  // by type selectors
  bool plain_may_match_ = false;
  StreamPage page_;
  std::vector<Frame> open_;
  std::vector<std::uint8_t> open_flags_;
  std::vector<FormattingEntry> formatting_;
  std::vector<std::int32_t> capturing_;
  std::vector<std::uint64_t> last_event_;
  std::string scratch_;
  std::string legacy_;  // the character set of text_ when it is not UTF-8
  std::string converted_;
  std::uint64_t events_ = 0;
  std::uint32_t serial_ = 0;
  std::uint32_t form_open_ = 0;
  Phase phase_ = Phase::initial;
  Quirks quirks_ = Quirks::yes;
  bool seen_doctype_ = false;
  bool skip_newline_ = false;
  bool after_body_ = false;
};

std::optional<StreamPage> StreamPage::scan(std::string_view text, std::span<const Watch> watches,
                                           std::string_view charset) {
  if (charset != "UTF-8" && charset != "CP949")
    return std::nullopt;
  // The depth is counted on markup characters alone, the same in either character set.
  Document::refuse_deep_markup(text);
  try {
    StreamScanner scanner(text, watches, charset == "CP949" ? "CP949" : "");
    return scanner.run();
  } catch (const Unsure&) {
    return std::nullopt;
  }
}

std::optional<StreamPage::Node> StreamPage::select_one(Node scope, std::size_t which) const {
  const std::uint32_t bit = 1u << which;
  std::size_t k = scope < 0 ? 0 : static_cast<std::size_t>(scope) + 1;
  const std::uint32_t end = scope < 0 ? UINT32_MAX : kept_[static_cast<std::size_t>(scope)].end;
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
    out += strip_space(std::string_view(k.text).substr(from, to - from));
    from = to;
  };
  for (std::uint32_t s : k.splits)
    piece(s);
  piece(static_cast<std::uint32_t>(k.text.size()));
  return out;
}

std::optional<TreeView::Node> TreeView::select_one(Node scope, std::size_t which) const {
  return html::select_one(scope, *watches_[which].selector);
}

std::vector<TreeView::Node> TreeView::select_all(Node scope, std::size_t which) const {
  return html::select_all(scope, *watches_[which].selector);
}

}  // namespace quorvane::html
