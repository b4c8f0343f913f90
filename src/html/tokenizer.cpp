#include "html/tokenizer.h"

#include "html/ascii.h"
#include "html/char_refs.h"

#include <algorithm>

namespace quorvane::html::stream {

using ascii::is_blank;

Tokenizer::Tokenizer(std::string_view text, bool undecoded) : text_(text), undecoded_(undecoded) {
  if (text_.find('\0') != std::string_view::npos)
    throw Unsure{};
}

// The path of a tag (markup_at, tag, attributes) is inlined here: a call for each of them costs
// several percent of the whole pass.
const Token& Tokenizer::next() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    if (!at_markup_) {
      const std::size_t markup = find_markup(pos_);
      if (markup > pos_) {
        token_.kind = Token::Kind::text;
        token_.text = text_.substr(pos_, markup - pos_);
        pos_ = markup;
        at_markup_ = true;
        return token_;
      }
    }
    at_markup_ = false;
    if (markup_at(pos_))
      return token_;
  }
  token_.kind = Token::Kind::end;
  return token_;
}

// Text runs until a '<' that starts markup.
inline std::size_t Tokenizer::find_markup(std::size_t from) const {
  std::size_t markup = text_.find('<', from);
  while (markup != std::string_view::npos && !starts_markup(markup))
    markup = text_.find('<', markup + 1);
  return markup == std::string_view::npos ? text_.size() : markup;
}

inline bool Tokenizer::starts_markup(std::size_t lt) const {
  const std::size_t n = text_.size();
  if (lt + 1 >= n)
    return false;
  const char c = text_[lt + 1];
  return c == '!' || c == '?' || ascii::is_alpha(c) || (c == '/' && lt + 2 < n);
}

// Reads the markup starting with the '<' at `lt` (starts_markup) into token_ and moves pos_ to
// where the text goes on; false when it makes no token.
[[gnu::always_inline]] inline bool Tokenizer::markup_at(std::size_t lt) {
  const char c = text_[lt + 1];
  if (c == '!') {
    if (text_.compare(lt + 2, 2, "--") == 0)
      comment(lt + 4);
    else if (text_.size() >= lt + 9 && ascii::equals_lower(text_.substr(lt + 2, 7), "doctype"))
      doctype(lt + 9);
    else
      bogus_comment(lt + 2);
    return true;
  }
  if (c == '?') {
    bogus_comment(lt + 1);
    return true;
  }
  if (c == '/') {
    if (text_[lt + 2] == '>') {
      token_.kind = Token::Kind::dropped;
      pos_ = lt + 3;
      return true;
    }
    if (!ascii::is_alpha(text_[lt + 2])) {
      bogus_comment(lt + 2);
      return true;
    }
    return tag(lt + 2, true);
  }
  return tag(lt + 1, false);
}

void Tokenizer::comment(std::size_t from) {
  const std::size_t n = text_.size();
  std::size_t after = n;
  if (text_.compare(from, 1, ">") == 0) {
    after = from + 1;
  } else if (text_.compare(from, 2, "->") == 0) {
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
        after = m + 1;
        break;
      }
      if (m + 1 < n && text_[m] == '!' && text_[m + 1] == '>') {
        after = m + 2;
        break;
      }
      k = m;
    }
  }
  token_.kind = Token::Kind::comment;
  pos_ = after;
}

void Tokenizer::bogus_comment(std::size_t from) {
  const std::size_t gt = text_.find('>', from);
  token_.kind = Token::Kind::comment;
  pos_ = gt == std::string_view::npos ? text_.size() : gt + 1;
}

void Tokenizer::doctype(std::size_t from) {
  const std::size_t gt = text_.find('>', from);
  const std::size_t end = gt == std::string_view::npos ? text_.size() : gt;
  std::size_t a = from;
  while (a < end && is_blank(text_[a]))
    ++a;
  std::size_t b = end;
  while (b > a && is_blank(text_[b - 1]))
    --b;
  token_.kind = Token::Kind::doctype;
  token_.text = text_.substr(a, b - a);
  pos_ = gt == std::string_view::npos ? text_.size() : gt + 1;
}

// Reads a tag whose name starts at `from`; false when the page ends inside it.
[[gnu::always_inline]] inline bool Tokenizer::tag(std::size_t from, bool end) {
  const std::size_t n = text_.size();
  std::size_t i = from;
  while (i < n && !is_blank(text_[i]) && text_[i] != '/' && text_[i] != '>')
    ++i;
  Token& t = token_;
  t.kind = end ? Token::Kind::end_tag : Token::Kind::start_tag;
  t.name = text_.substr(from, i - from);
  if (undecoded_ &&
      std::any_of(t.name.begin(), t.name.end(), [](char c) { return (c & 0x80) != 0; }))
    throw Unsure{};  // compared byte for byte, undecoded
  t.tag = tag_of(t.name);
  t.attrs.id = t.attrs.cls = {};
  t.attrs.has_id = t.attrs.has_class = t.attrs.any = false;
  const std::size_t after = attributes(i, end ? nullptr : &t.attrs);
  if (after == std::string_view::npos) {
    pos_ = n;
    return false;
  }
  pos_ = after;
  return true;
}

