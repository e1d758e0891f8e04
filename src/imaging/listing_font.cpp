/*
 * Opens scalable fonts with FreeType and finds substitutes for missing characters through
 * fontconfig. load_listing_font wraps the first candidate that opens in a FallbackFont, which
 * keeps the remaining candidates unopened. Looking up a character yields a glyph number that also
 * encodes the face it came from, and the later metric and drawing calls decode that number to
 * reach the right FreeTypeFont. Numbers must therefore go back to the font that issued them.
 * Lookups and drawing fill caches and change FreeType state even though the methods are const.
 */
#include "imaging/listing_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <cmath>
#include <optional>
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <iterator>
#include <vector>

#include "common/text.h"

namespace lumora::imaging {
namespace {

// Unhinted outlines scale in proportion, so advances taken in font units agree with the drawn
// shapes. Embedded bitmaps are refused because rasterise needs an outline it can shift by part of
// a pixel.
constexpr std::int32_t kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// Owns one FreeType library and one face opened in it. Copying is deleted because two owners would
// release the same handles twice.
class FreeTypeFont final : public ListingFont {
 public:
  FreeTypeFont(FT_Library library, FT_Face face) : library_(library), face_(face) {}
  ~FreeTypeFont() override {
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the other
    // order would release this one twice.
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FreeTypeFont(const FreeTypeFont&) = delete;
  FreeTypeFont& operator=(const FreeTypeFont&) = delete;

  std::uint32_t glyph_index(char32_t character) const override {
    return FT_Get_Char_Index(face_, static_cast<FT_ULong>(character));
  }
  double units_per_em() const { return face_->units_per_EM; }
  double ascent_units() const override { return face_->ascender; }
  double descent_units() const override { return face_->descender; }

  double advance_units(std::uint32_t glyph) const override {
    FT_Fixed advance = 0;
    // FT_LOAD_NO_SCALE gives the advance in font units, whatever size rasterise set last. A glyph
    // that cannot be read counts as zero width.
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE | kLoadFlags, &advance) != 0) return 0.0;
    return static_cast<double>(advance);
  }

  double kerning_units(std::uint32_t left, std::uint32_t right) const override {
    if (!FT_HAS_KERNING(face_)) return 0.0;
    FT_Vector kerning{};
    if (FT_Get_Kerning(face_, left, right, FT_KERNING_UNSCALED, &kerning) != 0) return 0.0;
    return static_cast<double>(kerning.x);
  }

  bool has_outline(std::uint32_t glyph) const override {
    // The answer needs a full glyph load, so it is remembered for each glyph. A failed load is
    // remembered as false too.
    if (const auto known = outlined_.find(glyph); known != outlined_.end()) return known->second;
    bool outlined = FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | kLoadFlags) == 0 &&
                    face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face_->glyph->outline.n_contours > 0;
    outlined_.emplace(glyph, outlined);
    return outlined;
  }

