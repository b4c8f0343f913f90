/*
 * Maps an element name to its Tag and a Tag to a set of trait bits. The traits are computed at
 * compile time into an array indexed by tag number; names are found through a small hash table
 * built on the first call of tag_of. A new element therefore needs an enum value, an entry in
 * TAG_NAMES and a place in each trait group that applies to it. A name that is not listed becomes
 * Tag::other, which has no traits.
 */
#include "html/tags.h"

#include "html/ascii.h"

#include <initializer_list>
#include <iterator>

namespace quorvane::html::stream {

namespace {

struct TagName {
  // Must be lower case: lookups are lowered first and then compared byte for byte.
  std::string_view name;
  Tag tag;
};

// Sorted by name.
constexpr TagName TAG_NAMES[] = {
    {"a", Tag::a},
    {"address", Tag::address},
    {"applet", Tag::applet},
    {"area", Tag::area},
    {"article", Tag::article},
    {"aside", Tag::aside},
    {"b", Tag::b},
    {"base", Tag::base},
    {"basefont", Tag::basefont},
    {"bgsound", Tag::bgsound},
    {"big", Tag::big},
    {"blockquote", Tag::blockquote},
    {"body", Tag::body},
    {"br", Tag::br},
    {"button", Tag::button},
    {"caption", Tag::caption},
    {"center", Tag::center},
    {"code", Tag::code},
    {"col", Tag::col},
    {"colgroup", Tag::colgroup},
    {"dd", Tag::dd},
    {"details", Tag::details},
    {"dialog", Tag::dialog},
    {"dir", Tag::dir},
    {"div", Tag::div},
    {"dl", Tag::dl},
    {"dt", Tag::dt},
    {"em", Tag::em},
    {"embed", Tag::embed},
    {"fieldset", Tag::fieldset},
    {"figcaption", Tag::figcaption},
    {"figure", Tag::figure},
    {"font", Tag::font},
    {"footer", Tag::footer},
    {"form", Tag::form},
    {"frame", Tag::frame},
    {"frameset", Tag::frameset},
    {"h1", Tag::h1},
    {"h2", Tag::h2},
    {"h3", Tag::h3},
    {"h4", Tag::h4},
    {"h5", Tag::h5},
    {"h6", Tag::h6},
    {"head", Tag::head},
    {"header", Tag::header},
    {"hgroup", Tag::hgroup},
    {"hr", Tag::hr},
    {"html", Tag::html},
    {"i", Tag::i},
    {"iframe", Tag::iframe},
    {"image", Tag::image},
    {"img", Tag::img},
    {"input", Tag::input},
    {"isindex", Tag::isindex},
    {"keygen", Tag::keygen},
    {"li", Tag::li},
    {"link", Tag::link},
    {"listing", Tag::listing},
    {"main", Tag::main},
    {"marquee", Tag::marquee},
    {"math", Tag::math},
    {"menu", Tag::menu},
    {"menuitem", Tag::menuitem},
    {"meta", Tag::meta},
    {"nav", Tag::nav},
    {"nobr", Tag::nobr},
    {"noembed", Tag::noembed},
    {"noframes", Tag::noframes},
    {"noscript", Tag::noscript},
    {"object", Tag::object},
    {"ol", Tag::ol},
    {"optgroup", Tag::optgroup},
    {"option", Tag::option},
    {"p", Tag::p},
    {"param", Tag::param},
    {"plaintext", Tag::plaintext},
    {"pre", Tag::pre},
    {"rb", Tag::rb},
    {"rp", Tag::rp},
    {"rt", Tag::rt},
    {"rtc", Tag::rtc},
    {"s", Tag::s},
    {"script", Tag::script},
    {"search", Tag::search},
    {"section", Tag::section},
    {"select", Tag::select},
    {"small", Tag::small},
    {"source", Tag::source},
    {"strike", Tag::strike},
    {"strong", Tag::strong},
    {"style", Tag::style},
    {"summary", Tag::summary},
    {"svg", Tag::svg},
    {"table", Tag::table},
    {"tbody", Tag::tbody},
    {"td", Tag::td},
    {"template", Tag::template_},
    {"textarea", Tag::textarea},
    {"tfoot", Tag::tfoot},
    {"th", Tag::th},
    {"thead", Tag::thead},
    {"title", Tag::title},
    {"tr", Tag::tr},
    {"track", Tag::track},
    {"tt", Tag::tt},
    {"u", Tag::u},
    {"ul", Tag::ul},
    {"wbr", Tag::wbr},
    {"xmp", Tag::xmp},
};

// Builds the trait array by adding one group of tags at a time. A tag may stand in several groups
// and collects the bits of each: Tag::td is in SPECIAL (1), SCOPE (2) and TABLE_PART (512), so its
// entry is 515.
constexpr std::array<std::uint32_t, static_cast<std::size_t>(Tag::count)> make_traits() {
  // Starts at zero, so a tag named in no group, such as Tag::other, answers false to every has()
  // query.
  std::array<std::uint32_t, static_cast<std::size_t>(Tag::count)> t{};
  auto set = [&t](std::uint32_t bits, std::initializer_list<Tag> tags) {
    // The bits are or-ed in; a plain assignment would lose those of the groups set before.
    for (Tag g : tags)
      t[static_cast<std::size_t>(g)] |= bits;
  };
  set(SPECIAL, {Tag::address,   Tag::applet,   Tag::area,    Tag::article,    Tag::aside,
                Tag::base,      Tag::basefont, Tag::bgsound, Tag::blockquote, Tag::body,
                Tag::br,        Tag::button,   Tag::caption, Tag::center,     Tag::col,
                Tag::colgroup,  Tag::dd,       Tag::details, Tag::dir,        Tag::div,
                Tag::dl,        Tag::dt,       Tag::embed,   Tag::fieldset,   Tag::figcaption,
                Tag::figure,    Tag::footer,   Tag::form,    Tag::frame,      Tag::frameset,
                Tag::h1,        Tag::h2,       Tag::h3,      Tag::h4,         Tag::h5,
                Tag::h6,        Tag::head,     Tag::header,  Tag::hgroup,     Tag::hr,
                Tag::html,      Tag::iframe,   Tag::img,     Tag::input,      Tag::isindex,
                Tag::li,        Tag::link,     Tag::listing, Tag::marquee,    Tag::menu,
                Tag::meta,      Tag::nav,      Tag::noembed, Tag::noframes,   Tag::noscript,
                Tag::object,    Tag::ol,       Tag::p,       Tag::param,      Tag::plaintext,
                Tag::pre,       Tag::script,   Tag::section, Tag::select,     Tag::source,
                Tag::style,     Tag::summary,  Tag::table,   Tag::tbody,      Tag::td,
                Tag::template_, Tag::textarea, Tag::tfoot,   Tag::th,         Tag::thead,
                Tag::title,     Tag::tr,       Tag::track,   Tag::ul,         Tag::wbr,
                Tag::xmp});
  set(SCOPE, {Tag::applet, Tag::caption, Tag::html, Tag::table, Tag::td, Tag::th, Tag::marquee,
              Tag::object, Tag::template_});
  set(VOID, {Tag::area, Tag::base, Tag::basefont, Tag::bgsound, Tag::br, Tag::col, Tag::embed,
             Tag::hr, Tag::img, Tag::input, Tag::keygen, Tag::link, Tag::meta, Tag::param,
             Tag::source, Tag::track, Tag::wbr});
  set(BLOCK, {Tag::address, Tag::article, Tag::aside, Tag::blockquote, Tag::center, Tag::dir,
              Tag::div, Tag::dl, Tag::fieldset, Tag::figcaption, Tag::figure, Tag::footer,
              Tag::header, Tag::hgroup, Tag::menu, Tag::nav, Tag::ol, Tag::section, Tag::ul});
  set(FORMATTING, {Tag::a, Tag::b, Tag::big, Tag::code, Tag::em, Tag::font, Tag::i, Tag::s,
                   Tag::small, Tag::strike, Tag::strong, Tag::tt, Tag::u});
  set(IMPLIED_END, {Tag::dd, Tag::dt, Tag::li, Tag::option, Tag::optgroup, Tag::p, Tag::rb, Tag::rp,
                    Tag::rt, Tag::rtc});
  // Parsers of different ages treat these differently, or the tree around them is not the
  // markup's (frames, foreign content, select boxes, templates, ruby, <image>, <nobr>, and the
  // elements that keep formatting elements apart: applet, marquee, object).
  set(UNSURE,
      {Tag::details, Tag::dialog,    Tag::frame,    Tag::frameset, Tag::image,     Tag::isindex,
       Tag::main,    Tag::math,      Tag::menuitem, Tag::nobr,     Tag::plaintext, Tag::rb,
       Tag::rp,      Tag::rt,        Tag::rtc,      Tag::search,   Tag::select,    Tag::summary,
       Tag::svg,     Tag::template_, Tag::keygen,   Tag::applet,   Tag::marquee,   Tag::object});
  set(HEADING, {Tag::h1, Tag::h2, Tag::h3, Tag::h4, Tag::h5, Tag::h6});
  set(HEAD_CONTENT, {Tag::base, Tag::basefont, Tag::bgsound, Tag::link, Tag::meta, Tag::title,
                     Tag::style, Tag::script, Tag::noframes});
  set(TABLE_PART, {Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::td, Tag::tfoot, Tag::th,
                   Tag::thead, Tag::tr});
  return t;
}

// TAG_NAMES by hash of the lower-case name, for tag_of.
class TagTable {
 public:
  // Fills the table by open addressing: a name whose slot is taken goes into the next free one,
  // wrapping from the last slot to the first. There are far fewer names than slots, so a free slot
  // is always found.
  TagTable() {
    // -1 marks an empty slot; 0 cannot, because it is the index of the first name.
    slots_.fill(-1);
    for (std::size_t k = 0; k < std::size(TAG_NAMES); ++k) {
      std::size_t h = hash(TAG_NAMES[k].name);
      // "source" and "strike" have the same length, first and last letter and so both hash to 380;
      // "strike" is inserted later and lands in a slot further on.
      while (slots_[h] >= 0)
        h = (h + 1) % slots_.size();
      slots_[h] = static_cast<std::int16_t>(k);
    }
  }

