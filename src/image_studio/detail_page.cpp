/*
 * Builds one long picture for a product's detail page out of a set's finished images and records
 * it as a new asset. compose_detail_page drives the steps in order: choose_detail_page_sections
 * picks usable image files and their texts, render_detail_page stacks a header, the pictures, a
 * parameter table and a footer, and the result is written as PNG and decoded again to check it.
 * Warnings found on a source image travel with its section into the new asset's quality text. The
 * drawing helpers work on separate blocks, which are pasted onto the page last.
 */
#include "image_studio/detail_page.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/ids.h"
#include "common/text.h"
#include "image_studio/reference_sources.h"
#include "image_studio/set_consistency.h"
#include "image_studio/set_image_generation.h"
#include "image_studio/studio_typesetting.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/pixel_routines.h"
#include "imaging/text_drawing.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using imaging::ListingFont;
using imaging::Rgb;
using imaging::RgbaImage;

// Page order and priority in one: when the section limit is reached, images of the later kinds are
// the ones left out. Kinds not listed here do not reach the page.
constexpr std::array<std::string_view, 5> kSectionKinds = {"main", "selling", "detail", "scene", "sku"};
constexpr std::uint32_t kBandHeight = 82;
constexpr std::uint32_t kSpacerHeight = 27;
constexpr std::int32_t kTextLeft = 46;
// Counted from kTextLeft: 46 + 658 puts the right limit of wrapped text at x = 704.
constexpr std::uint32_t kTextWidth = 658;
constexpr Rgb kSpacerGrey{246, 246, 249};
constexpr Rgb kTableBackground{248, 247, 252};
constexpr std::string_view kFooterText = "正品保障 · 极速发货 · 七天无理由退换";
constexpr std::string_view kDetailSourceLabel = "本地确定性排版合成（图片全部来自这套图的产出）";

RgbaImage filled_block(std::uint32_t height, Rgb colour) {
  return RgbaImage(kDetailPageWidth, height, {colour.r, colour.g, colour.b, 255});
}

// A deep violet band with one white line centred vertically at x = 46.
void draw_band(RgbaImage& block, const ListingFont& font, std::string_view text, float size) {
  fill_rounded_rect(block, 0, 0, static_cast<std::int32_t>(kDetailPageWidth), kBandHeight, 0, kDeepViolet, 1.0f);
  const std::uint32_t h = imaging::measure_text_run(font, size, text).height;
  // Centres the line, rounding down: a text 31 high starts at (82 - 31) / 2 = 25. Both values are
  // unsigned, so a text taller than the band is caught first and starts at 0 instead of wrapping
  // round.
  const std::int32_t y = h > kBandHeight ? 0 : static_cast<std::int32_t>((kBandHeight - h) / 2);
  draw_studio_text(block, font, text, kTextLeft, y, size, kWhite);
}

// The trimmed views point into `facts`, and each branch copies them before returning. Brand "象牌"
// and name "保温杯" are joined by a full-width space; with both blank a general heading is used.
std::string header_text(const ImageStudioFacts& facts) {
  const std::string_view brand = trim(facts.brand);
  const std::string_view name = trim(facts.product_name);
  // A name that already starts with the brand is not preceded by it again
  // ("象牌保温杯", not "象牌　象牌保温杯").
  if (!brand.empty() && name.starts_with(brand)) return std::string(name);
  if (!brand.empty() && !name.empty()) return std::string(brand) + "\u3000" + std::string(name);
  if (!brand.empty()) return std::string(brand);
  if (!name.empty()) return std::string(name);
  return "商品详情";
}

// The section's picture scaled to the page width, or nothing when the file
// does not decode.
std::optional<RgbaImage> scaled_picture(const fs::path& file) {
  auto decoded = imaging::decode_image_file(file);
  if (!decoded) return std::nullopt;
  const int w = imaging::image_width(decoded->get());
  const int h = imaging::image_height(decoded->get());
  const float scale = static_cast<float>(kDetailPageWidth) / static_cast<float>(std::max(1, w));
  const float scaled = static_cast<float>(h) * scale;
  // A very wide, flat picture can scale to less than one pixel in height; 1 is the smallest height
  // asked for.
  const int height = scaled >= 1.0f ? static_cast<int>(std::min(scaled, 2147483647.0f)) : 1;
  auto resized = imaging::resize_to(decoded->get(), static_cast<int>(kDetailPageWidth), height,
                                    imaging::ResizeFilter::kLanczos3);
  if (!resized) return std::nullopt;
  auto pixels = imaging::rgba_from_vips(resized->get());
  if (!pixels) return std::nullopt;
  return std::move(*pixels);
}

