#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The elements the streaming pass knows by name, and what the tree construction does with each.
namespace quorvane::html::stream {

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

// The traits of each tag, by its number.
extern const std::array<std::uint32_t, static_cast<std::size_t>(Tag::count)> TAG_TRAITS;

inline bool has(Tag t, std::uint32_t traits) {
  return (TAG_TRAITS[static_cast<std::size_t>(t)] & traits) != 0;
}

// The tag of a name written in any case; Tag::other for a name the pass does not know.
Tag tag_of(std::string_view name);

}  // namespace quorvane::html::stream
