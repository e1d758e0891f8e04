/*
 * Draws the texts of a plan item onto a product picture. The picture is brought to the target
 * size, the texts are picked from the item and the product facts, the sizes follow from the canvas
 * width, and the item's kind selects one of four layouts. Given a rectangle to keep free, the
 * drawing first compares the main text block at its usual and at its flipped side and takes the
 * better one. That comparison and the layouts share their height helpers, so block geometry has to
 * be changed for both together.
 */
#include "image_studio/studio_typesetting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "common/text.h"
#include "imaging/image_library.h"
#include "imaging/pixel_routines.h"
#include "imaging/text_drawing.h"
#include "imaging/typesetting.h"

namespace lumora::image_studio {
namespace {

using imaging::ListingFont;
using imaging::Rgb;
using imaging::RgbaImage;

constexpr std::string_view kEllipsis = "\u2026";
// Last resort of layout_texts, so that a layout has a headline even when the item and the facts
// give none.
constexpr std::string_view kFallbackHeadline = "精选好物";

// Truncation toward zero; negative (and NaN) gives 0, too large saturates.
std::int32_t trunc_px(float value) {
  // Written as a negated comparison because NaN compares false with everything: it lands here too
  // and does not reach the cast.
  if (!(value > 0.0f)) return 0;
  // As a float this literal is 2147483648, so whatever passes is below 2^31. Converting a larger
  // float to a 32-bit integer would be undefined behaviour.
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// Line steps are rounded up so that lines do not creep into each other: 1.22 * 26 = 31.72 gives a
// step of 32.
std::int32_t ceil_px(float value) { return trunc_px(std::ceil(value)); }

std::int32_t round_px(float value) { return trunc_px(std::round(value)); }

// Linear blend: 0 keeps the old value, 1 gives the colour. Old 200, colour 100 and alpha 0.25 give
// 150 + 25 = 175. The clamp keeps the cast to a byte in range.
std::uint8_t mix_channel(std::uint8_t old, std::uint8_t colour, float alpha) {
  const float mixed = std::round(static_cast<float>(old) * (1.0f - alpha) + static_cast<float>(colour) * alpha);
  return static_cast<std::uint8_t>(std::clamp(mixed, 0.0f, 255.0f));
}

void paint_pixel(std::uint8_t* pixel, Rgb colour, float alpha) {
  pixel[0] = mix_channel(pixel[0], colour.r, alpha);
  pixel[1] = mix_channel(pixel[1], colour.g, alpha);
  pixel[2] = mix_channel(pixel[2], colour.b, alpha);
  // A painted pixel becomes opaque whatever its alpha was before, and the old alpha has no weight
  // in the blend.
  pixel[3] = 255;
}

// The item's texts as the layouts use them.
struct LayoutTexts {
  std::string headline;
  std::string copy;
  std::string brand;
  // Borrowed from the facts given to layout_texts, not copied, so the facts have to outlive this
  // struct. The layouts dereference it without a null check.
  const std::vector<std::string>* points = nullptr;
};

// The headline is the first non-blank one of claim, item headline, product name and fallback.
// Blank copy and brand end up as empty strings, which is what the layouts test before they reserve
// room for them. The character check uses this function too, so it judges the same texts that get
// drawn.
LayoutTexts layout_texts(const ImageStudioPlanItem& item, const ImageStudioFacts& facts) {
  LayoutTexts texts;
  if (!is_blank(item.claim)) {
    texts.headline = item.claim;
  } else if (!is_blank(item.headline)) {
    texts.headline = item.headline;
  } else if (!is_blank(facts.product_name)) {
    texts.headline = facts.product_name;
  } else {
    texts.headline = kFallbackHeadline;
  }
  texts.copy = !is_blank(item.evidence) ? item.evidence : std::string(trim(item.supporting_copy));
  // A supporting line that only repeats the headline says nothing twice.
  if (!texts.copy.empty() && (trim(texts.copy) == trim(texts.headline) ||
                              trim(texts.headline).find(trim(texts.copy)) != std::string_view::npos)) {
    // Dropped when it equals the headline or is contained in it: under "Cotton socks, 5 pairs" the
    // copy "5 pairs" goes. A copy that contains the headline and adds something stays.
    texts.copy.clear();
  }
  if (!is_blank(facts.brand)) texts.brand = facts.brand;
  texts.points = &facts.selling_points;
  return texts;
}

// A fifth of the height, but at least 90 pixels: 1000 gives 200, while 300 would give 60 and gets
// 90. text_block uses it as well, so the overlap is tested against the band that is really
// painted.
std::int32_t bottom_band_height(std::int32_t H) { return trunc_px(std::max(0.2f * static_cast<float>(H), 90.0f)); }

// `flipped`: the band at the top and the brand tag at the bottom.
void bottom_band_layout(RgbaImage& canvas, const LayoutTexts& texts, const StudioTextSizes& sizes,
                        const ListingFont& font, bool flipped) {
  const auto W = static_cast<std::int32_t>(canvas.width());
  const auto H = static_cast<std::int32_t>(canvas.height());
  const std::int32_t m = sizes.margin;
  const std::int32_t band = bottom_band_height(H);
  const std::int32_t band_top = flipped ? 0 : H - band;
  fill_rounded_rect(canvas, 0, band_top, W, band, 0, kDeepViolet, 1.0f);

  // On a 1000 by 1000 canvas the margin is 66 and the band starts at 800. The headline (size 60)
  // is drawn at 833, y moves by 74 to 907, the gap of 9 puts the copy (size 30) at 916.
  std::int32_t y = band_top + m / 2;
  for (const std::string& line : wrap_studio_text_lines(font, texts.headline, sizes.headline, sizes.text_width, 1)) {
    draw_studio_text(canvas, font, line, m, y, sizes.headline, kWhite);
    y += ceil_px(1.22f * sizes.headline);
  }
  if (!texts.copy.empty()) {
    const auto lines = wrap_studio_text_lines(font, texts.copy, sizes.copy, sizes.text_width, 1);
    if (!lines.empty()) y += ceil_px(0.28f * sizes.copy);
    for (const std::string& line : lines) {
      draw_studio_text(canvas, font, line, m, y, sizes.copy, kLavender);
      y += ceil_px(1.25f * sizes.copy);
    }
  }
  if (!texts.brand.empty()) {
    const std::string tag = texts.brand + " 品牌直供";
    const imaging::TextSize measured = imaging::measure_text_run(font, sizes.brand, tag);
    const auto w = static_cast<std::int32_t>(measured.width);
    const auto h = static_cast<std::int32_t>(measured.height);
    // The tag's padding follows from the measured text height. For a height of 20 the tag is 34
    // high, with the text 7 below its top edge and 10 in from the left, and corners of radius 10.
    // The tag sits at the edge opposite the band.
    const std::int32_t tag_height = h + trunc_px(0.7f * static_cast<float>(h));
    const std::int32_t tag_top = flipped ? H - m - tag_height : m;
    fill_rounded_rect(canvas, m, tag_top, w + h, tag_height, static_cast<std::uint32_t>(h / 2), kDeepViolet, 0.92f);
    draw_studio_text(canvas, font, tag, m + h / 2, tag_top + trunc_px(0.35f * static_cast<float>(h)), sizes.brand,
                     kWhite);
  }
}

// Counts the headline's wrapped lines, so it has to wrap with the same width and line limit as
// panel_layout. On a canvas 1000 wide with a two-line headline and a copy: 2 * 66 + 2 * 74 + 48 =
// 328.
std::int32_t panel_height_of(const LayoutTexts& texts, const StudioTextSizes& sizes, const ListingFont& font,
                             std::int32_t W) {
  const std::int32_t panel_width = trunc_px(0.72f * static_cast<float>(W));
  const auto lines =
      wrap_studio_text_lines(font, texts.headline, sizes.headline, static_cast<std::uint32_t>(panel_width), 2);
  std::int32_t panel_height = 2 * sizes.margin + static_cast<std::int32_t>(lines.size()) * ceil_px(1.22f * sizes.headline);
  if (!texts.copy.empty()) panel_height += ceil_px(1.6f * sizes.copy);
  return panel_height;
}

// `flipped`: the panel at the top instead of the bottom.
void panel_layout(RgbaImage& canvas, const LayoutTexts& texts, const StudioTextSizes& sizes,
                  const ListingFont& font, bool flipped) {
  const auto W = static_cast<std::int32_t>(canvas.width());
  const auto H = static_cast<std::int32_t>(canvas.height());
  const std::int32_t m = sizes.margin;
  const std::int32_t panel_width = trunc_px(0.72f * static_cast<float>(W));
  const auto lines =
      wrap_studio_text_lines(font, texts.headline, sizes.headline, static_cast<std::uint32_t>(panel_width), 2);
  const std::int32_t step = ceil_px(1.22f * sizes.headline);
  const std::int32_t panel_height = panel_height_of(texts, sizes, font, W);
  // With a height of 1000, a margin of 66 and a panel of 328 the panel starts at 606, or at 66
  // when flipped.
  const std::int32_t top = flipped ? m : H - m - panel_height;
  fill_rounded_rect(canvas, m, top, panel_width, panel_height, static_cast<std::uint32_t>(std::max(10, W / 40)), kInk,
                    0.72f);
  std::int32_t y = top + m / 2 + 4;
  for (const std::string& line : lines) {
    // The panel itself starts at m, so 2 * m leaves one margin between its left edge and the text.
    draw_studio_text(canvas, font, line, 2 * m, y, sizes.headline, kWhite);
    y += step;
  }
  if (!texts.copy.empty()) {
    // The comparison comes before the subtraction because a negative result cast to unsigned would
    // become a huge width. With 0 the wrapping returns no lines and the copy is left out.
    const std::uint32_t copy_width = panel_width > 40 ? static_cast<std::uint32_t>(panel_width - 40) : 0;
    for (const std::string& line : wrap_studio_text_lines(font, texts.copy, sizes.copy, copy_width, 1))
      draw_studio_text(canvas, font, line, 2 * m, y + ceil_px(0.2f * sizes.copy), sizes.copy, kLavender);
  }
}

// Three tenths of the height, at least 120 pixels: 1000 gives 300, 300 gives 120. Shared with
// text_block for the same reason as the band's height.
std::int32_t banner_height(std::int32_t H) { return trunc_px(std::max(0.3f * static_cast<float>(H), 120.0f)); }

// `flipped`: the banner at the bottom and the chips at the top.
void banner_layout(RgbaImage& canvas, const LayoutTexts& texts, const StudioTextSizes& sizes,
                   const ListingFont& font, bool flipped) {
  const auto W = static_cast<std::int32_t>(canvas.width());
  const auto H = static_cast<std::int32_t>(canvas.height());
  const std::int32_t m = sizes.margin;
  const std::int32_t banner = banner_height(H);
  const std::int32_t banner_top = flipped ? H - banner : 0;
  fill_rounded_rect(canvas, 0, banner_top, W, banner, 0, kDeepViolet, 0.96f);
  // An accent strip of 18 pixels across the banner's inner edge, 6 on the banner and 12 on the
  // picture. With a height of 1000 it covers 294 to 312, or 688 to 706 when flipped.
  fill_rounded_rect(canvas, 0, flipped ? banner_top - 12 : banner - 6, W, 18, 0, kAccentViolet, 0.85f);

  std::int32_t y = banner_top + m;
  for (const std::string& line : wrap_studio_text_lines(font, texts.headline, sizes.headline, sizes.text_width, 2)) {
    draw_studio_text(canvas, font, line, m, y, sizes.headline, kWhite);
    y += ceil_px(1.2f * sizes.headline);
  }
  if (!texts.copy.empty()) {
    const auto lines = wrap_studio_text_lines(font, texts.copy, sizes.copy, sizes.text_width, 1);
    if (!lines.empty()) {
      y += ceil_px(0.25f * sizes.copy);
      draw_studio_text(canvas, font, lines.front(), m, y, sizes.copy, kLavender);
    }
  }
  // Darkens the ground for the chips and therefore comes before them. When flipped, the banner
  // with its finished text lies at the bottom and the shade would darken that text, so it is left
  // out.
  if (!flipped) shade_image_bottom(canvas, 0.62f, 0.55f);

  // The sign turns the direction of new rows, since the loop subtracts the step. With margin 66
  // and chip size 26 the step is 16 + 44 = 60: usual rows start at 890 and go up to 830, flipped
  // ones start at 66 and go down to 126.
  const std::int32_t row_step = (flipped ? -1 : 1) * (m / 4 + trunc_px(1.7f * sizes.chip));
  std::int32_t chip_y = flipped ? m : H - m - trunc_px(1.7f * sizes.chip);
  std::int32_t x = m;
  const std::size_t count = std::min<std::size_t>(3, texts.points->size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view point = trim((*texts.points)[i]);
    // A blank point draws no chip, but it still uses up one of the three places and the gap after
    // it.
    if (!point.empty()) x += draw_studio_chip(canvas, font, point, x, chip_y, sizes.chip, kAccentViolet);
    x += m / 2;
    // Tests where the next chip would start, not how wide it will be; a start beyond the right
    // margin opens a new row.
    if (x > W - m) {
      chip_y -= row_step;
      x = m;
    }
  }
}

// Serves the kinds without a layout of their own. It has no flipped form, which is why text_block
// returns nothing for them.
void default_layout(RgbaImage& canvas, const LayoutTexts& texts, const StudioTextSizes& sizes,
                    const ListingFont& font) {
  const auto W = static_cast<std::int32_t>(canvas.width());
  const auto H = static_cast<std::int32_t>(canvas.height());
  const std::int32_t m = sizes.margin;
  const std::int32_t band = trunc_px(std::max(0.16f * static_cast<float>(H), 84.0f));
  fill_rounded_rect(canvas, 0, 0, W, band, 0, kWhite, 0.94f);
  // Here the headline takes the smaller copy size and is drawn as a single run, without the
  // wrapping and shortening of the other layouts.
  draw_studio_text(canvas, font, texts.headline, m, m / 2, sizes.copy, kInk);
  fill_rounded_rect(canvas, m, m / 2 + trunc_px(1.5f * sizes.copy), trunc_px(0.18f * static_cast<float>(W)),
                    trunc_px(std::max(0.16f * sizes.copy, 4.0f)), 2, kAccentViolet, 1.0f);
  // Has to come before the chips and the copy: it would darken them otherwise, and the brightness
  // sampled for the copy below must include the shade.
  shade_image_bottom(canvas, 0.7f, 0.5f);

  const std::int32_t chip_y = H - m - trunc_px(1.4f * sizes.chip);
  std::int32_t x = m;
  const std::size_t count = std::min<std::size_t>(2, texts.points->size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view point = trim((*texts.points)[i]);
    if (!point.empty()) x += draw_studio_chip(canvas, font, point, x, chip_y, sizes.chip, kDeepViolet);
    x += m / 2;
  }
  if (!texts.copy.empty()) {
    // The copy goes above the chip row, or down to the bottom margin when the list of points is
    // empty. On a 1000 by 1000 canvas that is y = 898 - 45 = 853 with chips and 934 - 45 = 889
    // without. A list of blank points still counts as a chip row.
    const std::int32_t base = texts.points->empty() ? H - m : chip_y;
    const std::int32_t y = base - trunc_px(1.5f * sizes.copy);
    for (const std::string& line : wrap_studio_text_lines(font, texts.copy, sizes.copy, sizes.text_width, 1)) {
      // The shade is light where the picture is: there the copy is dark,
      // else light lavender would vanish into it.
      const imaging::TextSize size = imaging::measure_text_run(font, sizes.copy, line);
      // The mean is taken before the line is drawn, over the area it will cover. The lower bound
      // of 1 keeps that area from being empty.
      const bool dark_ground = imaging::sampled_mean_luminance(canvas, m, y, std::max(size.width, 1U),
                                                               std::max(size.height, 1U)) < 142.0f;
      draw_studio_text(canvas, font, line, m, y, sizes.copy, dark_ground ? kLavender : kInk);
    }
  }
}

}  // namespace

// Mirrors what the layouts draw, and has to follow when one of them changes: the brand for main
// and sku, three points for selling, none for main, sku and scene, two for the rest. A copy
// dropped as a repeat of the headline is not examined.
std::vector<std::string> undrawable_studio_characters(const ImageStudioPlanItem& item, const ImageStudioFacts& facts,
                                                      const ListingFont& font) {
  const LayoutTexts texts = layout_texts(item, facts);
  const bool band = item.kind == "main" || item.kind == "sku";
  std::vector<std::string_view> drawn{texts.headline, texts.copy};
  if (band) drawn.emplace_back(texts.brand);
  const std::size_t chips = item.kind == "selling" ? 3 : (band || item.kind == "scene") ? 0 : 2;
  for (std::size_t i = 0; i < std::min(chips, texts.points->size()); ++i) drawn.push_back(trim((*texts.points)[i]));
  return imaging::undrawable_in(drawn, font);
}

std::string undrawable_text_note(const std::vector<std::string>& characters) {
  return "图上文字中的" + imaging::quoted_characters(characters) + "本机没有字体能显示，会是方框，请改写这几个字";
}

void draw_studio_text(RgbaImage& image, const ListingFont& font, std::string_view text, std::int32_t x,
                      std::int32_t y, float size, Rgb colour) {
  imaging::draw_text_run(image, {colour.r, colour.g, colour.b, 255}, x, y, size, font, text);
}

// Draws a pill around the text and returns its full width, by which the caller moves on to the
// next chip. A text 20 high gets 15 pixels at each side and 7 above and below, so the pill is 34
// high; the radius of half that height makes the ends round.
std::int32_t draw_studio_chip(RgbaImage& image, const ListingFont& font, std::string_view text, std::int32_t x,
                              std::int32_t y, float size, Rgb fill) {
  const imaging::TextSize measured = imaging::measure_text_run(font, size, text);
  const auto w = static_cast<std::int32_t>(measured.width);
  const auto h = static_cast<std::int32_t>(measured.height);
  const std::int32_t px = round_px(0.75f * static_cast<float>(h));
  const std::int32_t py = round_px(0.34f * static_cast<float>(h));
  fill_rounded_rect(image, x, y, w + 2 * px, h + 2 * py, static_cast<std::uint32_t>((h + 2 * py) / 2), fill, 1.0f);
  draw_studio_text(image, font, text, x + px, y + py, size, kWhite);
  return w + 2 * px;
}

std::string_view plan_item_kind_label(std::string_view kind) {
  if (kind == "main") return "主图";
  if (kind == "scene") return "场景图";
  if (kind == "selling") return "卖点图";
  if (kind == "detail") return "细节图或详情图";
  if (kind == "sku") return "SKU 图";
  return "商品图";
}

Result<std::unique_ptr<ListingFont>> find_typesetting_font(const std::vector<std::filesystem::path>& candidates) {
  std::unique_ptr<ListingFont> font = imaging::load_listing_font(candidates);
  // Turning null into a failure here lets the callers dereference the font without a check of
  // their own.
  if (!font) return fail(kNoTypesettingFont);
  return font;
}

Result<std::unique_ptr<ListingFont>> find_typesetting_font() {
  return find_typesetting_font(imaging::system_listing_font_candidates());
}

// Fills lines greedily, character by character, without regard to word boundaries. With a width of
// 100 and characters 30 wide, three fit on a line and the fourth opens the next.
std::vector<std::string> wrap_studio_text_lines(const ListingFont& font, std::string_view text, float size,
                                                std::uint32_t max_width, std::uint32_t max_lines) {
  const std::string_view trimmed = trim(text);
  std::vector<std::string> lines;
  // Returning early also guarantees the shortening below at least one line to keep, because
  // max_lines is not 0 there.
  if (trimmed.empty() || max_width == 0 || max_lines == 0) return lines;
  const auto width_of = [&](std::string_view run) { return imaging::measure_text_run(font, size, run).width; };

  std::string current;
  for (std::size_t offset = 0; offset < trimmed.size();) {
    // The offset moves by whole UTF-8 characters, so a line break does not split a multi-byte
    // character.
    const std::size_t length = decode_utf8_at(trimmed, offset).length;
    const std::string_view character = trimmed.substr(offset, length);
    offset += length;
    std::string candidate = current;
    candidate += character;
    // A character wider than the limit still gets a line of its own: with an empty line there is
    // nothing to push, and waiting for a fit would lose it. The candidate is measured as a whole
    // run, not as a sum of single widths.
    if (!current.empty() && width_of(candidate) > max_width) {
      lines.push_back(std::move(current));
      current.assign(character);
    } else {
      current = std::move(candidate);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));

  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    std::string& last = lines.back();
    // Characters are taken off until the ellipsis fits as well. With a width of 100 and everything
    // 30 wide, "ABC" becomes "AB" plus the ellipsis, 90 in total. If nothing fits, the ellipsis
    // stands alone.
    while (!last.empty() && width_of(last + std::string(kEllipsis)) > max_width)
      last.erase(last.size() - last_utf8_character(last).size());
    last += kEllipsis;
  }
  return lines;
}

void fill_rounded_rect(RgbaImage& image, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       std::uint32_t radius, Rgb colour, float opacity) {
  if (width <= 0 || height <= 0 || !(opacity > 0.0f)) return;
  const float alpha = std::min(1.0f, opacity);
  // Limited to half the shorter side so that opposite corners do not overlap: radius 25 on a
  // rectangle 18 high becomes 9.
  const std::int64_t r = std::min<std::int64_t>({radius, width / 2, height / 2});
  const std::int64_t image_width = image.width();
  const std::int64_t image_height = image.height();
  // Only the offsets that land inside the image are visited.
  const std::int64_t j_begin = std::max<std::int64_t>(0, -static_cast<std::int64_t>(y));
  // In 64 bits, so that a far-off position cannot overflow. For y = 950 and height 200 on an image
  // 1000 high, rows 0 to 49 remain. A rectangle wholly outside leaves an empty range, and the
  // unsigned casts below see no negative coordinate.
  const std::int64_t j_end = std::min<std::int64_t>(height, image_height - y);
  const std::int64_t i_begin = std::max<std::int64_t>(0, -static_cast<std::int64_t>(x));
  const std::int64_t i_end = std::min<std::int64_t>(width, image_width - x);
  // How deep an offset lies in the corner zone of one axis, 0 in the middle part. For r = 10 and
  // extent 100, offset 0 gives 10, 9 gives 1, 10 to 89 give 0, 90 gives 1 and 99 gives 10. With r
  // = 0 the result is 0 throughout, hence square corners.
  const auto corner_distance = [r](std::int64_t offset, std::int64_t extent) -> std::int64_t {
    if (offset < r) return r - offset;
    if (offset >= extent - r) return offset - (extent - r) + 1;
    return 0;
  };
  for (std::int64_t j = j_begin; j < j_end; ++j) {
    const std::int64_t dy = corner_distance(j, height);
    for (std::int64_t i = i_begin; i < i_end; ++i) {
      const std::int64_t dx = corner_distance(i, width);
      // Only pixels in the corner zone of both axes can fall outside the arc. For r = 10,
      // distances 7 and 7 give 98 and are painted, 8 and 8 give 128 and are skipped. The edge is
      // not smoothed.
      if (dx > 0 && dy > 0 && dx * dx + dy * dy > r * r) continue;
      paint_pixel(image.pixel(static_cast<std::uint32_t>(x + i), static_cast<std::uint32_t>(y + j)), colour, alpha);
    }
  }
}

void shade_image_bottom(RgbaImage& image, float start_fraction, float strength) {
  const std::uint32_t height = image.height();
  // A negative fraction starts at the top row; one above 1 is limited to the height, so the loop
  // does not run.
  const std::uint32_t start =
      static_cast<std::uint32_t>(std::min<std::int64_t>(trunc_px(static_cast<float>(height) * start_fraction), height));
  // At least 1, because start may equal height and the division below needs a divisor.
  const float span = static_cast<float>(std::max<std::uint32_t>(1, height - start));
  for (std::uint32_t y = start; y < height; ++y) {
    const float t = static_cast<float>(y - start) / span;
    // The square makes the shade begin softly. With height 1000, start 620 and strength 0.55, row
    // 810 has t = 0.5 and alpha 0.1375; the last row stays just below 0.55.
    const float alpha = std::min(1.0f, strength * t * t);
    // The first row has alpha 0. Painting it would leave its colour alone but still set its alpha
    // channel to 255.
    if (!(alpha > 0.0f)) continue;
    for (std::uint32_t x = 0; x < image.width(); ++x) paint_pixel(image.pixel(x, y), kInk, alpha);
  }
}

// Sizes grow with the width between a lower and an upper bound. Width 800 gives headline 48, copy
// 24, margin 53 and text width 694; at 400 the headline would be 24 and is raised to 26, at 2000
// it would be 120 and is held at 64.
StudioTextSizes studio_text_sizes(std::uint32_t width) {
  const auto w = static_cast<float>(width);
  StudioTextSizes sizes;
  sizes.headline = std::min(64.0f, std::max(26.0f, 0.06f * w));
  sizes.copy = std::min(32.0f, std::max(15.0f, 0.03f * w));
  sizes.chip = std::min(28.0f, std::max(14.0f, 0.026f * w));
  sizes.brand = std::min(26.0f, std::max(13.0f, 0.024f * w));
  sizes.margin = static_cast<std::int32_t>(std::max<std::uint32_t>(18, width / 15));
  // Signed, because two margins can exceed a narrow canvas: 20 - 36 = -16 would wrap around as
  // unsigned. The text width then falls back to its floor of 120.
  const std::int64_t inner = static_cast<std::int64_t>(width) - 2 * static_cast<std::int64_t>(sizes.margin);
  sizes.text_width = static_cast<std::uint32_t>(std::max<std::int64_t>(120, std::max<std::int64_t>(0, inner)));
  return sizes;
}

namespace {

// The shared area in pixels; rectangles that merely touch give 0. Both sides are clamped before
// the product, since two negative extents would otherwise multiply to a positive area.
std::int64_t overlap(const TextKeepOut& a, const TextKeepOut& b) {
  const std::int64_t w = std::max(0, std::min(a.x1, b.x1) - std::max(a.x0, b.x0));
  const std::int64_t h = std::max(0, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
  return w * h;
}

// The rectangle the kind's main text block takes, at its usual side or
// flipped; none for the layouts that stay where they are.
std::optional<TextKeepOut> text_block(std::string_view kind, const LayoutTexts& texts, const StudioTextSizes& sizes,
                                      const ListingFont& font, std::int32_t W, std::int32_t H, bool flipped) {
  if (kind == "main" || kind == "sku") {
    const std::int32_t band = bottom_band_height(H);
    return flipped ? TextKeepOut{0, 0, W, band} : TextKeepOut{0, H - band, W, H};
  }
  if (kind == "scene") {
    const std::int32_t m = sizes.margin;
    // Height, top and width follow the formulas of panel_layout. A change to one of the two would
    // have the overlap tested on a rectangle that is not the one drawn.
    const std::int32_t height = panel_height_of(texts, sizes, font, W);
    const std::int32_t top = flipped ? m : H - m - height;
    return TextKeepOut{m, top, m + trunc_px(0.72f * static_cast<float>(W)), top + height};
  }
  if (kind == "selling") {
    const std::int32_t banner = banner_height(H);
    return flipped ? TextKeepOut{0, H - banner, W, H} : TextKeepOut{0, 0, W, banner};
  }
  return std::nullopt;
}

bool draw_layout(RgbaImage& canvas, const ImageStudioPlanItem& item, const ImageStudioFacts& facts,
                 const ListingFont& font, const std::optional<TextKeepOut>& keep_out) {
  const LayoutTexts texts = layout_texts(item, facts);
  const StudioTextSizes sizes = studio_text_sizes(canvas.width());
  const auto W = static_cast<std::int32_t>(canvas.width());
  const auto H = static_cast<std::int32_t>(canvas.height());
  bool flipped = false;
  // Stays true without a keep-out, and also for kinds that have no movable block, where nothing is
  // compared.
  bool clear = true;
  if (keep_out) {
    const auto usual = text_block(item.kind, texts, sizes, font, W, H, false);
    const auto other = text_block(item.kind, texts, sizes, font, W, H, true);
    if (usual && other) {
      const std::int64_t at_usual = overlap(*usual, *keep_out);
      const std::int64_t at_other = overlap(*other, *keep_out);
      // Flips when the usual side overlaps and the other one overlaps strictly less; a tie keeps
      // the usual side. 40000 against 0 flips and is clear, 5000 against 5000 stays and is not
      // clear. The smaller of the two is thus the overlap of the chosen side.
      flipped = at_usual > 0 && at_other < at_usual;
      clear = std::min(at_usual, at_other) == 0;
    }
  }
  if (item.kind == "main" || item.kind == "sku") {
    bottom_band_layout(canvas, texts, sizes, font, flipped);
  } else if (item.kind == "scene") {
    panel_layout(canvas, texts, sizes, font, flipped);
  } else if (item.kind == "selling") {
    banner_layout(canvas, texts, sizes, font, flipped);
  } else {
    default_layout(canvas, texts, sizes, font);
  }
  return clear;
}

}  // namespace

void typeset_studio_canvas(RgbaImage& canvas, const ImageStudioPlanItem& item, const ImageStudioFacts& facts,
                           const ListingFont& font) {
  (void)draw_layout(canvas, item, facts, font, std::nullopt);
}

// The answer concerns the main text block alone; the brand tag and the chips are drawn without
// being measured against the rectangle.
bool typeset_studio_canvas_clear_of(RgbaImage& canvas, const ImageStudioPlanItem& item,
                                    const ImageStudioFacts& facts, const ListingFont& font,
                                    const TextKeepOut& keep_out) {
  return draw_layout(canvas, item, facts, font, keep_out);
}

Result<RgbaImage> typeset_text_on_image(const RgbaImage& picture, const ImageStudioPlanItem& item,
                                        const ImageStudioFacts& facts, std::uint32_t width, std::uint32_t height,
                                        const ListingFont& font) {
  RgbaImage canvas;
  // A picture that already has the target size is copied without resampling. Either way the text
  // goes onto a separate canvas and the caller's picture stays unchanged.
  if (picture.width() == width && picture.height() == height) {
    canvas = picture;
  } else {
    imaging::VipsImagePtr source = LUMORA_TRY(imaging::vips_image_from(picture));
    canvas = LUMORA_TRY(imaging::cover_fit_rgba(source.get(), width, height));
  }
  typeset_studio_canvas(canvas, item, facts, font);
  return canvas;
}

Result<RgbaImage> typeset_text_on_image(const RgbaImage& picture, const ImageStudioPlanItem& item,
                                        const ImageStudioFacts& facts, std::uint32_t width, std::uint32_t height,
                                        const std::vector<std::filesystem::path>& font_candidates) {
  // Loads the font anew on each call; a caller with several pictures can load it once and use the
  // overload that takes a font.
  const std::unique_ptr<ListingFont> font = LUMORA_TRY(find_typesetting_font(font_candidates));
  return typeset_text_on_image(picture, item, facts, width, height, *font);
}

Result<RgbaImage> typeset_text_on_image(const RgbaImage& picture, const ImageStudioPlanItem& item,
                                        const ImageStudioFacts& facts, std::uint32_t width, std::uint32_t height) {
  return typeset_text_on_image(picture, item, facts, width, height, imaging::system_listing_font_candidates());
}

}  // namespace lumora::image_studio
