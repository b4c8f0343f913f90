#include "html/markup_depth.h"

#include "html/markup_tokens.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// How the bound is kept an upper bound.
//
// The parser's tree grows only at its stack of open elements: a new node goes below the
// current node (or beside a table, which is shallower), and the adoption agency moves a block
// up by one for every level it adds below it. So the tree is at most one level deeper than the
// stack ever was, plus the few levels a single token adds and takes away again (a raw-text
// element and its text, <isindex>'s form > label > input): MARGIN.
//
// This pass keeps its own stack of the start tags it has seen ("entries"). Every element on the
// parser's stack has an entry, in the same order, except <html>, <head> and <body> (in
// MARGIN), the <tbody> and <tr> or <colgroup> the parser adds to a table by itself (a table
// weighs three), and the copies of formatting elements the parser re-opens (they stand for the
// entry of the tag they copy, which stays on this stack until its own end tag). An entry may
// outlive its element; that only over-counts.
//
// So an entry is popped only when the parser surely pops its element too:
// - an end tag matching the top entry (the parser's current node is that element, or a
//   formatting copy above it that goes with it);
// - an end tag that closes "in scope" (</div>, </li>, </p>, </td>, ...) for an entry known to
//   be alive ("certain") with no entry above it that would stop the parser's scope search; the
//   parser then pops it and everything above;
// - a start tag that closes the top entry (<li> after <li>, a block after <p>).
// Whatever else the parser may pop, this pass leaves on its stack, marking the entries the
// parser may have closed as no longer certain.
//
// Where the parser's state cannot be known from here (foreign content left by other means than
// its own end tags, a table inside a <select>, <frameset>), the pass stops popping altogether
// and counts every start tag that follows, which is an upper bound whatever the parser does.
// The tokenizer states that hide markup (comments, raw text, script escapes, CDATA, quoted
// attribute values) are followed exactly, as over-reading them could pop an entry the parser
// keeps.
//
// Every step moves forward through the text, so the pass is linear in its length.