  // Follows the same probe sequence as the constructor. An empty slot proves the name absent,
  // since insertion would have used that slot and entries are never removed. The name must be in
  // lower case and not empty.
  Tag find(std::string_view lower_name) const {
    for (std::size_t h = hash(lower_name); slots_[h] >= 0; h = (h + 1) % slots_.size()) {
      const TagName& e = TAG_NAMES[static_cast<std::size_t>(slots_[h])];
      // The whole name has to be compared, because different names can share a hash and a probe
      // can pass entries that belong to other slots.
      if (e.name == lower_name)
        return e.tag;
    }
    return Tag::other;
  }

 private:
  // Looks at the length and the first and last byte only, so `s` must not be empty. For "tr" this
  // is 2 * 131 + 116 * 31 + 114 = 3972, and 3972 % 509 = 409.
  static std::size_t hash(std::string_view s) {
    // The casts keep bytes from 0x80 up positive where char is signed, so the hash is the same on
    // each platform.
    const auto first = static_cast<unsigned char>(s.front());
    const auto last = static_cast<unsigned char>(s.back());
    return (s.size() * 131 + first * 31 + last) % 509;
  }

  // The size must equal the modulus in hash(): a smaller array would be indexed past its end. An
  // entry is an index into TAG_NAMES, not a tag number.
  std::array<std::int16_t, 509> slots_;
};

}  // namespace

// constinit makes the build fail if this needed code at start-up, so has() can be used even while
// other static objects are being initialized.
constinit const std::array<std::uint32_t, static_cast<std::size_t>(Tag::count)> TAG_TRAITS =
    make_traits();

Tag tag_of(std::string_view name) {
  // Built once, on the first call; the language makes this initialization thread-safe.
  static const TagTable table;
  // Room for the longest listed names, "blockquote" and "figcaption", with 10 letters each. A
  // listed name of more than 12 letters would need a larger buffer, or it would be reported as
  // Tag::other.
  char buf[12];
  // Keeps the copy below within buf and gives hash() a first and last byte to read.
  if (name.empty() || name.size() > sizeof buf)
    return Tag::other;
  for (std::size_t k = 0; k < name.size(); ++k)
    buf[k] = ascii::lower(name[k]);
  // The view points into buf, which is enough because find() keeps no reference to it. "TR"
  // arrives here as "tr" and gives Tag::tr.
  return table.find(std::string_view(buf, name.size()));
}

}  // namespace quorvane::html::stream
