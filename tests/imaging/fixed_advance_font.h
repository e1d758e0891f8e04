// A font for layout tests whose metrics are known exactly: 1000 units from
// ascent (800) to descent (-200), so a size of s pixels scales each unit to
// s / 1000 pixels. Every character above ASCII advances 1000 units, ASCII
// letters and digits 500, a space 250 without an outline. Glyphs draw as a
// full-coverage box over their advance, from the ascent to the baseline.
// Optional pair kerning between two characters' glyphs; optional characters
// it lacks.
#pragma once

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "imaging/listing_font.h"

namespace lumora::testing {

using imaging::GlyphCoverage;
using imaging::ListingFont;

class FixedAdvanceFont final : public ListingFont {
 public:
  void add_kerning(char32_t left, char32_t right, double units) { kerning_[{left, right}] = units; }
  // A character the font lacks maps to the missing glyph 0 (drawn as a box).
  void lack(char32_t character) { lacking_.insert(character); }

  std::uint32_t glyph_index(char32_t character) const override {
    return lacking_.contains(character) ? 0 : static_cast<std::uint32_t>(character);
  }
  double ascent_units() const override { return 800.0; }
  double descent_units() const override { return -200.0; }
  double advance_units(std::uint32_t glyph) const override {
    if (glyph == U' ') return 250.0;
    return glyph < 0x80 ? 500.0 : 1000.0;
  }
  double kerning_units(std::uint32_t left, std::uint32_t right) const override {
    const auto found = kerning_.find({left, right});
    return found == kerning_.end() ? 0.0 : found->second;
  }
  bool has_outline(std::uint32_t glyph) const override { return glyph != U' '; }
  GlyphCoverage rasterise(std::uint32_t glyph, double scale, double offset_x, double offset_y,
                          bool with_coverage) const override {
    GlyphCoverage out;
    out.left = static_cast<std::int32_t>(std::lround(offset_x));
    out.top = static_cast<std::int32_t>(std::lround(offset_y - ascent_units() * scale));
    out.width = static_cast<std::uint32_t>(std::lround(advance_units(glyph) * scale));
    out.rows = static_cast<std::uint32_t>(std::lround(ascent_units() * scale));
    if (with_coverage) out.coverage.assign(static_cast<std::size_t>(out.width) * out.rows, 255);
    return out;
  }

 private:
  std::map<std::pair<std::uint32_t, std::uint32_t>, double> kerning_;
  std::set<char32_t> lacking_;
};

}  // namespace lumora::testing