namespace quorvane::html {

namespace {

using namespace markup;

// <html>, <body>, and three levels that one token can add below the current node.
constexpr int MARGIN = 5;
constexpr int TABLE_WEIGHT = 3;  // <table> and the <tbody> and <tr> the parser may add

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_heading(std::string_view n) {
  return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6';
}

bool is_void(std::string_view n) {
  return one_of(
      n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
          "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Start tags before which the parser closes an open <p> in button scope (and <table>, but not
// in quirks mode, which the doctype decides).
bool closes_p(std::string_view n) {
  return is_heading(n) ||
         one_of(n,
                {"address", "article", "aside", "blockquote", "center",     "details", "dialog",
                 "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure",  "footer",
                 "header",  "hgroup",  "main",  "menu",       "nav",        "ol",      "p",
                 "section", "summary", "ul",    "pre",        "listing",    "form",    "plaintext",
                 "hr",      "xmp",     "li",    "dd",         "dt",         "isindex"});
}

bool is_formatting(std::string_view n) {
  return one_of(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                    "strong", "tt", "u"});
}

// Elements that put a marker on the parser's list of formatting elements, which their end
// clears back to.
bool starts_list_part(std::string_view n) {
  return one_of(n, {"applet", "object", "marquee", "td", "th", "caption", "template"});
}

bool is_table_part(std::string_view n) {
  return one_of(n, {"caption", "colgroup", "col", "tbody", "thead", "tfoot", "tr", "td", "th"});
}

// Start tags that take the parser out of foreign content.
bool breaks_out_of_foreign(std::string_view n) {
  return is_heading(n) ||
         one_of(n, {"b",   "big",   "blockquote", "body",  "br",    "center", "code",   "dd",
                    "div", "dl",    "dt",         "em",    "embed", "head",   "hr",     "i",
                    "img", "li",    "listing",    "menu",  "meta",  "nobr",   "ol",     "p",
                    "pre", "ruby",  "s",          "small", "span",  "strong", "strike", "sub",
                    "sup", "table", "tt",         "u",     "ul",    "var",    "font"});
}

enum class Ns : std::uint8_t { html, svg, math };

// Foreign elements inside which the parser reads start tags as HTML (MathML's text elements:
// all but <mglyph> and <malignmark>). <annotation-xml> depends on an attribute: not read here.
bool reads_html_inside(Ns ns, std::string_view n) {
  if (ns == Ns::svg)
    return one_of(n, {"foreignobject", "desc", "title"});
  return ns == Ns::math && one_of(n, {"mi", "mo", "mn", "ms", "mtext"});
}

// Which elements stop the parser's search for an open element of an end tag's name.
enum class Scope { none, normal, list_item, button, table, whole_stack };

Scope end_tag_scope(std::string_view n) {
  if (n == "li")
    return Scope::list_item;
  if (n == "p")
    return Scope::button;
  if (n == "template")
    return Scope::whole_stack;
  if (one_of(n, {"td", "th", "tr", "tbody", "thead", "tfoot", "table", "caption"}))
    return Scope::table;
  if (is_heading(n) ||
      one_of(n, {"address", "article", "aside",   "blockquote", "button",   "center",     "details",
                 "dialog",  "dir",     "div",     "dl",         "fieldset", "figcaption", "figure",
                 "footer",  "header",  "hgroup",  "listing",    "main",     "menu",       "nav",
                 "ol",      "pre",     "section", "summary",    "ul",       "applet",     "marquee",
                 "object",  "dd",      "dt"})) {
    return Scope::normal;
  }
  return Scope::none;
}

class DepthBound {
 public:
  DepthBound(std::string_view text, int limit) : limit_(limit) { cur_.text = text; }

  int run() {
    const std::size_t n = cur_.text.size();
    while (cur_.pos < n && peak_ <= limit_ && !cur_.done) {
      if (no_pop_)
        return count_the_rest();
      const std::size_t lt = cur_.text.find('<', cur_.pos);
      if (lt == std::string_view::npos)
        break;
      cur_.pos = lt + 1;
      if (cur_.pos >= n)
        break;
      const char c = cur_.text[cur_.pos];
      if (c == '!') {
        cur_.markup_declaration(lt, !open_.empty() && open_.back().ns != Ns::html);
      } else if (c == '?') {
        cur_.skip_past('>', cur_.pos);
      } else if (c == '/') {
        if (cur_.pos + 1 < n && is_alpha(cur_.text[cur_.pos + 1])) {
          ++cur_.pos;
          Tag t;
          if (!cur_.read_tag(t))
            break;
          end_tag(t);
        } else if (cur_.pos + 1 < n && cur_.text[cur_.pos + 1] == '>') {
          cur_.pos += 2;
        } else {
          cur_.skip_past('>', cur_.pos);
        }
      } else if (is_alpha(c)) {
        Tag t;
        if (!cur_.read_tag(t))
          break;
        start_tag(t);
      }
    }
    return peak_;
  }

  // The most attributes a tag of the text read can have (exact up to where this pass stopped
  // popping, the conservative bound from there on).
  std::size_t attributes() const {
    std::size_t most = cur_.most_attributes;
    if (no_pop_from_)
      most = std::max(most, attributes_bound(cur_.text.substr(*no_pop_from_)));
    return most;
  }

 private:
  struct Entry {
    std::string key;  // the lowered name; every heading is "h1"
    std::uint64_t pushed;
    int weight;
    Ns ns;
  };

  // ---- this pass's stack --------------------------------------------------------------------

  static std::string lowered(std::string_view name) {
    std::string out(name);
    for (char& ch : out)
      ch = lower(ch);
    return out;
  }

  // The key of an HTML element: its lowered name, but one for every heading (an end tag of any
  // closes any), and one for every name the parser does not know (it takes any two such names
  // for the same element). Foreign elements are keyed "~name".
  static std::string html_key(const std::string& low) {
    if (is_heading(low))
      return "h1";
    if (gumbo_tagn_enum(low.c_str(), static_cast<unsigned>(low.size())) == GUMBO_TAG_UNKNOWN)
      return "?";
    return low;
  }

  static std::string_view foreign_name(const Entry& e) { return std::string_view(e.key).substr(1); }

  const std::string& top_key() const {
    static const std::string none;
    return open_.empty() ? none : open_.back().key;
  }

  void push(const std::string& key, int weight, bool certain, Ns ns = Ns::html) {
    const auto index = static_cast<std::uint32_t>(open_.size());
    open_.push_back({key, serial_++, weight, ns});
    by_key_[key].push_back(index);
    if (ns == Ns::html)
      html_entries_.push_back(index);
    else
      ++foreign_;
    if (one_of(key, {"applet", "caption", "table", "td", "th", "marquee", "object", "template"}) ||
        (ns != Ns::html && (reads_html_inside(ns, std::string_view(key).substr(1)) ||
                            (ns == Ns::math && key == "~annotation-xml"))))
      normal_bounds_.push_back(index);
    if (one_of(key, {"table", "template"}))
      table_bounds_.push_back(index);
    if (one_of(key, {"ol", "ul"}))
      list_bounds_.push_back(index);
    if (key == "button")
      button_bounds_.push_back(index);
    if (!certain)
      mark_from(index);
    weight_ += weight;
    peak_ = std::max(peak_, weight_ + MARGIN);
  }

  void pop() {
    const Entry& e = open_.back();
    const auto index = static_cast<std::uint32_t>(open_.size() - 1);
    auto it = by_key_.find(e.key);
    it->second.pop_back();
    // HTML keys are few (the parser's known names and one for the rest) and come back; the
    // names of foreign elements are any.
    if (it->second.empty() && e.ns != Ns::html)
      by_key_.erase(it);
    for (auto* bounds :
         {&normal_bounds_, &table_bounds_, &list_bounds_, &button_bounds_, &html_entries_}) {
      if (!bounds->empty() && bounds->back() == index)
        bounds->pop_back();
    }
    if (e.ns != Ns::html)
      --foreign_;
    weight_ -= e.weight;
    open_.pop_back();
    while (!marks_.empty() && marks_.back().from >= open_.size())
      marks_.pop_back();
  }

  void pop_to(std::size_t index) {
    while (open_.size() > index)
      pop();
  }

  const std::vector<std::uint32_t>* entries_of(const std::string& key) const {
    const auto it = by_key_.find(key);
    return it == by_key_.end() || it->second.empty() ? nullptr : &it->second;
  }

  // Every entry from `index` up may have lost its element.
  void mark_from(std::size_t index) {
    ++marks_made_;
    // Above foreign content, an entry out of step with the parser's stack could take this
    // pass into the wrong tokenizer state (raw text in HTML, none in foreign content).
    if (foreign_ > 0)
      stop_popping(0);
    while (!marks_.empty() && marks_.back().from >= index)
      marks_.pop_back();
    marks_.push_back({index, serial_++});
  }

  void mark_from_lowest(const std::string& key) {
    if (const auto* v = entries_of(key))
      mark_from(v->front());
  }

  void mark_from_lowest_table() {
    std::size_t lowest = open_.size();
    for (const char* k : {"table", "template"}) {
      if (const auto* v = entries_of(k))
        lowest = std::min<std::size_t>(lowest, v->front());
    }
    if (lowest < open_.size())
      mark_from(lowest);
  }

  // Whether the entry at `index` surely still has its element on the parser's stack. The marks
  // are kept with both their positions and their times rising: a later mark from a lower
  // position makes the earlier ones redundant.
  bool certain(std::size_t index) const {
    const std::uint64_t pushed = open_[index].pushed;
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), pushed,
                                     [](std::uint64_t t, const Mark& m) { return t < m.when; });
    return it == marks_.end() || it->from > index;
  }