// Every section's picture, decoded and scaled on two threads with one
// library thread each: the pictures are independent and decoding is most of
// a page's time.
std::vector<std::optional<RgbaImage>> scaled_pictures(const std::vector<DetailPageSection>& sections) {
  // Sized before the threads start and not resized afterwards, so both can write to their own
  // elements without a lock.
  std::vector<std::optional<RgbaImage>> pictures(sections.size());
  // The name keeps this object alive until the function returns, past the helper's join; an
  // unnamed temporary would be destroyed at the end of the statement.
  const imaging::ScopedImageConcurrency library_threads(1);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to a single thread; a thread stops once it draws an
    // index past the end.
    for (std::size_t i = next++; i < sections.size(); i = next++) {
      // Memory running out on one picture costs that section, as a file that
      // does not decode would, not the process (the helper thread has no
      // caller to throw to).
      try {
        pictures[i] = scaled_picture(sections[i].image_path);
      } catch (const std::bad_alloc&) {
        pictures[i].reset();
      }
    }
  };
  {
    // The calling thread works too. The helper is joined when this block ends, so the pictures are
    // complete before they are returned and the references captured by `work` stay valid.
    std::jthread helper(work);
    work();
  }
  return pictures;
}

// The section's picture with its chip and texts.
RgbaImage section_block(RgbaImage block, const DetailPageSection& section, const ListingFont& font) {
  const auto block_height = static_cast<std::int32_t>(block.height());

  const std::string_view label = trim(section.label);
  if (!label.empty()) draw_studio_chip(block, font, label, 23, 23, 18.0f, kInk);

  if (!is_blank(section.title)) {
    // Shading has to come before the title and subtitle, which it would otherwise darken.
    shade_image_bottom(block, 0.55f, 0.72f);
    const std::string_view subtitle = section.subtitle ? trim(*section.subtitle) : std::string_view();
    const auto lines = wrap_studio_text_lines(font, trim(section.title), 39.0f, kTextWidth, 2);
    const auto n = static_cast<std::int32_t>(lines.size());
    // Counts up from the bottom edge, 48 per title line plus the room beneath. For a block 750
    // high with two title lines and a subtitle, the title starts at 750 - 96 - 86 = 568 and the
    // subtitle at 568 + 96 + 4 = 668; without a subtitle the title starts at 599.
    const std::int32_t first = block_height - 48 * n - (subtitle.empty() ? 55 : 86);
    for (std::int32_t i = 0; i < n; ++i) {
      draw_studio_text(block, font, lines[i], kTextLeft, first + 48 * i, 39.0f, kWhite);
    }
    if (!subtitle.empty()) {
      const auto sub_lines = wrap_studio_text_lines(font, subtitle, 21.0f, kTextWidth, 2);
      for (std::size_t i = 0; i < sub_lines.size(); ++i) {
        const std::int32_t y = first + 48 * n + 4 + 29 * static_cast<std::int32_t>(i);
        draw_studio_text(block, font, sub_lines[i], kTextLeft, y, 21.0f, kLavender);
      }
    }
  }
  return block;
}

std::optional<RgbaImage> table_block(const ImageStudioFacts& facts, const ListingFont& font) {
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  // Blank values take no row, and with no rows left there is no table. The views point into
  // `facts` and are used within this call only.
  const auto add = [&rows](std::string_view label, std::string_view value) {
    if (!is_blank(value)) rows.emplace_back(label, value);
  };
  add("品牌", facts.brand);
  add("型号", facts.model);
  add("材质", facts.material);
  add("功能", facts.function);
  if (facts.dimensions) add("规格", *facts.dimensions);
  if (rows.empty()) return std::nullopt;

  // Three rows give 128 + 132 = 260 pixels, with rows at 97, 141 and 185, clear of the band's 82.
  RgbaImage block = filled_block(128 + 44 * static_cast<std::uint32_t>(rows.size()), kTableBackground);
  draw_band(block, font, "规格参数", 30.0f);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int32_t y = 97 + 44 * static_cast<std::int32_t>(i);
    draw_studio_text(block, font, rows[i].first, kTextLeft, y, 21.0f, kAccentViolet);
    draw_studio_text(block, font, rows[i].second, 166, y, 21.0f, kInk);
  }
  return block;
}

