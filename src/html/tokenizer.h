#pragma once

#include "html/tags.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::html::stream {

// Thrown inside the streaming pass when it meets markup it does not follow; the pass then
// declines the page.
struct Unsure {};

// The attributes of a start tag that selectors look at.
struct Attributes {
  std::string_view id, cls;  // the first of each name; decoded
  bool has_id = false, has_class = false;
  bool any = false;             // the tag has attributes at all
  std::string id_buf, cls_buf;  // hold values that had to be decoded
};

struct Token {
  enum class Kind : std::uint8_t {
    text,       // `text`: the characters as written, character references not decoded
    start_tag,  // `name` as written, `tag`, `attrs`
    end_tag,    // `name` as written, `tag`
    comment,
    doctype,  // `text`: what stands between "<!DOCTYPE" and '>', without blanks at either end
    dropped,  // markup that makes no token ("</>"), though it ends the text before it
    end,      // the end of the page
  };
  Kind kind = Kind::end;
  std::string_view text;
  std::string_view name;
  Tag tag = Tag::other;
  Attributes attrs;
};

// The text of a raw-text or RCDATA element.
struct RawText {
  std::string_view text;  // as written
  bool closed = false;    // false when the element runs to the end of the page
};

// Splits a page into tokens as the tree side asks for them. The text of the elements whose
// content is not markup (<script>, <style>, <title>, ...) is not tokenized on its own: right
// after such a start tag the tree side asks for it with raw_text().
class Tokenizer {
 public:
  // `undecoded`: the page is in a legacy character set, read as bytes; a tag name with a
  // non-ASCII byte is then not followed. Throws Unsure for a page with NUL characters.
  Tokenizer(std::string_view text, bool undecoded);

  // The next token, valid until the next call; a tag cut off by the end of the page is dropped.
  // Throws Unsure for markup not followed.
  const Token& next();

  // Right after the start tag of `tag` (script, style, title, textarea, xmp, iframe, noembed or
  // noframes): the element's text, and its end tag is read. Throws Unsure for another tag and
  // for script text that is not followed.
  RawText raw_text(Tag tag);

 private:
  std::size_t find_markup(std::size_t from) const;
  bool starts_markup(std::size_t lt) const;
  bool markup_at(std::size_t lt);
  void comment(std::size_t from);
  void bogus_comment(std::size_t from);
  void doctype(std::size_t from);
  bool tag(std::size_t from, bool end);
  std::size_t attributes(std::size_t i, Attributes* out);
  void attribute(Attributes& a, std::string_view name, std::string_view value);
  std::string_view attribute_value(std::string_view raw, std::string& buf);
  std::size_t raw_text_end(std::size_t from, std::string_view lower_name) const;
  bool closes_raw_text(std::size_t k, std::string_view lower_name) const;
  std::size_t script_end(std::size_t from) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  bool at_markup_ = false;  // pos_ is known to start markup, found with the text before it
  bool undecoded_;
  Token token_;
};

}  // namespace quorvane::html::stream
