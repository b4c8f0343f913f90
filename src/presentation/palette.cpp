#include "presentation/palette.h"

#include <cmath>
#include <cstdio>

namespace quorvane {

namespace {

constexpr Rgb rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
          static_cast<std::uint8_t>(hex)};
}

// The window as it has always been painted: white, red "#c00000" and blue "#0040c0" moves,
// "black" at no move, gray titles "#888888", the name of a stale quote in Qt's "gray" (SVG
// #808080), the amber notice banner.
Palette light_palette() {
  Palette p;
  p.background = rgb(0xffffff);
  p.text = rgb(0x000000);
  p.rise = rgb(0xc00000);
  p.fall = rgb(0x0040c0);
  p.flat = rgb(0x000000);
  p.stale = rgb(0x808080);
  p.header_text = rgb(0x888888);
  p.separator = rgb(0xdddddd);
  p.footer_note = rgb(0x888888);
  p.banner_background = rgb(0xfff3cd);
  p.banner_text = rgb(0x856404);
  p.banner_glyph_hover = rgb(0xcc0000);
  p.level_line = rgb(0xc8c8c8);
  p.widget_text = true;
  return p;
}

// A near-black window; the moves in a lighter red and blue that keep 4.5:1 on it, the titles
// and the banner in the same muted tones as the rows.
Palette dark_palette() {
  Palette p;
  p.background = rgb(0x1e1f22);
  p.text = rgb(0xe6e6e6);
  p.rise = rgb(0xff6b6b);
  p.fall = rgb(0x6ea8ff);
  p.flat = rgb(0xe6e6e6);
  p.stale = rgb(0x8f8f8f);
  p.header_text = rgb(0xa0a0a0);
  p.separator = rgb(0x3a3b3f);
  p.footer_note = rgb(0xa0a0a0);
  p.banner_background = rgb(0x3a3218);
  p.banner_text = rgb(0xf0d78c);
  p.banner_glyph_hover = rgb(0xff8a80);
  p.level_line = rgb(0x55575c);
  return p;
}

// Grays only, for offices where a screen of red and blue draws looks from across the room: the
// arrows carry the direction, and a fall is a lighter gray than a rise so that the day's line still
// tells them apart.
Palette mono_palette() {
  Palette p;
  p.background = rgb(0xffffff);
  p.text = rgb(0x000000);
  p.rise = rgb(0x000000);
  p.fall = rgb(0x595959);
  p.flat = rgb(0x000000);
  p.stale = rgb(0x6e6e6e);
  p.header_text = rgb(0x666666);
  p.separator = rgb(0xdddddd);
  p.footer_note = rgb(0x666666);
  p.banner_background = rgb(0xeeeeee);
  p.banner_text = rgb(0x333333);
  p.banner_glyph_hover = rgb(0x000000);
  p.level_line = rgb(0xc8c8c8);
  p.arrows = true;
  return p;
}

double channel_luminance(std::uint8_t byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string Rgb::hex() const {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
  return buf;
}

const char* theme_key(Theme theme) {
  switch (theme) {
    case Theme::light:
      return "light";
    case Theme::dark:
      return "dark";
    case Theme::mono:
      return "mono";
    case Theme::system:
      return "system";
  }
  return "light";
}

std::optional<Theme> theme_from_key(std::string_view key) {
  for (Theme t : ALL_THEMES) {
    if (key == theme_key(t))
      return t;
  }
  return std::nullopt;
}

const char* theme_label(Theme theme) {
  switch (theme) {
    case Theme::light:
      return "밝게";
    case Theme::dark:
      return "어둡게";
    case Theme::mono:
      return "단색";
    case Theme::system:
      return "시스템 설정";
  }
  return "밝게";
}

Theme resolve_theme(Theme chosen, DesktopScheme desktop) {
  if (chosen != Theme::system)
    return chosen;
  return desktop == DesktopScheme::dark ? Theme::dark : Theme::light;
}

Direction direction_of(double signed_value) {
  return signed_value > 0 ? Direction::rise
                          : (signed_value < 0 ? Direction::fall : Direction::flat);
}

bool is_text_point_size(int points) {
  for (int p : TEXT_POINT_SIZES) {
    if (p == points)
      return true;
  }
  return false;
}

const Rgb& Palette::move(double signed_change) const {
  return colour(direction_of(signed_change));
}

const Rgb& Palette::colour(Direction direction) const {
  switch (direction) {
    case Direction::rise:
      return rise;
    case Direction::fall:
      return fall;
    case Direction::flat:
      break;
  }
  return flat;
}

const char* Palette::arrow(Direction direction) const {
  if (!arrows || direction == Direction::flat)
    return "";
  return direction == Direction::rise ? RISE_ARROW : FALL_ARROW;
}

const Palette& palette_for(Theme theme, DesktopScheme desktop) {
  static const Palette light = light_palette();
  static const Palette dark = dark_palette();
  static const Palette mono = mono_palette();
  switch (resolve_theme(theme, desktop)) {
    case Theme::dark:
      return dark;
    case Theme::mono:
      return mono;
    case Theme::light:
    case Theme::system:
      break;
  }
  return light;
}

double relative_luminance(Rgb colour) {
  return 0.2126 * channel_luminance(colour.r) + 0.7152 * channel_luminance(colour.g) +
         0.0722 * channel_luminance(colour.b);
}

double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  const double lighter = la > lb ? la : lb;
  const double darker = la > lb ? lb : la;
  return (lighter + 0.05) / (darker + 0.05);
}

}  // namespace quorvane
