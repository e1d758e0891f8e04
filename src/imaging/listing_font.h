// Fonts for the text that typesetting writes into listing images. A
// ListingFont answers what layout and drawing need of one parsed face: glyph
// lookup, advances and pair kerning in font units, the ascent-to-descent
// height that defines a size, and the coverage of one glyph at a scale.
// load_listing_font opens the first usable file of an ordered candidate list
// with FreeType (face 0, outlines only, no hinting); the list is a setting, so
// a caller (or a test) may pass none. A loaded font is read-only for its user
// but keeps rasteriser state: use one font on one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace lumora::imaging {

// Coverage of one rasterised glyph: `left` and `top` place its first column
// and row relative to the whole pixel that holds the glyph's origin (x to
// the right, y downwards); coverage bytes 0..255, row-major.
struct GlyphCoverage {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> coverage;
};

class ListingFont {
 public:
  virtual ~ListingFont() = default;

  // The glyph of a character; the font's missing glyph (0) when it has none.
  virtual std::uint32_t glyph_index(char32_t character) const = 0;
  // Ascender and descender (negative below the baseline) in font units.
  virtual double ascent_units() const = 0;
  virtual double descent_units() const = 0;
  virtual double advance_units(std::uint32_t glyph) const = 0;
  // Pair kerning from the font's kerning table; 0 without one.
  virtual double kerning_units(std::uint32_t left, std::uint32_t right) const = 0;
  // False for glyphs that draw nothing, such as a space.
  virtual bool has_outline(std::uint32_t glyph) const = 0;
  // The glyph at `scale` pixels per font unit with its origin moved right by
  // offset_x and down by offset_y (each in 0..1) from a whole pixel. With
  // with_coverage false only the bounds are filled in.
  virtual GlyphCoverage rasterise(std::uint32_t glyph, double scale, double offset_x, double offset_y,
                                  bool with_coverage) const = 0;
};

// The system's candidates in the order they are tried: files named
// "Dengb.ttf", then "simhei.ttf" among the fonts fontconfig knows, then
// fontconfig's best outline face for Simplified Chinese.
std::vector<std::filesystem::path> system_listing_font_candidates();

// The first candidate that opens and parses as a scalable font (face
// 0); missing, unreadable and non-font files are passed over silently.
// Nothing when no candidate works. A character that face lacks is taken
// from the later candidates, else from the face fontconfig picks for it;
// only one that no face holds maps to the missing glyph.
std::unique_ptr<ListingFont> load_listing_font(const std::vector<std::filesystem::path>& candidates);

}  // namespace lumora::imaging
