/*
 * Lays out a string as glyphs along a baseline, then either measures the result or blends it into
 * an image. Both paths start from lay_out, which turns UTF-8 text into pen positions.
 * draw_text_run is the one place where pixels change, through blend_coverage; shadowed lines, text
 * blocks and centred labels work out positions and end there. No state is kept between calls, so a
 * line that is measured and then drawn is laid out anew each time.
 */
#include "imaging/text_drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.h"

namespace lumora::imaging {
namespace {

struct PlacedGlyph {
  std::uint32_t glyph;
  double pen_x;
};

struct RunLayout {
  double scale = 0.0;   // pixels per font unit
  double ascent = 0.0;  // pixels from the line box's top to the baseline
  double end_x = 0.0;   // final pen position
  std::vector<PlacedGlyph> outlined;
};

RunLayout lay_out(const ListingFont& font, float size, std::string_view text) {
  RunLayout layout;
  const double units = font.ascent_units() - font.descent_units();
  // The negated test also catches NaN, so the division below never sees a zero or negative height.
  // With ascent 800 and descent -200, size 40 gives a scale of 0.04 and a baseline 32 pixels down.
  if (!(units > 0.0)) return layout;
  layout.scale = static_cast<double>(size) / units;
  layout.ascent = font.ascent_units() * layout.scale;
  double pen = 0.0;
  bool previous_outlined = false;
  std::uint32_t previous = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char character = decode_utf8_at(text, offset);
    offset += character.length;
    // A joiner, direction mark, variation selector or tag takes no room and
    // shows nothing, as in any text view: a face without a glyph for it
    // would otherwise draw its missing-glyph box in the copy.
    if (is_default_ignorable(character.code_point)) continue;
    const std::uint32_t glyph = font.glyph_index(character.code_point);
    const bool outlined = font.has_outline(glyph);
    // Kerning needs two outlined glyphs in a row: a glyph without an outline between them resets
    // previous_outlined, while a skipped mark leaves the pair intact. It must be added before the
    // position is stored, the advance after.
    if (outlined && previous_outlined) pen += font.kerning_units(previous, glyph) * layout.scale;
    if (outlined) layout.outlined.push_back({glyph, pen});
    pen += font.advance_units(glyph) * layout.scale;
    previous_outlined = outlined;
    previous = glyph;
  }
  layout.end_x = pen;
  return layout;
}

std::uint32_t truncate_to_unsigned(double value) {
  // NaN ends up as 0 here as well; converting NaN or an out-of-range double to an integer is
  // undefined, hence both bounds.
  if (!(value > 0.0)) return 0;
  return value >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(value);
}

void blend_coverage(std::uint8_t* pixel, Rgba colour, double coverage) {
  // Coverage runs from 0 to 1 and scales the paint's own alpha: the shadow alpha 48 at half
  // coverage gives a weight of about 0.09.
  const double a = coverage * colour.a / 255.0;
  const auto mix = [a](double paint, double old) {
    return static_cast<std::uint8_t>(std::clamp(paint * a + old * (1.0 - a), 0.0, 255.0));
  };
  pixel[0] = mix(colour.r, pixel[0]);
  pixel[1] = mix(colour.g, pixel[1]);
  pixel[2] = mix(colour.b, pixel[2]);
  // The same 255·a + old·(1 − a), written so that an opaque pixel stays
  // exactly opaque: in the other order the sum lands just under 255 for most
  // coverages and truncates to 254, a speck a shop page shows through at
  // every letter's edge.
  pixel[3] = static_cast<std::uint8_t>(std::clamp(pixel[3] + (255.0 - pixel[3]) * a, 0.0, 255.0));
}

}  // namespace

