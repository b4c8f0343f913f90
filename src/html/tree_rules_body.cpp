// The "in body" insertion mode of the streaming pass's tree construction.
#include "html/ascii.h"
#include "html/tree_rules.h"

namespace quorvane::html::stream {

// Applies the tags met in body content to the stack of open elements, following the HTML
// standard's tree construction, and throws Unsure where the result would need a rearranged tree or
// a fact not yet known. Both in_body_start and in_body_end test whole groups of tags first and
// then switch on single ones; an end tag of a formatting element goes on to adoption, which falls
// back to any_other_end_tag. They share open_, the stack, and formatting_, whose entries point at
// open elements by serial, with serial 0 for a marker. An entry can outlive its element, which is
// how reconstruct knows what to reopen.
void TreeRules::in_body_start(const Token& t) {
  const Tag tag = t.tag;
  if (tag == Tag::html || tag == Tag::body) {
    if (t.attrs.any)
      throw Unsure{};  // its attributes join the open element
    return;
  }
  if (has(tag, HEAD_CONTENT))
    return head_content(t);
  if (tag == Tag::head || has(tag, TABLE_PART))
    return;  // ignored
  if (tag == Tag::p || has(tag, BLOCK)) {
    close_p_in_button_scope();
    push(tag, t.name, t.attrs);
    return;
  }
  if (has(tag, HEADING)) {
    close_p_in_button_scope();
    // Headings do not nest directly: <h1>a<h2>b gives two siblings. Only the current element is
    // tested, so in <h1><b><h2> the h2 does go inside the h1.
    if (has(current(), HEADING))
      pop();
    push(tag, t.name, t.attrs);
    return;
  }
  switch (tag) {
    case Tag::pre:
    case Tag::listing:
      close_p_in_button_scope();
      push(tag, t.name, t.attrs);
      skip_newline_ = true;
      return;
    case Tag::form:
      if (form_open_)
        return;  // ignored
      close_p_in_button_scope();
      push(tag, t.name, t.attrs);
      // Read after the push, when the form is on top. A non-zero value makes further form start
      // tags ignored, and the end tag uses it to find this very form.
      form_open_ = open_.back().serial;
      return;
    case Tag::li:
    case Tag::dd:
    case Tag::dt: {
      // Looks outwards for an item that the new one ends. In <li><div><li> the div is passed over
      // and the first li closes with it; in <li><ul><li> the ul is special and stops the search,
      // so the outer li stays open.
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
      return;
    }
    case Tag::button:
      if (in_scope(Tag::button)) {
        generate_implied_end_tags();
        pop_until(Tag::button);
      }
      reconstruct();
      push(tag, t.name, t.attrs);
      return;
    case Tag::a:
      // Only entries after the last marker count, so a link left open outside a table cell does
      // not matter to a link inside it.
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
      // The push must come first, since the entry records the serial of the new element.
      formatting_.push_back({open_.back().serial, tag});
      return;
    case Tag::table:
      // A table ends an open p in standards mode but stays inside it in quirks mode. Without such
      // a p both modes agree, so an unknown mode matters only here.
      if (in_scope(Tag::p, {Tag::button})) {
        if (quirks_ == Quirks::unknown)
          throw Unsure{};
        if (quirks_ == Quirks::no)
          close_p_in_button_scope();
      }
      push(tag, t.name, t.attrs);
      return;
    case Tag::area:
    case Tag::br:
    case Tag::embed:
    case Tag::img:
    case Tag::wbr:
    case Tag::input:
      reconstruct();
      void_element(tag, t.name, t.attrs);
      return;
    case Tag::param:
    case Tag::source:
    case Tag::track:
      void_element(tag, t.name, t.attrs);
      return;
    case Tag::hr:
      close_p_in_button_scope();
      void_element(tag, t.name, t.attrs);
      return;
    case Tag::textarea:
      return text_element(t);
    case Tag::xmp:
      close_p_in_button_scope();
      reconstruct();
      return text_element(t);
    case Tag::iframe:
    case Tag::noembed:
      return text_element(t);
    case Tag::optgroup:
    case Tag::option:
      // Only an option that is the current element ends here, so <option>a<option>b gives
      // siblings.
      if (current() == Tag::option)
        pop();
      reconstruct();
      push(tag, t.name, t.attrs);
      return;
    default:
      reconstruct();
      push(tag, t.name, t.attrs);
      return;
  }
}

void TreeRules::in_body_end(const Token& t) {
  const Tag tag = t.tag;
  if (tag == Tag::body || tag == Tag::html) {
    // Nothing is popped: body and html stay on the stack and only the flag changes.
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
    // Any open heading will do, not just one of the same level: </h2> closes an open h1.
    if (!heading_in_scope())
      return;
    generate_implied_end_tags();
    pop_until_heading();
    return;
  }
  switch (tag) {
    case Tag::form: {
      const std::uint32_t form = form_open_;
      // Cleared before the tests below, so even an ignored end tag lets a later form open.
      form_open_ = 0;
      if (form == 0 || !open_flags_[form] || !in_scope(Tag::form))
        return;
      generate_implied_end_tags();
      // Paragraphs and list items left open are gone by now. In <form><div></form> the div is
      // still on top, so the form is not the last element.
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
      // The tag passed in is spared from the implied closing, so that pop_until still finds it on
      // the stack.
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
  // Reached only by tags that the switch did not settle.
  if (has(tag, FORMATTING))
    return adoption(t);
  any_other_end_tag(t);
}

void TreeRules::any_other_end_tag(const Token& t) {
  for (std::size_t k = open_.size(); k-- > 0;) {
    const Frame& f = open_[k];
    if (ascii::same_name(f.name, t.name)) {
      // Closes the match and everything above it. The loop goes by the index k, as f no longer
      // refers to a live element once its frame is popped.
      generate_implied_end_tags(t.tag);
      while (open_.size() > k)
        pop();
      return;
    }
    // The parser takes two names it does not know for the same element: an unknown end tag
    // closes whichever unknown element it meets first.
    if (t.tag == Tag::other && f.tag == Tag::other)
      throw Unsure{};
    // In <span><div></span> the div is met first, so the end tag does nothing and the span stays
    // open.
    if (has(f.tag, SPECIAL))
      return;  // ignored
  }
}

void TreeRules::adoption(const Token& t) {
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
  // The element has already left the stack, closed along with something around it, so only its
  // entry is left to remove.
  if (!open_flags_[serial]) {
    formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
    return;
  }
  std::size_t at = open_.size();
  // Stops with at on the element's index. It relies on open_flags_ agreeing with open_: without a
  // match, at would wrap below zero.
  while (at-- > 0 && open_[at].serial != serial) {
  }
  if (!in_scope_at(at))
    return;  // ignored
  for (std::size_t k = at + 1; k < open_.size(); ++k) {
    if (has(open_[k].tag, SPECIAL))
      throw Unsure{};  // the tree would be rearranged
  }
  // Elements above the entry are popped but keep their own entries. In <b><i>x</b>y the i closes
  // with the b, and a later reconstruct can reopen it for y.
  while (open_.size() > at)
    pop();
  formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(entry));
}

}  // namespace quorvane::html::stream