  bool bound_above(Scope scope, std::size_t index) const {
    auto above = [&](const std::vector<std::uint32_t>& v) {
      return !v.empty() && v.back() > index;
    };
    switch (scope) {
      case Scope::normal:
        return above(normal_bounds_);
      case Scope::list_item:
        return above(normal_bounds_) || above(list_bounds_);
      case Scope::button:
        return above(normal_bounds_) || above(button_bounds_);
      case Scope::table:
        return above(table_bounds_);
      case Scope::whole_stack:
      case Scope::none:
        return false;
    }
    return true;
  }

  // The parser's "close the element of this name in scope": pops it and all above when it is
  // surely there; otherwise marks what it may have closed.
  void close_in_scope(const std::string& key, Scope scope) {
    const auto* v = entries_of(key);
    if (v == nullptr)
      return;
    const std::size_t k = v->back();
    if (certain(k) && !bound_above(scope, k)) {
      // The formatting elements closed with it stay on the parser's list, to be opened again
      // at the next text, and keep their entries; but those after the last element that
      // starts a part of the list (a cell, an object, a template) go with that part.
      std::size_t part = k;
      for (std::size_t j = k; j < open_.size(); ++j) {
        if (starts_list_part(open_[j].key))
          part = j;
      }
      const bool cleared = starts_list_part(open_[part].key);
      std::vector<std::string> kept;
      for (std::size_t j = k + 1; j < open_.size(); ++j) {
        if (is_formatting(open_[j].key) && (!cleared || j < part))
          kept.push_back(open_[j].key);
      }
      pop_to(k);
      for (const std::string& f : kept)
        push(f, 1, false);
      return;
    }
    mark_from(v->front());
  }

  void close_p() {
    if (top_key() == "p")
      pop();
    else
      close_in_scope("p", Scope::button);
  }

  void stop_popping(int weight) {
    no_pop_ = true;
    weight_ += weight;
    peak_ = std::max(peak_, weight_ + MARGIN);
  }

