#include "html/markup_tokens.h"

#include <algorithm>
#include <array>

namespace quorvane::html::markup {

void MarkupCursor::skip_past(char c, std::size_t from) {
  const std::size_t e = text.find(c, from);
  if (e == std::string_view::npos)
    done = true;
  else
    pos = e + 1;
}

void MarkupCursor::markup_declaration(std::size_t lt, bool cdata) {
  const std::size_t n = text.size();
  if (text.compare(lt, 4, "<!--") == 0) {
    // Ends at the first "-->" or "--!>"; "<!-->" and "<!--->" are whole comments.
    std::size_t p = lt + 4;
    if (p < n && text[p] == '>') {
      pos = p + 1;
      return;
    }
    if (p + 1 < n && text[p] == '-' && text[p + 1] == '>') {
      pos = p + 2;
      return;
    }
    for (;;) {
      const std::size_t d = text.find("--", p);
      if (d == std::string_view::npos) {
        done = true;
        return;
      }
      if (d + 2 < n && text[d + 2] == '>') {
        pos = d + 3;
        return;
      }
      if (d + 3 < n && text[d + 2] == '!' && text[d + 3] == '>') {
        pos = d + 4;
        return;
      }
      p = d + 1;
    }
  }
  if (cdata && text.compare(lt, 9, "<![CDATA[") == 0) {
    const std::size_t e = text.find("]]>", lt + 9);
    if (e == std::string_view::npos)
      done = true;
    else
      pos = e + 3;
    return;
  }
  skip_past('>', lt + 2);  // a doctype or a bogus comment
}

// Reads a tag from its name (at pos) to its '>'; false at the end of the text, where the
// parser drops an unfinished tag.
bool MarkupCursor::read_tag(Tag& t) {
  const std::size_t start = pos;
  const std::size_t n = text.size();
  while (pos < n && !is_space(text[pos]) && text[pos] != '/' && text[pos] != '>')
    ++pos;
  t.name = text.substr(start, pos - start);
  return read_attributes(t);
}

bool MarkupCursor::read_attributes(Tag& t) {
  std::size_t count = 0;
  const bool finished = read_attributes(t, count);
  most_attributes = std::max(most_attributes, count);
  return finished;
}

bool MarkupCursor::read_attributes(Tag& t, std::size_t& count) {
  const std::size_t n = text.size();
  for (;;) {
    while (pos < n && (is_space(text[pos]) || text[pos] == '/')) {
      if (text[pos] == '/' && pos + 1 < n && text[pos + 1] == '>') {
        t.self_closing = true;
        pos += 2;
        return true;
      }
      ++pos;
    }
    if (pos >= n)
      return false;
    if (text[pos] == '>') {
      ++pos;
      return true;
    }
    ++pos;  // the first character of a name may be anything, '=' too
    ++count;
    while (pos < n && !is_space(text[pos]) && text[pos] != '/' && text[pos] != '>' &&
           text[pos] != '=') {
      ++pos;
    }
    while (pos < n && is_space(text[pos]))
      ++pos;
    if (pos >= n)
      return false;
    if (text[pos] != '=')
      continue;
    ++pos;
    while (pos < n && is_space(text[pos]))
      ++pos;
    if (pos >= n)
      return false;
    const char q = text[pos];
    if (q == '"' || q == '\'') {
      const std::size_t e = text.find(q, pos + 1);
      if (e == std::string_view::npos)
        return false;
      pos = e + 1;
    } else if (q == '>') {
      ++pos;
      return true;
    } else {
      while (pos < n && !is_space(text[pos]) && text[pos] != '>')
        ++pos;
    }
  }
}

// Whether an end tag of `name` starts at `p` ("</name" followed by a space, '/' or '>').
bool MarkupCursor::end_tag_at(std::size_t p, std::string_view name) const {
  const std::size_t q = p + 2 + name.size();
  return q < text.size() && text.compare(p, 2, "</") == 0 &&
         same_name(text.substr(p + 2, name.size()), name) &&
         (is_space(text[q]) || text[q] == '/' || text[q] == '>');
}

// Consumes the end tag of a raw-text element that starts at `p`.
void MarkupCursor::consume_end_tag(std::size_t p, std::string_view name) {
  pos = p + 2 + name.size();
  Tag t;
  if (!read_attributes(t))
    done = true;
}

// RAWTEXT and RCDATA: the text ends at the first end tag of the element's name.
void MarkupCursor::skip_raw_text(std::string_view name) {
  for (;;) {
    const std::size_t p = text.find("</", pos);
    if (p == std::string_view::npos) {
      done = true;
      return;
    }
    if (end_tag_at(p, name)) {
      consume_end_tag(p, name);
      return;
    }
    pos = p + 2;
  }
}

// Script text: ends at "</script", except inside "<!--" ... "-->" after a "<script" there.
void MarkupCursor::skip_script() {
  enum class State {
    data,
    escaped,
    escaped_dash,
    escaped_dash_dash,
    double_escaped,
    double_dash,
    double_dash_dash
  };
  const std::size_t n = text.size();
  // After "<" or "</" in the escaped states: the letters that follow, up to a space, '/'
  // or '>', name "script"?
  auto names_script = [&](std::size_t p, bool& delimited) {
    std::size_t q = p;
    while (q < n && is_alpha(text[q]))
      ++q;
    delimited = q < n && (is_space(text[q]) || text[q] == '/' || text[q] == '>');
    pos = delimited ? q + 1 : q;
    return same_name(text.substr(p, q - p), "script");
  };
  State s = State::data;
  while (pos < n) {
    const char c = text[pos];
    switch (s) {
      case State::data: {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) {
          done = true;
          return;
        }
        if (end_tag_at(lt, "script")) {
          consume_end_tag(lt, "script");
          return;
        }
        if (text.compare(lt, 4, "<!--") == 0) {
          pos = lt + 4;
          s = State::escaped_dash_dash;
        } else {
          pos = lt + 1;
        }
        break;
      }
      case State::escaped:
      case State::escaped_dash:
      case State::escaped_dash_dash:
        if (c == '-') {
          s = s == State::escaped ? State::escaped_dash : State::escaped_dash_dash;
          ++pos;
        } else if (c == '>' && s == State::escaped_dash_dash) {
          s = State::data;
          ++pos;
        } else if (c == '<') {
          if (end_tag_at(pos, "script")) {
            consume_end_tag(pos, "script");
            return;
          }
          s = State::escaped;
          ++pos;
          if (pos < n && is_alpha(text[pos])) {
            bool delimited = false;
            if (names_script(pos, delimited) && delimited)
              s = State::double_escaped;
          }
        } else {
          s = State::escaped;
          ++pos;
        }
        break;
      case State::double_escaped:
      case State::double_dash:
      case State::double_dash_dash:
        if (c == '-') {
          s = s == State::double_escaped ? State::double_dash : State::double_dash_dash;
          ++pos;
        } else if (c == '>' && s == State::double_dash_dash) {
          s = State::data;
          ++pos;
        } else if (c == '<') {
          s = State::double_escaped;
          ++pos;
          if (pos < n && text[pos] == '/') {
            ++pos;
            bool delimited = false;
            if (names_script(pos, delimited) && delimited)
              s = State::escaped;
          }
        } else {
          s = State::double_escaped;
          ++pos;
        }
        break;
    }
  }
  done = true;
}

