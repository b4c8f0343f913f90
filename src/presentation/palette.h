#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// One colour as plain red, green and blue bytes, so that the core can hold and check the
// themes without a display library.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  // "#c00000": lower-case hex, as style sheets and the terminal's colour codes take it.
  std::string hex() const;
  bool operator==(const Rgb&) const = default;
};

// The themes of the price window, the tray tooltip and the command-line watch.
enum class Theme {
  light,   // "밝게": the window as it has always looked (the default)
  dark,    // "어둡게"
  mono,    // "단색": no red and no blue; ▲ and ▼ with the sign carry the direction
  system,  // "시스템 설정": light or dark as the desktop says
};
inline constexpr std::array<Theme, 4> ALL_THEMES = {Theme::light, Theme::dark, Theme::mono,
                                                    Theme::system};
inline constexpr Theme DEFAULT_THEME = Theme::light;

// The theme's value in config.json: "light", "dark", "mono" or "system".
const char* theme_key(Theme theme);
// The theme of a config.json value; nullopt for any other text.
std::optional<Theme> theme_from_key(std::string_view key);
// The theme's name in the settings window: "밝게", "어둡게", "단색", "시스템 설정".
const char* theme_label(Theme theme);

// What the desktop answered when asked for its colour scheme.
enum class DesktopScheme { unknown, light, dark };

// The theme that is painted: "시스템 설정" becomes dark when the desktop prefers dark and light
// otherwise (also when it gives no answer); every other theme stays itself.
Theme resolve_theme(Theme chosen, DesktopScheme desktop);

inline constexpr const char* RISE_ARROW = "▲";
inline constexpr const char* FALL_ARROW = "▼";

// The side of zero a move or a profit is on; it picks the colour, and the arrow where the theme
// draws one.
enum class Direction { fall, flat, rise };
Direction direction_of(double signed_value);

// The sizes of the rows', header's and footer's text in points, "글자 크기" in the settings.
inline constexpr std::array<int, 3> TEXT_POINT_SIZES = {9, 11, 13};
inline constexpr int DEFAULT_TEXT_POINT_SIZE = 9;
bool is_text_point_size(int points);

// The colours of one theme. Every text colour is meant for the background it is painted on:
// the row, header and footer texts on `background`, the banner's on `banner_background`.
struct Palette {
  Rgb background;   // the window, its header, rows and footer
  Rgb text;         // names, volumes, the footer's sums
  Rgb rise;         // price, change and percent above the previous close; profits
  Rgb fall;         // ... below it; losses
  Rgb flat;         // ... at it
  Rgb stale;        // the name of a row whose quote is old while its market trades
  Rgb header_text;  // the column titles
  Rgb separator;    // the lines under the header and above the footer (not text)
  Rgb footer_note;  // "미국 주식 제외(환율 없음)"
  Rgb banner_background;
  Rgb banner_text;
  Rgb banner_glyph_hover;  // the banner's ✕ under the pointer
  Rgb level_line;          // the faint line of the previous close behind the day's line
  // The light theme leaves the name, volume and footer cells in the widget's own text colour,
  // as the window always did (black on the desktops' light palettes); `text` is that black for
  // the contrast check and for whatever is painted outside those widgets.
  bool widget_text = false;
  // ▲ before a rise and ▼ before a fall: the direction must read without colour.
  bool arrows = false;

  // The colour of a move by its sign: rise above 0, fall below, flat at 0.
  const Rgb& move(double signed_change) const;
  const Rgb& colour(Direction direction) const;
  // RISE_ARROW or FALL_ARROW where the theme draws arrows and the direction has one; else "".
  const char* arrow(Direction direction) const;

  bool operator==(const Palette&) const = default;
};

// The palette of a theme; "시스템 설정" through resolve_theme. The references stay valid for the
// whole run.
const Palette& palette_for(Theme theme, DesktopScheme desktop = DesktopScheme::unknown);

// The WCAG 2 relative luminance of a colour (0 for black, 1 for white), from its sRGB bytes.
double relative_luminance(Rgb colour);
// The WCAG 2 contrast ratio of two colours, from 1 (the same) to 21 (black on white); the order
// does not matter.
double contrast_ratio(Rgb a, Rgb b);

}  // namespace quorvane