// Reads the attributes from `i` to the tag's '>' (into `out` when given) and returns where the
// text goes on after it; npos when the page ends inside the tag.
[[gnu::always_inline]] inline std::size_t Tokenizer::attributes(std::size_t i, Attributes* out) {
  const std::size_t n = text_.size();
  while (true) {
    while (i < n && (is_blank(text_[i]) || text_[i] == '/'))
      ++i;
    if (i >= n)
      return std::string_view::npos;
    if (text_[i] == '>')
      return i + 1;
    const std::size_t name_start = i;
    ++i;  // the first character belongs to the name, even '='
    while (i < n && !is_blank(text_[i]) && text_[i] != '/' && text_[i] != '>' && text_[i] != '=')
      ++i;
    const std::string_view name = text_.substr(name_start, i - name_start);
    while (i < n && is_blank(text_[i]))
      ++i;
    std::string_view value;
    if (i < n && text_[i] == '=') {
      ++i;
      while (i < n && is_blank(text_[i]))
        ++i;
      if (i >= n)
        return std::string_view::npos;
      if (text_[i] == '"' || text_[i] == '\'') {
        const std::size_t close = text_.find(text_[i], i + 1);
        if (close == std::string_view::npos)
          return std::string_view::npos;
        value = text_.substr(i + 1, close - i - 1);
        i = close + 1;
      } else if (text_[i] != '>') {
        const std::size_t start = i;
        while (i < n && !is_blank(text_[i]) && text_[i] != '>')
          ++i;
        value = text_.substr(start, i - start);
      }
    }
    if (out != nullptr) {
      out->any = true;
      attribute(*out, name, value);
    }
  }
}

inline void Tokenizer::attribute(Attributes& a, std::string_view name, std::string_view value) {
  // The first of several attributes of one name counts.
  if (ascii::equals_lower(name, "id")) {
    if (a.has_id)
      return;
    a.has_id = true;
    a.id = attribute_value(value, a.id_buf);
  } else if (ascii::equals_lower(name, "class")) {
    if (a.has_class)
      return;
    a.has_class = true;
    a.cls = attribute_value(value, a.cls_buf);
  }
}

inline std::string_view Tokenizer::attribute_value(std::string_view raw, std::string& buf) {
  if (raw.find_first_of("&\r") == std::string_view::npos) {
    for (char c : raw) {
      if (static_cast<unsigned char>(c) < 0x20 && !is_blank(c))
        throw Unsure{};
    }
    return raw;
  }
  buf.clear();
  if (!decode_text(raw, true, buf))
    throw Unsure{};
  return buf;
}

RawText Tokenizer::raw_text(Tag tag) {
  std::size_t end = 0;
  switch (tag) {
    case Tag::script:
      end = script_end(pos_);
      break;
    case Tag::style:
      end = raw_text_end(pos_, "style");
      break;
    case Tag::title:
      end = raw_text_end(pos_, "title");
      break;
    case Tag::textarea:
      end = raw_text_end(pos_, "textarea");
      break;
    case Tag::xmp:
      end = raw_text_end(pos_, "xmp");
      break;
    case Tag::iframe:
      end = raw_text_end(pos_, "iframe");
      break;
    case Tag::noembed:
      end = raw_text_end(pos_, "noembed");
      break;
    case Tag::noframes:
      end = raw_text_end(pos_, "noframes");
      break;
    default:
      throw Unsure{};
  }
  const std::size_t n = text_.size();
  RawText out{text_.substr(pos_, end - pos_)};
  if (end >= n) {
    pos_ = n;
    return out;
  }
  // The end tag: skip its attributes to its '>'.
  std::size_t i = end + 2;
  while (i < n && !is_blank(text_[i]) && text_[i] != '/' && text_[i] != '>')
    ++i;
  const std::size_t close = attributes(i, nullptr);
  pos_ = close == std::string_view::npos ? n : close;
  out.closed = true;
  return out;
}

// Text of a raw-text or RCDATA element: up to "</name" followed by a delimiter. Returns where
// the end tag starts (or the end of the page).
std::size_t Tokenizer::raw_text_end(std::size_t from, std::string_view lower_name) const {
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
bool Tokenizer::closes_raw_text(std::size_t k, std::string_view lower_name) const {
  const std::size_t e = k + 2 + lower_name.size();
  if (e >= text_.size() || text_[k] != '<' || text_[k + 1] != '/')
    return false;
  if (!ascii::equals_lower(text_.substr(k + 2, lower_name.size()), lower_name))
    return false;
  const char d = text_[e];
  return is_blank(d) || d == '/' || d == '>';
}

// A script's text: its end, following the escapes "<!--" opens.
std::size_t Tokenizer::script_end(std::size_t from) const {
  const std::size_t n = text_.size();
  std::size_t k = from;
  bool escaped = false;
  // The next "-->" from where the escaped text was last searched: kept, so that a page of '<'
  // without one is searched once, not once per '<'.
  std::size_t dashes = 0;
  bool dashes_known = false;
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
    const std::size_t from_dashes = k >= 2 ? k - 2 : k;
    if (!dashes_known || (dashes != std::string_view::npos && dashes < from_dashes)) {
      dashes = text_.find("-->", from_dashes);
      dashes_known = true;
    }
    if (dashes != std::string_view::npos && (lt == std::string_view::npos || dashes < lt)) {
      escaped = false;
      k = dashes + 3;
      continue;
    }
    if (lt == std::string_view::npos)
      return n;
    if (closes_raw_text(lt, "script"))
      return lt;
    if (lt + 7 < n && ascii::equals_lower(text_.substr(lt + 1, 6), "script")) {
      const char d = text_[lt + 7];
      if (is_blank(d) || d == '/' || d == '>')
        throw Unsure{};  // double-escaped script text
    }
    k = lt + 1;
  }
  return n;
}

}  // namespace quorvane::html::stream
