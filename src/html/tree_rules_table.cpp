// The table insertion modes of the streaming pass's tree construction: in table, in table body,
// in row, in cell, in caption and in column group.
#include "html/tree_rules.h"

namespace quorvane::html::stream {

// Applies tags met inside a table, where the open elements must form the chain table, section,
// row, cell. A start tag that skips a link gets the missing parent pushed, and one that ends a
// link gets it popped; the token then goes back through start_tag or end_tag, to be judged in the
// mode that now holds. clear_to prepares these steps by popping down to one of the given tags,
// which itself stays open. Captions and cells put a marker in the formatting list on opening and
// clear back to it on closing. Content that belongs outside the table throws Unsure.
void TreeRules::clear_to(std::initializer_list<Tag> stops) {
  while (!open_.empty()) {
    const Tag c = current();
    for (Tag s : stops) {
      if (c == s)
        return;
    }
    pop();
  }
}

void TreeRules::in_table_start(const Token& t) {
  switch (t.tag) {
    case Tag::caption:
      clear_to({Tag::table, Tag::html});
      // The marker keeps formatting opened before the caption from being reopened inside it, and
      // gives the caption's end a point to clear back to.
      insert_marker();
      push(t.tag, t.name, t.attrs);
      return;
    case Tag::colgroup:
      clear_to({Tag::table, Tag::html});
      push(t.tag, t.name, t.attrs);
      return;
    case Tag::col:
      clear_to({Tag::table, Tag::html});
      // A col needs a colgroup as its parent. With one pushed, the same token comes back under the
      // column group rules and is inserted there.
      push(Tag::colgroup, "colgroup", {});
      return start_tag(t);
    case Tag::tbody:
    case Tag::thead:
    case Tag::tfoot:
      clear_to({Tag::table, Tag::html});
      push(t.tag, t.name, t.attrs);
      return;
    case Tag::td:
    case Tag::th:
    case Tag::tr:
      clear_to({Tag::table, Tag::html});
      // For <table><td>, this pushes a tbody, the second round pushes a tr in in_table_body_start,
      // and the third inserts the td in in_row_start.
      push(Tag::tbody, "tbody", {});
      return start_tag(t);
    case Tag::style:
    case Tag::script:
      return text_element(t);
    default:
      throw Unsure{};  // moved out of the table
  }
}

void TreeRules::in_table_body_start(const Token& t) {
  switch (t.tag) {
    case Tag::tr:
      clear_to({Tag::tbody, Tag::thead, Tag::tfoot, Tag::html});
      push(t.tag, t.name, t.attrs);
      return;
    case Tag::th:
    case Tag::td:
      clear_to({Tag::tbody, Tag::thead, Tag::tfoot, Tag::html});
      push(Tag::tr, "tr", {});
      return start_tag(t);
    case Tag::caption:
    case Tag::col:
    case Tag::colgroup:
    case Tag::tbody:
    case Tag::tfoot:
    case Tag::thead:
      // These tags end the open section. With no section in table scope there is nothing to end,
      // and the tag is ignored.
      if (!in_table_scope(Tag::tbody) && !in_table_scope(Tag::thead) && !in_table_scope(Tag::tfoot))
        return;
      clear_to({Tag::tbody, Tag::thead, Tag::tfoot, Tag::html});
      // clear_to leaves the section itself on top; it must go before the retry, or the token would
      // come straight back here.
      pop();
      return start_tag(t);
    default:
      return in_table_start(t);
  }
}

void TreeRules::in_row_start(const Token& t) {
  switch (t.tag) {
    case Tag::th:
    case Tag::td:
      clear_to({Tag::tr, Tag::html});
      push(t.tag, t.name, t.attrs);
      insert_marker();
      return;
    case Tag::caption:
    case Tag::col:
    case Tag::colgroup:
    case Tag::tbody:
    case Tag::tfoot:
    case Tag::thead:
    case Tag::tr:
      if (!in_table_scope(Tag::tr))
        return;
      // A tr inside a row ends that row first and is then inserted by the table body rules, so
      // rows become siblings.
      clear_to({Tag::tr, Tag::html});
      pop();
      return start_tag(t);
    default:
      return in_table_start(t);
  }
}

void TreeRules::in_cell_start(const Token& t) {
  if (has(t.tag, TABLE_PART)) {
    if (!in_table_scope(Tag::td) && !in_table_scope(Tag::th))
      return;  // ignored
    // With the cell gone, the token is judged by the rules of the row: a td opens the next cell, a
    // tr ends the row.
    close_cell();
    return start_tag(t);
  }
  in_body_start(t);
}

void TreeRules::in_caption_start(const Token& t) {
  if (has(t.tag, TABLE_PART))
    throw Unsure{};
  in_body_start(t);
}

void TreeRules::in_column_group_start(const Token& t) {
  if (t.tag == Tag::col)
    return void_element(t.tag, t.name, t.attrs);
  // Something other than the colgroup is on top, so popping would take off the wrong element.
  if (current() != Tag::colgroup)
    throw Unsure{};
  pop();
  start_tag(t);
}

// Ends a cell on behalf of another tag, which does not say whether a td or a th is open, so it
// pops through whichever comes first. The marker is cleared last, which drops the formatting
// entries made inside the cell.
void TreeRules::close_cell() {
  generate_implied_end_tags();
  while (!open_.empty()) {
    const Tag c = current();
    pop();
    if (c == Tag::td || c == Tag::th)
      break;
  }
  clear_formatting_to_marker();
}

void TreeRules::in_table_end(const Token& t) {
  const Tag tag = t.tag;
  // Read once for each call. The recursive calls below read it again after a pop, and so see the
  // next mode outwards.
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
      // A section end tag must match the open section: </tbody> inside a thead is ignored, and the
      // row stays open.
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
      // Unwinds one level per call: from a row, the first call pops the tr, the second the
      // section, and the third the table itself.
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

void TreeRules::in_cell_end(const Token& t) {
  const Tag tag = t.tag;
  switch (tag) {
    case Tag::td:
    case Tag::th:
      // </th> inside a td finds no th in this table and is ignored, so the td stays open.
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
      // Tested before the cell is closed, so an end tag without its element, such as </tfoot>
      // inside a tbody, leaves the cell open.
      if (!in_table_scope(tag))
        return;
      close_cell();
      return end_tag(t);
    default:
      return in_body_end(t);
  }
}

void TreeRules::in_caption_end(const Token& t) {
  switch (t.tag) {
    case Tag::caption:
      if (!in_table_scope(Tag::caption))
        return;
      generate_implied_end_tags();
      // Also pops whatever is still open inside the caption.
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
}

void TreeRules::in_column_group_end(const Token& t) {
  if (t.tag == Tag::colgroup) {
    if (current() == Tag::colgroup)
      pop();
    return;
  }
  if (t.tag == Tag::col)
    return;
  if (current() != Tag::colgroup)
    throw Unsure{};
  // Any other end tag closes the group first and is then retried, so </table> after a col ends
  // both the colgroup and the table.
  pop();
  end_tag(t);
}

}  // namespace quorvane::html::stream