// The untypeset copy set image generation keeps beside an image, when there.
std::filesystem::path drawn_image_path(const std::filesystem::path& file) {
  // "main-1.png" leads to "main-1-model.png" in the same folder. That copy is preferred because
  // section_block draws its own title onto the picture.
  std::filesystem::path sibling = file.parent_path() / (file.stem().string() + "-model.png");
  std::error_code error;
  // The error_code overload does not throw: a path that cannot be checked counts as absent, and
  // the image itself is used.
  return std::filesystem::is_regular_file(sibling, error) ? sibling : file;
}

// The result points into `task.plan` and holds only while the plan is unchanged. Null means no
// plan entry, and the section's title then falls back to the kind's label.
const ImageStudioPlanItem* matching_item(const ImageStudioTask& task, const ImageStudioAsset& asset) {
  for (const ImageStudioPlanItem& item : task.plan)
    if (item.kind == asset.kind && item.index == asset.index) return &item;
  return nullptr;
}

constexpr std::string_view kIllustrationChip = "示意图";

// What the set says against the asset's picture, each note naming the
// image: its quality's notes on the picture itself and a failed
// consistency review. The page draws that picture, so it shares them.
std::vector<std::string> picture_warnings(const ImageStudioAsset& asset) {
  std::vector<std::string> notes;
  if (asset.quality) {
    std::string_view rest = *asset.quality;
    // Text before the first mark is skipped. Each round cuts through the next mark and reads up to
    // the one after it, or to the end: "text", mark, "A", mark, "B" yields "A", then "B".
    for (std::size_t mark = rest.find(kQualityNoteMark); mark != std::string_view::npos; mark = rest.find(kQualityNoteMark)) {
      rest.remove_prefix(mark + kQualityNoteMark.size());
      const std::string_view note = rest.substr(0, rest.find(kQualityNoteMark));
      if (note_doubts_picture(note)) notes.emplace_back(note);
    }
  }
  if (asset.consistency_note && consistency_note_failed(*asset.consistency_note)) {
    notes.push_back(*asset.consistency_note);
  }
  // Adds the image's number and kind, since notes from several images end up in one text.
  for (std::string& note : notes) {
    note = fmt::format("第 {} 张（{}）：{}", asset.index, plan_item_kind_label(asset.kind), note);
  }
  return notes;
}

}  // namespace

std::vector<DetailPageSection> choose_detail_page_sections(const ImageStudioTask& task,
                                                           const std::vector<ImageStudioAsset>& assets) {
  std::vector<DetailPageSection> sections;
  for (std::string_view kind : kSectionKinds) {
    // Starts afresh for each kind, so main 1 and selling 1 can both appear.
    std::set<std::uint32_t> seen_indexes;
    for (const ImageStudioAsset& asset : assets) {
      if (sections.size() >= kDetailPageMaxSections) return sections;
      if (asset.kind != kind) continue;
      // The first asset with a given kind and index speaks for it; the index counts as taken even
      // if a check below then skips that asset.
      if (!seen_indexes.insert(asset.index).second) continue;
      if (!asset.output_path) continue;
      const std::filesystem::path file(*asset.output_path);
      std::error_code error;
      if (!std::filesystem::is_regular_file(file, error)) continue;

      DetailPageSection section;
      section.image_path = drawn_image_path(file);
      // The page goes to buyers as it is: the seller's note on where a
      // picture came from stays in the view; a derived view is only marked
      // as an illustration.
      section.label = asset.provenance == provenance_text(ImageStudioProvenance::kAiInferred)
                          ? std::string(kIllustrationChip)
                          : std::string();
      const ImageStudioPlanItem* item = matching_item(task, asset);
      if (item) {
        // Claim and evidence come first; headline and supporting copy stand in when those are
        // blank.
        section.title = !is_blank(item->claim) ? item->claim : item->headline;
        section.subtitle = !is_blank(item->evidence) ? item->evidence : item->supporting_copy;
      }
      if (is_blank(section.title)) section.title = plan_item_kind_label(asset.kind);
      section.warnings = picture_warnings(asset);
      sections.push_back(std::move(section));
    }
  }
  return sections;
}

