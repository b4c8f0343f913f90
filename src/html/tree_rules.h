#pragma once

#include "html/compiled_selector.h"
#include "html/stream.h"
#include "html/tags.h"
#include "html/tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::html::stream {

// The parser's tree construction for the markup the streaming pass knows (the insertion modes
// with their implied end tags, scopes and list of active formatting elements), keeping only the
// open elements and, of the closed ones, those the watches keep, with their texts. Markup whose
// tree the parser would build otherwise makes it throw Unsure.
//
// tree_rules.cpp holds the tokens' way in, the open elements and the phases before the body;
// tree_rules_body.cpp the "in body" mode; tree_rules_table.cpp the table modes.
class TreeRules {
 public:
  // `legacy`: the character set of `text` when it is not UTF-8 ("CP949"), else empty.
  TreeRules(std::string_view text, std::span<const Watch> watches, std::string legacy);

  // Reads the page to its end: the kept elements in document order. Throws Unsure.
  std::vector<StreamPage::Kept> run();

 private:
  enum class Phase : std::uint8_t { initial, in_head, after_head, body };
  enum class Quirks : std::uint8_t { yes, no, unknown };
  enum class Mode : std::uint8_t {
    head,
    body,
    table,
    table_body,
    row,
    cell,
    caption,
    column_group
  };

  struct Frame {
    Tag tag;
    Mode mode;
    std::string_view name;
    std::uint32_t serial;
    std::int32_t kept;     // index of its Kept, or -1
    std::uint64_t reach;   // as Match::reach
    std::uint32_t inside;  // watches kept for this element or one above it
  };
  struct FormattingEntry {
    std::uint32_t serial;  // 0: a marker
    Tag tag;
  };

  Mode mode() const { return open_.empty() ? Mode::head : open_.back().mode; }
  Tag current() const { return open_.empty() ? Tag::other : open_.back().tag; }
  void event() { ++events_; }

  // ---- tree_rules.cpp ----

  void doctype(std::string_view inside);
  void comment();
  void characters(std::string_view raw, bool refs);
  void append_text(std::string_view raw, bool refs);
  void start_tag(const Token& t);
  void end_tag(const Token& t);
  bool before_body_start(const Token& t);
  void before_body_end(const Token& t);
  void head_content(const Token& t);
  void implied_html();
  void implied_head();
  void implied_body();
  void push(Tag tag, std::string_view name, const Attributes& a);
  void pop(bool ends_text = true);
  void pop_until(Tag tag);
  void pop_until_heading();
  bool in_scope(Tag tag, std::initializer_list<Tag> extra = {}) const;
  bool heading_in_scope() const;
  bool in_table_scope(Tag tag) const;
  bool in_scope_at(std::size_t at) const;
  void generate_implied_end_tags(Tag except = Tag::count);
  void close_p_in_button_scope();
  void reconstruct();
  void clear_formatting_to_marker();
  void insert_marker() { formatting_.push_back({0, Tag::other}); }
  void void_element(Tag tag, std::string_view name, const Attributes& a);
  void text_element(const Token& t);
  void finish();

  // ---- tree_rules_body.cpp ----

  void in_body_start(const Token& t);
  void in_body_end(const Token& t);
  void any_other_end_tag(const Token& t);
  void adoption(const Token& t);

  // ---- tree_rules_table.cpp ----

  void clear_to(std::initializer_list<Tag> stops);
  void close_cell();
  void in_table_start(const Token& t);
  void in_table_body_start(const Token& t);
  void in_row_start(const Token& t);
  void in_cell_start(const Token& t);
  void in_caption_start(const Token& t);
  void in_column_group_start(const Token& t);
  void in_table_end(const Token& t);
  void in_cell_end(const Token& t);
  void in_caption_end(const Token& t);
  void in_column_group_end(const Token& t);

  Tokenizer tokens_;
  CompiledSelectors selectors_;
  std::vector<StreamPage::Kept> kept_;
  std::vector<Frame> open_;
  std::vector<std::uint8_t> open_flags_;  // by serial: the element is open
  std::vector<FormattingEntry> formatting_;
  std::vector<std::int32_t> capturing_;    // the kept elements whose text is gathered
  std::vector<std::uint64_t> last_event_;  // per kept element: the event of its last text
  std::string scratch_;
  std::string legacy_;  // the character set of the page when it is not UTF-8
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

}  // namespace quorvane::html::stream