  // Returns an empty GlyphCoverage when the scale is refused or the glyph cannot be loaded as an
  // outline. The outline is shifted after loading and before measuring or rendering, so both paths
  // see the same subpixel position.
  GlyphCoverage rasterise(std::uint32_t glyph, double scale, double offset_x, double offset_y,
                          bool with_coverage) const override {
    GlyphCoverage out;
    if (!set_scale(scale) || FT_Load_Glyph(face_, glyph, kLoadFlags) != 0) return out;
    FT_GlyphSlot slot = face_->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return out;
    // FreeType counts in 1/64 pixel with y upwards, so an offset_y of 0.25 becomes a shift of -16.
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround(offset_x * 64.0)),
                         -static_cast<FT_Pos>(std::lround(offset_y * 64.0)));
    if (!with_coverage) {
      FT_BBox box{};
      FT_Outline_Get_CBox(&slot->outline, &box);
      // Masking with ~63 rounds down to a whole pixel, for negative values too: xMin -10 gives
      // -64. With xMax 130 the right edge rounds up to 192, so left is -1 and width is (192 + 64)
      // / 64 = 4.
      const FT_Pos x0 = box.xMin & ~63;
      const FT_Pos y1 = (box.yMax + 63) & ~63;
      out.left = static_cast<std::int32_t>(x0 / 64);
      out.top = static_cast<std::int32_t>(-y1 / 64);
      out.width = static_cast<std::uint32_t>((((box.xMax + 63) & ~63) - x0) / 64);
      out.rows = static_cast<std::uint32_t>((y1 - (box.yMin & ~63)) / 64);
      return out;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
    const FT_Bitmap& bitmap = slot->bitmap;
    out.left = slot->bitmap_left;
    // bitmap_top counts upwards from the baseline, while GlyphCoverage counts rows downwards.
    out.top = -slot->bitmap_top;
    out.width = bitmap.width;
    out.rows = bitmap.rows;
    out.coverage.resize(static_cast<std::size_t>(bitmap.width) * bitmap.rows);
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      // Rows lie pitch bytes apart, which may differ from the width, so they are copied one by
      // one. With width 5 and pitch 8, row 2 is read at byte 16 and written at 10.
      const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
      std::copy(line, line + bitmap.width, out.coverage.begin() + static_cast<std::ptrdiff_t>(row) * bitmap.width);
    }
    return out;
  }

 private:
  // The size FreeType scales to: `scale` pixels per font unit is
  // scale x units-per-em pixels per em.
  bool set_scale(double scale) const {
    // Glyphs of one text usually share a scale, and an unchanged one needs no new FreeType size.
    if (scale == scale_) return true;
    const double ppem = scale * face_->units_per_EM;
    // Written as a negated comparison so that NaN is refused as well.
    if (!(ppem > 0.0) || ppem > 16384.0) return false;
    // At 72 dpi one point is one pixel. A scale of 0.02 with 1000 units per em gives 20 pixels per
    // em, passed as 1280 in 1/64 points.
    if (FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64.0)), 72, 72) != 0) return false;
    // Stored after success, so a refused size is not mistaken for the current one.
    scale_ = scale;
    return true;
  }

  FT_Library library_;
  FT_Face face_;
  mutable double scale_ = 0.0;
  mutable std::unordered_map<std::uint32_t, bool> outlined_;
};

// Gives null on any failure and releases what was opened up to that point. On success the
// FreeTypeFont takes over both handles.
std::unique_ptr<FreeTypeFont> open_font(const std::filesystem::path& path, FT_Long face_index = 0) {
  // FreeType maps the file and reads the tables it needs: a font family
  // file of many megabytes is not copied for every typesetting call.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), face_index, &face) != 0) {
    FT_Done_FreeType(library);
    return nullptr;
  }
  // The descender is normally negative, so 880 and -120 give a height of 1000. A face without a
  // positive height is refused, since that height defines the text size.
  if (!FT_IS_SCALABLE(face) || face->ascender - face->descender <= 0) {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return nullptr;
  }
  return std::make_unique<FreeTypeFont>(library, face);
}

struct FcConfigRelease {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// The pattern is empty and so matches every font; the object set limits the answer to file names.
// Those strings belong to the font set, so they are copied into paths before it is destroyed.
std::vector<std::filesystem::path> fontconfig_files(FcConfig* config) {
  std::vector<std::filesystem::path> files;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
        files.emplace_back(reinterpret_cast<const char*>(file));
      }
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return files;
}

std::optional<std::filesystem::path> fontconfig_chinese_face(FcConfig* config) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn:outline=true:scalable=true"));
  if (pattern == nullptr) return std::nullopt;
  // FcFontMatch expects both substitutions to have been applied to the pattern first.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::optional<std::filesystem::path> found;
  FcLangSet* languages = nullptr;
  FcChar8* file = nullptr;
  // FcFontMatch returns the nearest font even when it lacks the requested language, so the match's
  // own language set is checked. The path is copied out before the match that owns the string is
  // destroyed.
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetLangSet(match, FC_LANG, 0, &languages) == FcResultMatch &&
      FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>("zh-cn")) != FcLangDifferentLang) {
    found = std::filesystem::path(reinterpret_cast<const char*>(file));
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

// The index matters for collection files, where one file holds several faces. Equality lets borrow
// recognise a face it already lists.
struct FontFace {
  std::filesystem::path file;
  int index = 0;
  friend bool operator==(const FontFace&, const FontFace&) = default;
};

// fontconfig's best outline face that holds the character, if any does.
std::optional<FontFace> fontconfig_face_for(FcConfig* config, char32_t character) {
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  std::optional<FontFace> found;
  if (pattern != nullptr && wanted != nullptr && FcCharSetAddChar(wanted, static_cast<FcChar32>(character)) &&
      FcPatternAddCharSet(pattern, FC_CHARSET, wanted) && FcPatternAddBool(pattern, FC_SCALABLE, FcTrue) &&
      FcPatternAddBool(pattern, FC_OUTLINE, FcTrue)) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcCharSet* held = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    // A nearest match may still lack the character, so its character set must confirm it before
    // the face is accepted.
    if (match != nullptr && FcPatternGetCharSet(match, FC_CHARSET, 0, &held) == FcResultMatch &&
        FcCharSetHasChar(held, static_cast<FcChar32>(character)) &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      found = FontFace{std::filesystem::path(reinterpret_cast<const char*>(file)), index};
    }
    if (match != nullptr) FcPatternDestroy(match);
  }
  if (wanted != nullptr) FcCharSetDestroy(wanted);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  return found;
}