  // Every start tag from here on opens an element that stays open.
  int count_the_rest() {
    const std::size_t n = cur_.text.size();
    std::size_t p = cur_.pos;
    no_pop_from_ = p;
    while (peak_ <= limit_) {
      p = cur_.text.find('<', p);
      if (p == std::string_view::npos || ++p >= n)
        break;
      if (!is_alpha(cur_.text[p]))
        continue;
      const bool table = same_name(cur_.text.substr(p, 5), "table");
      weight_ += table ? TABLE_WEIGHT : 1;
      peak_ = std::max(peak_, weight_ + MARGIN);
    }
    return peak_;
  }

  // ---- the tree builder's rules -------------------------------------------------------------

  void start_tag(const Tag& t) {
    const std::string low = lowered(t.name);
    if (!open_.empty() && open_.back().ns != Ns::html) {
      const Entry& top = open_.back();
      if (top.ns == Ns::math && foreign_name(top) == "annotation-xml") {
        stop_popping(low == "table" ? TABLE_WEIGHT : 1);
        return;
      }
      const bool html_inside = reads_html_inside(top.ns, foreign_name(top)) &&
                               !(top.ns == Ns::math && (low == "mglyph" || low == "malignmark"));
      if (!html_inside) {
        foreign_start(t, low);
        return;
      }
    }
    if (select_)
      select_start(html_key(low));
    else
      html_start(t, html_key(low));
  }

  void end_tag(const Tag& t) {
    const std::string low = lowered(t.name);
    if (!open_.empty() && open_.back().ns != Ns::html)
      foreign_end(low);
    else if (select_)
      select_end(html_key(low));
    else
      html_end(html_key(low));
  }

  void html_start(const Tag& t, const std::string& key) {
    if (one_of(key, {"html", "head", "body"}))
      return;
    if (key == "frameset") {
      stop_popping(1);
      return;
    }
    if (key == "li" || key == "dd" || key == "dt") {
      const bool sibling = key == "li" ? top_key() == "li" : one_of(top_key(), {"dd", "dt"});
      if (sibling) {
        pop();
      } else if (key == "li") {
        mark_from_lowest("li");
      } else {
        mark_from_lowest("dd");
        mark_from_lowest("dt");
      }
    }
    if (closes_p(key))
      close_p();
    if (key == "h1" && top_key() == "h1")
      pop();
    if (key == "script") {
      cur_.skip_script();
    } else if (one_of(key,
                      {"style", "xmp", "iframe", "noembed", "noframes", "title", "textarea"})) {
      cur_.skip_raw_text(t.name);
    } else if (key == "plaintext") {
      cur_.done = true;  // the rest is text
    } else if (key == "svg" || key == "math") {
      if (!t.self_closing)
        push("~" + key, 1, true, key == "svg" ? Ns::svg : Ns::math);
    } else if (key == "select") {
      // Table tags end a <select> inside a table and are ignored in any other.
      select_in_table_ = entries_of("table") != nullptr || entries_of("template") != nullptr;
      push(key, 1, true);
      select_ = open_.size() - 1;
    } else if (is_table_part(key)) {
      if (entries_of("template") != nullptr) {
        // A template's first table part sets modes in which the parser ignores other tags.
        stop_popping(1);
        return;
      }
      mark_from_lowest_table();
      if (key == "col")
        return;
      const std::string& top = top_key();
      if ((key == "tr" && top == "tr") ||
          ((key == "td" || key == "th") && (top == "td" || top == "th")))
        pop();
      push(key, 1, false);  // ignored outside a table
    } else if (key == "table") {
      mark_from_lowest("table");
      push(key, TABLE_WEIGHT, true);
    } else if (one_of(key, {"a", "nobr", "button"})) {
      mark_from_lowest(key);
      push(key, 1, true);
    } else if (one_of(key, {"rb", "rp", "rt", "rtc"})) {
      for (const char* k : {"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"})
        mark_from_lowest(k);
      push(key, 1, true);
    } else if (key == "option" || key == "optgroup") {
      if (top_key() == "option")
        pop();
      push(key, 1, true);
    } else if (is_void(key) || key == "isindex") {
      return;  // isindex's few elements are within MARGIN
    } else {
      push(key, 1, key != "form");  // a second form is ignored
    }
  }

