// The themes' palettes: their texts' contrast computed here from the colours themselves, the
// colourless theme free of red and blue, and the light theme exactly the window of today.
#include "presentation/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// One text colour of a palette and the background it is painted on.
struct TextPair {
  const char* what;
  Rgb text;
  Rgb background;
};

std::vector<TextPair> text_pairs(const Palette& p) {
  return {
      {"rise", p.rise, p.background},
      {"fall", p.fall, p.background},
      {"flat", p.flat, p.background},
      {"name", p.text, p.background},
      {"stale name", p.stale, p.background},
      {"header", p.header_text, p.background},
      {"footer", p.text, p.background},
      {"footer note", p.footer_note, p.background},
      {"banner", p.banner_text, p.banner_background},
      {"banner glyph", p.banner_glyph_hover, p.banner_background},
  };
}

// The hue (degrees) and chroma (0 to 1, the spread between the largest and smallest channel)
// of HSV. A colour counts as red or blue when it has a visible tint (chroma of at least 0.08:
// eight percent between channels; every gray has 0) and its hue lies in the red band 330°–30° or
// the blue band 180°–270° (cyans through blue to violet). Orange, amber, yellow and green are
// neither.
struct Tint {
  double hue = 0;
  double chroma = 0;
};
Tint tint_of(Rgb c) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
  const double chroma = hi - lo;
  if (chroma == 0)
    return {0, 0};
  double h = 0;
  if (hi == r)
    h = std::fmod((g - b) / chroma, 6.0);
  else if (hi == g)
    h = (b - r) / chroma + 2;
  else
    h = (r - g) / chroma + 4;
  h *= 60;
  if (h < 0)
    h += 360;
  return {h, chroma};
}
constexpr double TINT_CHROMA = 0.08;
bool reddish(Rgb c) {
  const Tint t = tint_of(c);
  return t.chroma >= TINT_CHROMA && (t.hue >= 330 || t.hue <= 30);
}
bool bluish(Rgb c) {
  const Tint t = tint_of(c);
  return t.chroma >= TINT_CHROMA && t.hue >= 180 && t.hue <= 270;
}

TEST(Contrast, KnownRatiosOfTheFormula) {
  EXPECT_NEAR(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);  // order does not count
  EXPECT_NEAR(contrast_ratio({0x77, 0x77, 0x77}, {255, 255, 255}), 4.48, 0.01);
  EXPECT_NEAR(contrast_ratio({0x76, 0x76, 0x76}, {255, 255, 255}), 4.54, 0.01);
  EXPECT_NEAR(contrast_ratio({0x12, 0x34, 0x56}, {0x12, 0x34, 0x56}), 1.0, 1e-12);
  // The linear part of the sRGB curve (a channel at or below 0.04045, byte 10).
  EXPECT_NEAR(relative_luminance({10, 10, 10}), 10 / 255.0 / 12.92, 1e-12);
  EXPECT_NEAR(relative_luminance({255, 0, 0}), 0.2126, 1e-12);
}

TEST(Palettes, DarkAndColourlessTextsReadAtFourAndAHalfToOne) {
  for (Theme theme : {Theme::dark, Theme::mono}) {
    const Palette& p = palette_for(theme);
    for (const TextPair& pair : text_pairs(p)) {
      const double ratio = contrast_ratio(pair.text, pair.background);
      EXPECT_GE(ratio, 4.5) << theme_key(theme) << " " << pair.what << " " << pair.text.hex()
                            << " on " << pair.background.hex() << ": " << ratio;
    }
  }
}

TEST(Palettes, TodaysLightRatiosAreReportedNotChanged) {
  // The light theme is the window as it always was; some of its grays read below 4.5:1 and are
  // printed here rather than made to pass.
  for (const TextPair& pair : text_pairs(palette_for(Theme::light))) {
    const double ratio = contrast_ratio(pair.text, pair.background);
    std::printf("light %-13s %s on %s  %5.2f:1%s\n", pair.what, pair.text.hex().c_str(),
                pair.background.hex().c_str(), ratio, ratio < 4.5 ? "  (below 4.5)" : "");
    EXPECT_GT(ratio, 1.0) << pair.what;
  }
}