// The chosen face, and for a character it lacks another face that holds
// it: the later candidates first, then the face fontconfig picks for that
// character. A rare character of a name (𠮷) or an emoji is then drawn as
// itself instead of the chosen face's missing-glyph box; only a character
// no face on the machine holds still maps to that box. Sizes, line metrics
// and the missing glyph stay the chosen face's; a borrowed glyph is drawn
// at the same em size. Faces are opened only when a character needs them.
class FallbackFont final : public ListingFont {
 public:
  // The primary font must not be null; later keeps the order in which substitutes are tried.
  FallbackFont(std::unique_ptr<FreeTypeFont> primary, std::vector<FontFace> later)
      : primary_(std::move(primary)), later_(std::move(later)) {}

  std::uint32_t glyph_index(char32_t character) const override {
    const std::uint32_t own = primary_->glyph_index(character);
    if (own != 0) return own;
    if (const auto known = borrowed_.find(character); known != borrowed_.end()) return known->second;
    const std::uint32_t glyph = borrow(character);
    // A failed search is stored as 0 too, so each missing character is searched for once.
    borrowed_.emplace(character, glyph);
    return glyph;
  }
  double ascent_units() const override { return primary_->ascent_units(); }
  double descent_units() const override { return primary_->descent_units(); }

  double advance_units(std::uint32_t glyph) const override {
    const Borrowed from = split(glyph);
    // Converts to the chosen face's units. With 1000 units per em there and 2048 here, units is
    // about 0.488 and an advance of 2048 becomes 1000.
    return from.font->advance_units(from.glyph) * from.units;
  }
  double kerning_units(std::uint32_t left, std::uint32_t right) const override {
    const Borrowed a = split(left);
    const Borrowed b = split(right);
    // Kerning tables know just the glyphs of their own face, so a pair from two faces gets none.
    if (a.font != b.font) return 0.0;
    return a.font->kerning_units(a.glyph, b.glyph) * a.units;
  }
  bool has_outline(std::uint32_t glyph) const override {
    const Borrowed from = split(glyph);
    return from.font->has_outline(from.glyph);
  }
  GlyphCoverage rasterise(std::uint32_t glyph, double scale, double offset_x, double offset_y,
                          bool with_coverage) const override {
    const Borrowed from = split(glyph);
    return from.font->rasterise(from.glyph, scale * from.units, offset_x, offset_y, with_coverage);
  }

 private:
  // A borrowed glyph is numbered (face + 1) << 24 | its glyph: no face has
  // 2^24 glyphs (TrueType counts them in 16 bits).
  static constexpr unsigned kFaceShift = 24;

  struct Borrowed {
    const FreeTypeFont* font;
    std::uint32_t glyph;
    double units;  // the chosen face's units per unit of this face
  };

  // Reverses the numbering: 0x02000025 has face 2, so it means glyph 37 of opened_[1]. Face 0
  // means the chosen face, whose numbers are passed through unchanged.
  Borrowed split(std::uint32_t glyph) const {
    const std::size_t face = glyph >> kFaceShift;
    if (face == 0 || face > opened_.size() || !opened_[face - 1]) return {primary_.get(), glyph, 1.0};
    const FreeTypeFont* font = opened_[face - 1].get();
    return {font, glyph & ((1U << kFaceShift) - 1), primary_->units_per_em() / font->units_per_em()};
  }

