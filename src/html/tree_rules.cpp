/*
 * Turns the token stream into a stack of open elements and records those that the compiled
 * selectors match, with their text and the span of serials below them. run() pulls one token at a
 * time; tokens before the body go by phase_, later ones by the mode of the innermost open element.
 * push() and pop() keep the stack, the open flags, the kept records and the list of capturing
 * elements in step, and append_text() feeds that list. Where the tree cannot be followed with
 * certainty, Unsure is thrown and run() returns nothing.
 */
#include "html/tree_rules.h"

#include "html/ascii.h"
#include "html/char_refs.h"
#include "html/document.h"
#include "platform/codepage.h"

#include <algorithm>

namespace quorvane::html::stream {

// tokens_ is declared before legacy_, so legacy.empty() is read before the string is moved from.
// Keep that order of the members.
TreeRules::TreeRules(std::string_view text, std::span<const Watch> watches, std::string legacy)
    : tokens_(text, !legacy.empty()), selectors_(watches), legacy_(std::move(legacy)) {}

std::vector<StreamPage::Kept> TreeRules::run() {
  while (true) {
    const Token& t = tokens_.next();
    switch (t.kind) {
      case Token::Kind::end:
        finish();
        return std::move(kept_);
      // Text goes round the reset of skip_newline_ below, since characters() has to see the flag
      // and clears it itself.
      case Token::Kind::text:
        characters(t.text, true);
        continue;
      default:
        break;
    }
    skip_newline_ = false;  // the newline skipped after <pre> is only one right after it
    switch (t.kind) {
      case Token::Kind::comment:
        comment();
        break;
      case Token::Kind::doctype:
        doctype(t.text);
        break;
      case Token::Kind::start_tag:
        start_tag(t);
        break;
      case Token::Kind::end_tag:
        end_tag(t);
        break;
      default:
        break;
    }
  }
}

void TreeRules::doctype(std::string_view inside) {
  // "<!DOCTYPE html>" is standards mode; no doctype is quirks; others are left undecided.
  if (seen_doctype_ || phase_ != Phase::initial || open_.size() > 0)
    return;  // ignored
  seen_doctype_ = true;
  // The text comes without blanks at its ends, so "<!DOCTYPE  HTML >" gives no, while "html"
  // followed by a public identifier gives unknown.
  quirks_ = ascii::equals_lower(inside, "html") ? Quirks::no : Quirks::unknown;
}

void TreeRules::comment() {
  // After "</body>" a comment goes to the <html> element: whether it splits the text of an
  // element still open is not followed here.
  if (after_body_ && !capturing_.empty())
    throw Unsure{};
  // Text on the two sides of a comment is one string with a split: "ab", a comment and "cd" are
  // kept as "abcd" with a split at 2.
  event();
}

// While skip_newline_ is set, `raw` must not be empty, as its first character is read; text tokens
// hold at least one.
void TreeRules::characters(std::string_view raw, bool refs) {
  if (skip_newline_) {
    skip_newline_ = false;
    // A reference may stand for a newline itself, as "&#10;" does, and is not decoded yet at this
    // point.
    if (raw.front() == '&')
      throw Unsure{};
    if (raw.front() == '\n') {
      raw.remove_prefix(1);
    } else if (raw.front() == '\r') {
      // "\r\n" is one newline and goes as a whole; a lone "\r" counts as one too.
      raw.remove_prefix(raw.size() >= 2 && raw[1] == '\n' ? 2 : 1);
    }
    if (raw.empty())
      return;
  }
  const bool blank = std::all_of(raw.begin(), raw.end(), [](char c) { return ascii::is_blank(c); });
  switch (phase_) {
    case Phase::initial:
      if (blank)
        return;
      if (open_.empty())
        implied_html();
      // The missing head is opened and closed at once. implied_head() leaves the phase at in_head
      // and implied_body() then sets it to body, so after_head is not needed in between.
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
  // Blank text leaves the flag alone, so a comment that follows "</body>" and blanks is still
  // treated as one after the body.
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
      // Called even when no element gathers text, because a formatting element opened again would
      // change the tree for what follows.
      reconstruct();
      return append_text(raw, refs);
  }
}

void TreeRules::append_text(std::string_view raw, bool refs) {
  // Leaving before any decoding saves the work and also means that undecodable text outside the
  // capturing elements does not make the page Unsure.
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
  // Nested capturing elements each get the piece, so the text of an inner one is also part of the
  // outer one's.
  for (std::int32_t k : capturing_) {
    StreamPage::Kept& kept = kept_[static_cast<std::size_t>(k)];
    // A split is the byte offset where text goes on after an event. For "ab<b>cd", the push of <b>
    // raises events_, so "cd" is added with a split at 2. The first piece makes none, as there is
    // nothing before it.
    if (last_event_[static_cast<std::size_t>(k)] != events_ && !kept.text.empty())
      kept.splits.push_back(static_cast<std::uint32_t>(kept.text.size()));
    last_event_[static_cast<std::size_t>(k)] = events_;
    kept.text += scratch_;
  }
}

void TreeRules::start_tag(const Token& t) {
  if (has(t.tag, UNSURE))
    throw Unsure{};
  if (phase_ != Phase::body && before_body_start(t))
    return;
  after_body_ = false;
  switch (mode()) {
    case Mode::table:
      return in_table_start(t);
    case Mode::table_body:
      return in_table_body_start(t);
    case Mode::row:
      return in_row_start(t);
    case Mode::cell:
      return in_cell_start(t);
    case Mode::caption:
      return in_caption_start(t);
    case Mode::column_group:
      return in_column_group_start(t);
    default:
      return in_body_start(t);
  }
}

void TreeRules::end_tag(const Token& t) {
  if (phase_ != Phase::body)
    return before_body_end(t);
  after_body_ = false;
  switch (mode()) {
    case Mode::table:
    case Mode::table_body:
    case Mode::row:
      return in_table_end(t);
    case Mode::cell:
      return in_cell_end(t);
    case Mode::caption:
      return in_caption_end(t);
    case Mode::column_group:
      return in_column_group_end(t);
    default:
      return in_body_end(t);
  }
}

// A start tag before the body: true when it was dealt with, false when it goes on to the body,
// which is then open.
bool TreeRules::before_body_start(const Token& t) {
  const Tag tag = t.tag;
  // Each round returns, throws or moves one phase on. A <p> at the very start opens <html> and a
  // head, closes the head, opens the body and then returns false, so that start_tag() handles it
  // there.
  while (phase_ != Phase::body) {
    if (tag == Tag::html) {
      if (open_.empty()) {
        // The phase stays initial, which is why later steps ask whether open_ is empty before they
        // add an <html>.
        push(Tag::html, t.name, t.attrs);
        return true;
      }
      if (t.attrs.any)
        throw Unsure{};  // its attributes join the open <html>
      return true;
    }
    if (phase_ == Phase::initial) {
      if (open_.empty())
        implied_html();
      if (tag == Tag::head) {
        push(Tag::head, t.name, t.attrs);
        phase_ = Phase::in_head;
        return true;
      }
      implied_head();
      continue;
    }
    if (phase_ == Phase::in_head) {
      if (tag == Tag::head)
        return true;
      if (tag == Tag::noscript)
        throw Unsure{};  // its own rules in the head
      if (has(tag, HEAD_CONTENT)) {
        head_content(t);
        return true;
      }
      pop();  // the head
      phase_ = Phase::after_head;
      continue;
    }
    // After the head.
    if (tag == Tag::body) {
      push(Tag::body, t.name, t.attrs);
      phase_ = Phase::body;
      return true;
    }
    if (tag == Tag::head)
      return true;
    if (has(tag, HEAD_CONTENT)) {
      head_content(t);  // put in the head again; no selector looks at the head
      return true;
    }
    implied_body();
  }
  return false;
}

void TreeRules::before_body_end(const Token& t) {
  const Tag tag = t.tag;
  // Unlike other end tags, these are not ignored here by the HTML rules: they bring in the missing
  // elements first.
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
  // Other end tags are ignored before the body.
}

// Tags other than the four text elements are closed as soon as they are opened, so only elements
// without content may come here.
void TreeRules::head_content(const Token& t) {
  switch (t.tag) {
    case Tag::title:
    case Tag::style:
    case Tag::script:
    case Tag::noframes:
      return text_element(t);
    default:
      return void_element(t.tag, t.name, t.attrs);
  }
}

void TreeRules::implied_html() {
  push(Tag::html, "html", {});
}

void TreeRules::implied_head() {
  push(Tag::head, "head", {});
  phase_ = Phase::in_head;
}

void TreeRules::implied_body() {
  push(Tag::body, "body", {});
  phase_ = Phase::body;
}

void TreeRules::push(Tag tag, std::string_view name, const Attributes& a) {
  event();
  if (open_.size() > static_cast<std::size_t>(Document::MAX_DEPTH) + 8)
    throw Unsure{};
  // Points into open_, so it must not be used after the push_back below, which may move the
  // frames.
  const Frame* parent = open_.empty() ? nullptr : &open_.back();
  Frame f{};
  f.tag = tag;
  f.name = name;
  // Serials start at 1, which leaves 0 free for the markers in formatting_.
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
      // Other elements take over the mode around them: a <div> in a <td> has mode cell, so mode()
      // needs no search up the stack.
      f.mode = parent ? parent->mode : Mode::head;
      break;
  }
  const std::uint32_t parent_inside = parent ? parent->inside : 0;
  const Match m = selectors_.match(tag, name, a, parent ? parent->reach : 0, parent_inside);
  f.reach = m.reach;
  // The element's own matches are added further down, after match(), so they count for its
  // descendants but not for itself.
  f.inside = parent_inside;
  if (m.any_compound && (tag == Tag::html || tag == Tag::head || tag == Tag::body))
    throw Unsure{};  // their text and attributes are gathered from all over the page
  if (m.matched != 0) {
    f.kept = static_cast<std::int32_t>(kept_.size());
    StreamPage::Kept kept;
    kept.begin = f.serial;
    kept.matches = m.matched;
    kept_.push_back(std::move(kept));
    // Has to grow together with kept_, as both are read with the same index.
    last_event_.push_back(events_);
    f.inside |= m.matched;
    if (selectors_.keeps_text(m.matched))
      capturing_.push_back(f.kept);
  }
  open_.push_back(f);
  // Grows with room to spare: serial 1 makes 1025 entries, which last until serial 1024.
  if (open_flags_.size() <= f.serial)
    open_flags_.resize(f.serial + 1024, 0);
  open_flags_[f.serial] = 1;
}

