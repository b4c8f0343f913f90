#pragma once

#include <cstddef>
#include <string_view>

// The HTML tokenizer's states that hide markup, followed exactly and in one forward pass:
// comments, doctypes and bogus comments, CDATA, tags with quoted attribute values, raw text
// and script text.

namespace quorvane::html::markup {

inline bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

inline char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (lower(a[k]) != lower(b[k]))
      return false;
  }
  return true;
}

struct Tag {
  std::string_view name;
  bool self_closing = false;
};

// A position in a page's text, moved forward token by token. `done` is set where the rest of
// the text can hold no more markup (an unfinished comment, tag or raw text runs to the end).
struct MarkupCursor {
  std::string_view text;
  std::size_t pos = 0;
  bool done = false;
  // The most attributes one tag read so far had, start and end tags alike (the parser's check
  // for repeated names makes a tag cost the square of its attributes).
  std::size_t most_attributes = 0;

  // Moves past the next `c` at or after `from`.
  void skip_past(char c, std::size_t from);
  // At "<!" (at `lt`): a comment, CDATA where `cdata` (in foreign content), or a doctype or
  // bogus comment up to '>'.
  void markup_declaration(std::size_t lt, bool cdata);
  // Reads a tag from its name (at pos) to its '>'; false at the end of the text, where the
  // parser drops an unfinished tag.
  bool read_tag(Tag& t);
  bool read_attributes(Tag& t);
  bool read_attributes(Tag& t, std::size_t& count);
  // Whether an end tag of `name` starts at `p` ("</name" followed by a space, '/' or '>').
  bool end_tag_at(std::size_t p, std::string_view name) const;
  // Consumes the end tag of a raw-text element that starts at `p`.
  void consume_end_tag(std::size_t p, std::string_view name);
  // RAWTEXT and RCDATA: the text ends at the first end tag of the element's name.
  void skip_raw_text(std::string_view name);
  // Script text: ends at "</script", except inside "<!--" ... "-->" after a "<script" there.
  void skip_script();
};

// The most attributes any tag of `text` can have, however the text is tokenized: every '<'
// followed by a letter (or "</" and a letter) is taken for the start of a tag, and the
// tokenizer's attribute states are followed from each of them at once, in one pass. Never less
// than the parser counts; more where markup that is not a tag (text, comments, raw text) looks
// like one.
std::size_t attributes_bound(std::string_view text);

}  // namespace quorvane::html::markup