  // The glyph of the first face that holds the character; 0 (the chosen
  // face's missing glyph) when none does.
  std::uint32_t borrow(char32_t character) const {
    for (std::size_t at = 0; at < later_.size(); ++at) {
      if (const std::uint32_t glyph = glyph_in(at, character); glyph != 0) return glyph;
    }
    if (!asked_fontconfig_) {
      // Set before loading, so a fontconfig that fails to load is not tried again for every
      // character.
      asked_fontconfig_ = true;
      config_.reset(FcInitLoadConfigAndFonts());
    }
    if (!config_) return 0;
    const std::optional<FontFace> face = fontconfig_face_for(config_.get(), character);
    if (!face) return 0;
    auto known = std::ranges::find(later_, *face);
    // Taken before push_back, which may invalidate the iterator. For a new face it equals the old
    // size, which is the index the face is about to get. Once appended, the face is also tried for
    // later characters before fontconfig is asked again.
    const std::size_t at = static_cast<std::size_t>(known - later_.begin());
    if (known == later_.end()) later_.push_back(*face);
    return glyph_in(at, character);
  }

  std::uint32_t glyph_in(std::size_t at, char32_t character) const {
    // The face number has 8 bits, so at may be 254 at most. Number 256 would be shifted out
    // entirely and the glyph would be read as the chosen face's own.
    if (at + 1 >= (1U << (32 - kFaceShift))) return 0;
    if (opened_.size() <= at) opened_.resize(at + 1);
    if (!opened_[at] && !tried_.contains(at)) {
      // Marks the attempt before opening, so a file that does not open is tried just once.
      tried_.insert(at);
      opened_[at] = open_font(later_[at].file, later_[at].index);
    }
    if (!opened_[at]) return 0;
    const std::uint32_t glyph = opened_[at]->glyph_index(character);
    if (glyph == 0 || glyph >= (1U << kFaceShift)) return 0;
    return static_cast<std::uint32_t>((at + 1) << kFaceShift) | glyph;
  }

  std::unique_ptr<FreeTypeFont> primary_;
  // Append only: issued glyph numbers contain positions in this list, and opened_ and tried_ use
  // the same positions. Removing or reordering entries would make old numbers point to other
  // faces.
  mutable std::vector<FontFace> later_;
  mutable std::vector<std::unique_ptr<FreeTypeFont>> opened_;
  mutable std::unordered_set<std::size_t> tried_;
  mutable std::unordered_map<char32_t, std::uint32_t> borrowed_;
  mutable bool asked_fontconfig_ = false;
  mutable std::unique_ptr<FcConfig, FcConfigRelease> config_;
};

}  // namespace

std::vector<std::filesystem::path> system_listing_font_candidates() {
  std::vector<std::filesystem::path> candidates;
  std::unique_ptr<FcConfig, FcConfigRelease> config(FcInitLoadConfigAndFonts());
  if (!config) return candidates;
  const std::vector<std::filesystem::path> files = fontconfig_files(config.get());
  // The names form the outer loop, so their order outranks the order in which fontconfig lists the
  // files.
  for (std::string_view wanted : {"Dengb.ttf", "simhei.ttf"}) {
    for (const auto& file : files) {
      if (equals_ignoring_ascii_case(file.filename().string(), wanted)) candidates.push_back(file);
    }
  }
  if (auto chinese = fontconfig_chinese_face(config.get())) candidates.push_back(*chinese);
  return candidates;
}

std::unique_ptr<ListingFont> load_listing_font(const std::vector<std::filesystem::path>& candidates) {
  for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
    auto font = open_font(*candidate);
    // Candidates that failed before the chosen one are left out of its substitutes. An empty list,
    // or one where nothing opens, ends in null.
    if (!font) continue;
    std::vector<FontFace> later;
    for (auto rest = std::next(candidate); rest != candidates.end(); ++rest) later.push_back(FontFace{*rest, 0});
    return std::make_unique<FallbackFont>(std::move(font), std::move(later));
  }
  return nullptr;
}

}  // namespace lumora::imaging