// The stack must not be empty. With `ends_text` false no event is counted, so the pop alone does
// not split the text around it.
void TreeRules::pop(bool ends_text) {
  if (ends_text)
    event();
  const Frame& f = open_.back();
  open_flags_[f.serial] = 0;
  if (f.kept >= 0) {
    // serial_ is the newest serial given, so the span covers what was pushed while the element was
    // open: serial 5 with children 6 and 7 gets begin 5 and end 7.
    kept_[static_cast<std::size_t>(f.kept)].end = serial_;
    // Elements are added to capturing_ as they open, so the innermost is last and looking at the
    // back is enough.
    if (!capturing_.empty() && capturing_.back() == f.kept)
      capturing_.pop_back();
  }
  open_.pop_back();
}

// Empties the whole stack when `tag` is not open, so its presence has to be checked first, as
// close_p_in_button_scope() does.
void TreeRules::pop_until(Tag tag) {
  while (!open_.empty()) {
    const Tag t = open_.back().tag;
    pop();
    if (t == tag)
      return;
  }
}

// Stops at the nearest heading whatever its level; heading_in_scope() is the matching check.
void TreeRules::pop_until_heading() {
  while (!open_.empty()) {
    const Tag t = open_.back().tag;
    pop();
    if (has(t, HEADING))
      return;
  }
}