TEST(Palettes, LightIsTheWindowOfToday) {
  const Palette& p = palette_for(Theme::light);
  const std::vector<std::pair<Rgb, std::string>> expected = {
      {p.background, "#ffffff"},
      {p.rise, "#c00000"},
      {p.fall, "#0040c0"},
      {p.flat, "#000000"},
      {p.stale, "#808080"},
      {p.header_text, "#888888"},
      {p.separator, "#dddddd"},
      {p.footer_note, "#888888"},
      {p.banner_background, "#fff3cd"},
      {p.banner_text, "#856404"},
      {p.banner_glyph_hover, "#cc0000"},
  };
  for (const auto& [colour, hex] : expected)
    EXPECT_EQ(colour.hex(), hex);
  EXPECT_TRUE(p.widget_text);
  EXPECT_FALSE(p.arrows);
  EXPECT_EQ(&palette_for(DEFAULT_THEME), &p);
}

TEST(Palettes, ColourlessHasNoRedAndNoBlueAndShowsArrows) {
  const Palette& p = palette_for(Theme::mono);
  EXPECT_TRUE(p.arrows);
  const std::vector<std::pair<const char*, Rgb>> every = {
      {"background", p.background},
      {"text", p.text},
      {"rise", p.rise},
      {"fall", p.fall},
      {"flat", p.flat},
      {"stale", p.stale},
      {"header", p.header_text},
      {"separator", p.separator},
      {"footer note", p.footer_note},
      {"banner background", p.banner_background},
      {"banner", p.banner_text},
      {"banner glyph", p.banner_glyph_hover},
      {"level line", p.level_line},
  };
  for (const auto& [what, c] : every) {
    EXPECT_FALSE(reddish(c)) << what << " " << c.hex();
    EXPECT_FALSE(bluish(c)) << what << " " << c.hex();
  }
  // The day's line still tells a rise from a fall without colour.
  EXPECT_NE(p.rise, p.fall);
  // The test's own judge of red and blue sees the other themes' moves for what they are, and
  // the amber banner as neither.
  for (Theme t : {Theme::light, Theme::dark}) {
    EXPECT_TRUE(reddish(palette_for(t).rise)) << theme_key(t);
    EXPECT_TRUE(bluish(palette_for(t).fall)) << theme_key(t);
    EXPECT_FALSE(reddish(palette_for(t).banner_text) || bluish(palette_for(t).banner_text));
  }
  EXPECT_TRUE(reddish({0xff, 0x00, 0x66}));   // a pink-red (hue 336°)
  EXPECT_FALSE(reddish({0x80, 0x78, 0x78}));  // a gray with a trace of red (chroma 0.03)
}

TEST(Palettes, DarkIsDarkAndItsBannerAndHeaderMatch) {
  const Palette& p = palette_for(Theme::dark);
  EXPECT_LT(relative_luminance(p.background), 0.05);
  EXPECT_LT(relative_luminance(p.banner_background), 0.1);
  EXPECT_FALSE(p.arrows);
  EXPECT_FALSE(p.widget_text);
}

TEST(Themes, KeysLabelsAndTheDesktopsAnswer) {
  struct Case {
    Theme theme;
    const char* key;
    const char* label;
  };
  const std::vector<Case> cases = {{Theme::light, "light", "밝게"},
                                   {Theme::dark, "dark", "어둡게"},
                                   {Theme::mono, "mono", "단색"},
                                   {Theme::system, "system", "시스템 설정"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(theme_key(c.theme), c.key);
    EXPECT_STREQ(theme_label(c.theme), c.label);
    EXPECT_EQ(theme_from_key(c.key), c.theme);
  }
  for (const char* bad : {"", "Light", "dark ", "밝게", "auto"})
    EXPECT_EQ(theme_from_key(bad), std::nullopt) << bad;

  EXPECT_EQ(resolve_theme(Theme::system, DesktopScheme::dark), Theme::dark);
  EXPECT_EQ(resolve_theme(Theme::system, DesktopScheme::light), Theme::light);
  EXPECT_EQ(resolve_theme(Theme::system, DesktopScheme::unknown), Theme::light);
  EXPECT_EQ(resolve_theme(Theme::mono, DesktopScheme::dark), Theme::mono);
  EXPECT_EQ(&palette_for(Theme::system, DesktopScheme::dark), &palette_for(Theme::dark));
  EXPECT_EQ(&palette_for(Theme::system), &palette_for(Theme::light));
}

TEST(Palettes, MoveColourFollowsTheSign) {
  const Palette& p = palette_for(Theme::light);
  EXPECT_EQ(p.move(0.001), p.rise);
  EXPECT_EQ(p.move(-0.001), p.fall);
  EXPECT_EQ(p.move(0.0), p.flat);
  EXPECT_EQ(p.move(-0.0), p.flat);
}

}  // namespace
}  // namespace quorvane