Result<RgbaImage> render_detail_page(const std::vector<DetailPageSection>& sections, const ImageStudioFacts& facts,
                                     const ListingFont& font) {
  std::vector<RgbaImage> blocks;
  std::uint64_t total = 0;
  // Blocks that would start at or below the page's bottom are dropped, so
  // they are not drawn either.
  const auto add = [&](RgbaImage block) {
    total += block.height();
    blocks.push_back(std::move(block));
  };
  const auto full = [&] { return total >= kDetailPageMaxHeight; };

  RgbaImage header = filled_block(kBandHeight, kDeepViolet);
  draw_band(header, font, header_text(facts), 30.0f);
  add(std::move(header));
  std::vector<std::optional<RgbaImage>> pictures = scaled_pictures(sections);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (full()) break;
    // Moves the pixels out, so a picture can be used once. One that could not be decoded is left
    // out, while its spacer is still added.
    if (pictures[i]) add(section_block(std::move(*pictures[i]), sections[i], font));
    if (full()) break;
    add(filled_block(kSpacerHeight, kSpacerGrey));
  }
  if (!full()) {
    if (std::optional<RgbaImage> table = table_block(facts, font)) add(std::move(*table));
  }
  if (!full()) {
    RgbaImage footer = filled_block(kBandHeight, kDeepViolet);
    draw_band(footer, font, kFooterText, 21.0f);
    add(std::move(footer));
  }

  // The last block may begin above the limit and reach past it, so the page's height is cut to the
  // limit here.
  const auto height = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, kDetailPageMaxHeight));
  RgbaImage page(kDetailPageWidth, height, {255, 255, 255, 255});
  std::uint64_t y = 0;
  for (const RgbaImage& block : blocks) {
    if (y >= height) break;
    imaging::overlay_rgba(page, block, 0, static_cast<std::uint32_t>(y));
    y += block.height();
  }
  return page;
}

Result<ImageStudioAsset> compose_detail_page(const ImageStudioTask& task, const std::vector<ImageStudioAsset>& assets,
                                             const std::vector<std::filesystem::path>& font_candidates) {
  const std::vector<DetailPageSection> sections = choose_detail_page_sections(task, assets);
  // Checked before the font search and the drawing, so a set with too few usable pictures costs
  // little.
  if (sections.size() < 2) return fail(kTooFewDetailImages);
  const std::unique_ptr<ListingFont> font = LUMORA_TRY(find_typesetting_font(font_candidates));
  const RgbaImage page = LUMORA_TRY(render_detail_page(sections, task.facts.value_or(ImageStudioFacts{}), *font));

  std::filesystem::path folder;
  // The page goes beside the set's images: the first asset with a path names the folder. At least
  // two sections exist by now, and each came from such an asset, so the loop finds one.
  for (const ImageStudioAsset& asset : assets) {
    if (asset.output_path) {
      folder = std::filesystem::path(*asset.output_path).parent_path();
      break;
    }
  }
  // Eight random hex digits make it unlikely that a new page overwrites an earlier one.
  const std::string file_name = "detail-page-" + uuid_simple(random_uuid_v4()).substr(0, 8) + ".png";
  const std::filesystem::path file = folder / file_name;
  if (Status written = imaging::write_png_file(file, page); !written)
    return fail("无法保存详情页长图：" + written.error());
  // Decodes the stored file, so the size reported below is the one on disk and not the one in
  // memory.
  auto read_back = imaging::decode_image_file(file);
  if (!read_back) return fail("无法核验详情页长图：" + read_back.error());
  const int width = imaging::image_width(read_back->get());
  const int height = imaging::image_height(read_back->get());

  ImageStudioAsset asset;
  asset.kind = "detail_page";
  asset.index = 100;
  asset.asset_ref = "asset://listing-assets/generated/image-studio/" + ascii_slug(task.id) + "/" + file_name;
  asset.output_path = file.string();
  // A page drawn from a picture the set warns against is not offered for
  // upload as it is: it says which pictures, and why.
  std::string quality = fmt::format("本地排版详情页长图；尺寸 {}x{}", width, height);
  std::string notes;
  for (const DetailPageSection& section : sections) {
    // Puts the same mark before each warning that picture_warnings splits on, so the notes can be
    // told apart again.
    for (const std::string& warning : section.warnings) notes += std::string(kQualityNoteMark) + warning;
  }
  quality += notes.empty() ? std::string("，可直接上传到详情页") : "，用到的图有问题，处理后再上传到详情页" + notes;
  asset.quality = std::move(quality);
  asset.confirmed = false;
  asset.provenance = "generated";
  asset.source_label = kDetailSourceLabel;
  return asset;
}

Result<ImageStudioAsset> compose_detail_page(const ImageStudioTask& task, const std::vector<ImageStudioAsset>& assets) {
  return compose_detail_page(task, assets, imaging::system_listing_font_candidates());
}

}  // namespace lumora::image_studio