// "In scope": `extra` adds boundaries (list items: ol, ul; buttons: button).
bool TreeRules::in_scope(Tag tag, std::initializer_list<Tag> extra) const {
  for (std::size_t k = open_.size(); k-- > 0;) {
    const Tag t = open_[k].tag;
    // Tested before the boundaries, so a tag that is itself a boundary can still be found.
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

bool TreeRules::heading_in_scope() const {
  for (std::size_t k = open_.size(); k-- > 0;) {
    const Tag t = open_[k].tag;
    if (has(t, HEADING))
      return true;
    if (has(t, SCOPE))
      return false;
  }
  return false;
}

bool TreeRules::in_table_scope(Tag tag) const {
  for (std::size_t k = open_.size(); k-- > 0;) {
    const Tag t = open_[k].tag;
    if (t == tag)
      return true;
    // Cells and captions do not stop this search: from inside a <td> the <tr> around it is found.
    if (t == Tag::html || t == Tag::table || t == Tag::template_)
      return false;
  }
  return false;
}

// Whether the open element at `at` is in scope.
bool TreeRules::in_scope_at(std::size_t at) const {
  // Looks only at the elements above `at`: with 5 open and `at` 2, at indexes 4 and 3.
  for (std::size_t k = open_.size(); k-- > at + 1;) {
    if (has(open_[k].tag, SCOPE))
      return false;
  }
  return true;
}

void TreeRules::generate_implied_end_tags(Tag except) {
  while (!open_.empty() && has(current(), IMPLIED_END) && current() != except)
    pop();
}

void TreeRules::close_p_in_button_scope() {
  if (in_scope(Tag::p, {Tag::button})) {
    // The p is left to pop_until(). Were it popped here, pop_until() would miss it and run on to
    // an outer p or empty the stack.
    generate_implied_end_tags(Tag::p);
    pop_until(Tag::p);
  }
}

// The list of active formatting elements: element serials, 0 for a marker.
void TreeRules::reconstruct() {
  if (formatting_.empty())
    return;
  // The newest entry alone decides: if it is a marker or still open, nothing has to be opened
  // again. The flag by serial saves a search of the stack.
  const std::uint32_t last = formatting_.back().serial;
  if (last == 0 || open_flags_[last])
    return;
  throw Unsure{};  // formatting elements would be opened again as copies
}

// The marker goes too; without one the list ends up empty.
void TreeRules::clear_formatting_to_marker() {
  while (!formatting_.empty()) {
    const bool marker = formatting_.back().serial == 0;
    formatting_.pop_back();
    if (marker)
      return;
  }
}

void TreeRules::void_element(Tag tag, std::string_view name, const Attributes& a) {
  // Both calls count an event, so "a<br>b" is kept as "ab" with a split at 1.
  push(tag, name, a);
  pop();
}

// A raw-text or RCDATA element, with its text and end tag.
void TreeRules::text_element(const Token& t) {
  // Pushed before its text is read, so that the element can capture it. raw_text() must be called
  // before the next token is asked for, and it leaves `t` intact.
  push(t.tag, t.name, t.attrs);
  const RawText raw = tokens_.raw_text(t.tag);
  const bool refs = t.tag == Tag::title || t.tag == Tag::textarea;
  // Script and style content is read past but added to no element's text.
  const bool page_text = t.tag != Tag::script && t.tag != Tag::style;
  std::string_view body = raw.text;
  // This text does not pass through characters(), so the newline after the start tag is dropped
  // here.
  if (t.tag == Tag::textarea && !body.empty()) {
    if (body.front() == '\n')
      body.remove_prefix(1);
    else if (body.front() == '\r')
      body.remove_prefix(body.size() >= 2 && body[1] == '\n' ? 2 : 1);
  }
  if (!body.empty() && page_text)
    append_text(body, refs);
  if (raw.closed)
    pop();  // else the element runs to the end of the page
}

void TreeRules::finish() {
  // Elements still open get their end here, which for them is the last serial of the page.
  while (!open_.empty())
    pop();
  for (StreamPage::Kept& k : kept_) {
    if (k.end < k.begin)
      k.end = k.begin;
  }
}

}  // namespace quorvane::html::stream