  void html_end(const std::string& key) {
    if (one_of(key, {"html", "head", "body", "br"}))
      return;
    const Scope scope = end_tag_scope(key);
    if (top_key() == key) {
      const bool sure = certain(open_.size() - 1);
      pop();
      // Where the element was not surely the parser's current node, the parser may close
      // another one of the name below; the adoption agency (formatting elements) and </form>
      // may take elements out of the middle of its stack.
      if (!sure || is_formatting(key) || key == "form")
        mark_from_lowest(key);
      return;
    }
    if (entries_of(key) != nullptr) {
      if (scope != Scope::none)
        close_in_scope(key, scope);
      else
        mark_from_lowest(key);
    } else if (is_table_part(key) || key == "table") {
      mark_from_lowest_table();  // the parser's own <tbody> or <tr>
    }
  }

  void select_start(const std::string& key) {
    if (key == "option") {
      if (top_key() == "option")
        pop();
      push(key, 1, true);
    } else if (key == "optgroup") {
      if (top_key() == "option")
        pop();
      if (top_key() == "optgroup")
        pop();
      push(key, 1, true);
    } else if (key == "select") {
      leave_select();
    } else if (one_of(key, {"input", "keygen", "textarea"})) {
      leave_select();
      Tag again{key, false};
      html_start(again, key);
    } else if (key == "script") {
      cur_.skip_script();
    } else if (key == "template" || (select_in_table_ && (key == "table" || is_table_part(key)))) {
      stop_popping(key == "table" ? TABLE_WEIGHT : 1);
    }
    // The parser ignores every other start tag in a <select>.
  }

  void select_end(const std::string& key) {
    if (key == "option") {
      if (top_key() == "option")
        pop();
    } else if (key == "optgroup") {
      if (top_key() == "option" && open_.size() >= 2 && open_[open_.size() - 2].key == "optgroup")
        pop();
      if (top_key() == "optgroup")
        pop();
    } else if (key == "select") {
      leave_select();
    } else if (key == "template" || (select_in_table_ && (key == "table" || is_table_part(key)))) {
      stop_popping(0);
    }
  }

  void leave_select() {
    pop_to(*select_);
    select_.reset();
  }

  void foreign_start(const Tag& t, const std::string& low) {
    if (breaks_out_of_foreign(low)) {
      if (low == "font") {  // breaks out only with some attributes: not read here
        stop_popping(1);
        return;
      }
      // The parser pops up to an HTML element or one it reads HTML in, and starts again.
      while (!open_.empty() && open_.back().ns != Ns::html &&
             !reads_html_inside(open_.back().ns, foreign_name(open_.back()))) {
        if (open_.back().ns == Ns::math && foreign_name(open_.back()) == "annotation-xml") {
          stop_popping(low == "table" ? TABLE_WEIGHT : 1);
          return;
        }
        pop();
      }
      if (select_)
        select_start(html_key(low));
      else
        html_start(t, html_key(low));
      return;
    }
    if (!t.self_closing)
      push("~" + low, 1, true, open_.back().ns);
  }

  // The parser looks down through the foreign elements for one of the name; at the first HTML
  // element it hands the end tag to the HTML rules.
  void foreign_end(const std::string& low) {
    const std::size_t html_top = html_entries_.empty() ? 0 : html_entries_.back() + 1;
    if (const auto* v = entries_of("~" + low); v != nullptr && v->back() >= html_top) {
      pop_to(v->back());
      return;
    }
    const std::uint64_t marks = marks_made_;
    if (select_)
      select_end(html_key(low));
    else
      html_end(html_key(low));
    // Where the HTML rules may have closed elements, the parser may have left foreign content
    // while this stack is still in it.
    if (marks_made_ != marks && !open_.empty() && open_.back().ns != Ns::html)
      stop_popping(0);
  }

  struct Mark {
    std::size_t from;
    std::uint64_t when;
  };

  MarkupCursor cur_;
  int limit_;
  bool no_pop_ = false;
  std::optional<std::size_t> no_pop_from_;  // where counting the rest began
  std::vector<Entry> open_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_key_;
  std::vector<std::uint32_t> normal_bounds_, table_bounds_, list_bounds_, button_bounds_;
  std::vector<Mark> marks_;
  std::uint64_t serial_ = 0;
  int weight_ = 0;
  int peak_ = MARGIN;
  std::vector<std::uint32_t> html_entries_;
  int foreign_ = 0;  // foreign entries on the stack
  std::uint64_t marks_made_ = 0;
  std::optional<std::size_t> select_;
  bool select_in_table_ = false;
};

}  // namespace

int markup_depth_bound(std::string_view text, int limit) {
  return DepthBound(text, limit).run();
}

MarkupBounds markup_bounds(std::string_view text, int depth_limit) {
  DepthBound pass(text, depth_limit);
  const int depth = pass.run();
  return {depth, depth > depth_limit ? 0 : pass.attributes()};
}

}  // namespace quorvane::html