std::size_t attributes_bound(std::string_view text) {
  // The tokenizer's states inside a tag. A tag that might start anywhere is followed in every
  // state it could be in; each state keeps the largest count of the tags that are in it.
  enum State : std::uint8_t {
    name,           // the tag's name
    before_attr,    // before an attribute's name
    attr,           // an attribute's name
    after_attr,     // after it, before a '=' or the next name
    before_value,   // after the '='
    double_quoted,  // inside "..."
    single_quoted,  // inside '...'
    unquoted,       // an unquoted value
    after_quoted,   // right after a closing quote
    self_closing,   // after a '/'
    states
  };
  constexpr long NONE = -1;
  std::array<long, states> in{};
  in.fill(NONE);
  long most = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    std::array<long, states> out{};
    out.fill(NONE);
    auto go = [&](State to, long count) {
      out[to] = std::max(out[to], count);
      most = std::max(most, count);
    };
    const bool blank = is_space(c);
    for (int s = 0; s < states; ++s) {
      const long k = in[s];
      if (k == NONE)
        continue;
      switch (static_cast<State>(s)) {
        case name:
          if (blank)
            go(before_attr, k);
          else if (c == '/')
            go(self_closing, k);
          else if (c != '>')
            go(name, k);
          break;
        case self_closing:
        case after_quoted:
        case before_attr:
          if (blank)
            go(before_attr, k);
          else if (c == '/')
            go(self_closing, k);
          else if (c != '>')
            go(attr, k + 1);
          break;
        case attr:
        case after_attr:
          if (blank)
            go(after_attr, k);
          else if (c == '/')
            go(self_closing, k);
          else if (c == '=')
            go(before_value, k);
          else if (c != '>')
            go(attr, s == attr ? k : k + 1);
          break;
        case before_value:
          if (blank)
            go(before_value, k);
          else if (c == '"')
            go(double_quoted, k);
          else if (c == '\'')
            go(single_quoted, k);
          else if (c != '>')
            go(unquoted, k);
          break;
        case double_quoted:
          go(c == '"' ? after_quoted : double_quoted, k);
          break;
        case single_quoted:
          go(c == '\'' ? after_quoted : single_quoted, k);
          break;
        case unquoted:
          if (blank)
            go(before_attr, k);
          else if (c != '>')
            go(unquoted, k);
          break;
        case states:
          break;
      }
    }
    // A tag may start here: "<" and a letter, or "</" and a letter (whose '/' the name state
    // takes for a self-closing slash, which only counts one more).
    if (c == '<' && i + 1 < n &&
        (is_alpha(text[i + 1]) || (text[i + 1] == '/' && i + 2 < n && is_alpha(text[i + 2])))) {
      out[name] = std::max(out[name], 0L);
    }
    in = out;
  }
  return static_cast<std::size_t>(most);
}

}  // namespace quorvane::html::markup