std::int32_t line_advance(float size) {
  const double advance = std::ceil(1.28 * static_cast<double>(size));
  // std::clamp would pass NaN through to the cast, so it is caught first. Size 30 gives 38.4,
  // hence 39.
  if (std::isnan(advance)) return 0;
  return static_cast<std::int32_t>(std::clamp(advance, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

Rgba shadow_colour_of(Rgba text_colour) {
  if (text_colour.r + text_colour.g + text_colour.b >= 431) return {0, 0, 0, 48};
  return {255, 255, 255, 42};
}

TextSize measure_text_run(const ListingFont& font, float size, std::string_view text) {
  const RunLayout layout = lay_out(font, size, text);
  std::uint32_t height = 0;
  for (const PlacedGlyph& placed : layout.outlined) {
    const double origin_y = layout.ascent;
    const double origin_x = placed.pen_x;
    const GlyphCoverage bounds = font.rasterise(placed.glyph, layout.scale, origin_x - std::floor(origin_x),
                                                origin_y - std::floor(origin_y), false);
    height = std::max(height, bounds.rows);
  }
  return {truncate_to_unsigned(layout.end_x), height};
}

void draw_text_run(RgbaImage& image, Rgba colour, std::int32_t x, std::int32_t y, float size,
                   const ListingFont& font, std::string_view text) {
  const RunLayout layout = lay_out(font, size, text);
  for (const PlacedGlyph& placed : layout.outlined) {
    const double origin_x = x + placed.pen_x;
    const double origin_y = y + layout.ascent;
    // floor, unlike truncation, keeps the fraction between 0 and 1 left of the image too: -3.25
    // splits into -4 and 0.75.
    const double whole_x = std::floor(origin_x);
    const double whole_y = std::floor(origin_y);
    const GlyphCoverage glyph =
        font.rasterise(placed.glyph, layout.scale, origin_x - whole_x, origin_y - whole_y, true);
    // Signed 64-bit positions let a glyph start left of or above the image; the bounds checks then
    // drop those pixels before the unsigned casts.
    const std::int64_t left = static_cast<std::int64_t>(whole_x) + glyph.left;
    const std::int64_t top = static_cast<std::int64_t>(whole_y) + glyph.top;
    for (std::uint32_t gy = 0; gy < glyph.rows; ++gy) {
      const std::int64_t py = top + gy;
      if (py < 0 || py >= image.height()) continue;
      for (std::uint32_t gx = 0; gx < glyph.width; ++gx) {
        const std::int64_t px = left + gx;
        if (px < 0 || px >= image.width()) continue;
        const std::uint8_t coverage = glyph.coverage[static_cast<std::size_t>(gy) * glyph.width + gx];
        if (coverage == 0) continue;
        blend_coverage(image.pixel(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)), colour,
                       coverage / 255.0);
      }
    }
  }
}

void draw_shadowed_line(RgbaImage& image, const ListingFont& font, std::string_view text, std::int32_t x,
                        std::int32_t y, float size, Rgba colour) {
  draw_text_run(image, shadow_colour_of(colour), x + 2, y + 3, size, font, text);
  draw_text_run(image, colour, x, y, size, font, text);
}

std::int32_t draw_text_block(RgbaImage& image, const ListingFont& font, const std::vector<std::string>& lines,
                             std::int32_t x, std::int32_t y, float size, Rgba colour, std::uint32_t max_width,
                             bool right_aligned) {
  const std::int32_t advance = line_advance(size);
  for (const std::string& line : lines) {
    std::int32_t start = x;
    if (right_aligned) {
      const std::uint32_t width = measure_text_run(font, size, line).width;
      // With max_width 300 and a 220-pixel line, the start moves 80 to the right. The test also
      // keeps the unsigned subtraction from wrapping.
      if (width < max_width) start = static_cast<std::int32_t>(x + static_cast<std::int64_t>(max_width - width));
    }
    draw_shadowed_line(image, font, line, start, y, size, colour);
    y += advance;
  }
  return y;
}

void draw_centered_label(RgbaImage& image, const ListingFont& font, std::string_view text, std::int32_t centre_x,
                         std::int32_t y, float size, Rgba colour) {
  const std::int64_t width = measure_text_run(font, size, text).width;
  const std::int64_t left = centre_x - width / 2;
  // std::clamp needs its lower bound no greater than its upper, so the narrow case is split off
  // below. For a 100-pixel label in a 400-pixel image, centre 380 wants 330 and gets 292.
  const std::int64_t highest = static_cast<std::int64_t>(image.width()) - width - 8;
  // A label too wide for the room between the two margins starts at 8.
  const std::int64_t x = highest < 8 ? 8 : std::clamp<std::int64_t>(left, 8, highest);
  draw_shadowed_line(image, font, text, static_cast<std::int32_t>(x), y, size, colour);
}

}  // namespace lumora::imaging
