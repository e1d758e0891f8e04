/*
 * Builds a product's identity record from text facts and later ties it to one checked source
 * photo. Both builders start from the same unconfirmed skeleton with the unmeasured evidence
 * listed as missing, then fill the text fields by trimming given values or searching the fact
 * list. Validation takes the record by reference, turns the main photo's reference into a file
 * inside the asset folder, hashes it, checks that it is a picture, and writes to the record only
 * once those steps have passed. Confirmation is computed from the record, so it has to follow the
 * storing of the digest.
 */
#include "product_engine/product_dna_building.h"

#include <algorithm>
#include <array>

#include "common/hashing.h"
#include "common/text.h"
#include "common/time_text.h"
#include "imaging/image_decoder.h"
#include "platform/asset_reference.h"

namespace lumora::product_engine {
namespace {

constexpr std::array<std::string_view, 2> kBrand = {"brand", "品牌"};
constexpr std::array<std::string_view, 2> kModel = {"model", "型号"};
constexpr std::array<std::string_view, 2> kColor = {"color", "颜色"};
constexpr std::array<std::string_view, 2> kMaterial = {"material", "材质"};
// A key has to equal a candidate as a whole, so the key "spec" needs its own entry beside
// "specification". In a label any listed word is enough: "包装尺寸" matches through "尺寸".
constexpr std::array<std::string_view, 5> kSpecification = {"specification", "spec", "规格", "尺寸", "容量"};

// What no step measures, in the order the facts-based DNA lists it.
const std::vector<std::string> kUnmeasured = {"primary_image_hash", "product_bounds",   "alpha_mask",
                                              "contour_signature",  "logo_regions",     "key_part_regions",
                                              "part_count"};

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

// The trimmed reference when it is given and not blank.
std::optional<std::string> usable_reference(std::optional<std::string_view> source_ref) {
  // An absent and a blank reference end alike, so the builders need only test the optional.
  if (!source_ref || is_blank(*source_ref)) return std::nullopt;
  return trimmed(*source_ref);
}

// The parts both builders share: the source photo, the default rules, the
// version and the time.
ProductDna built_dna(const std::optional<std::string>& reference) {
  ProductDna dna;
  dna.schema_version = 1;
  if (reference) {
    // The digest starts absent and is filled by `validate_product_dna_images`. Without a reference
    // the photo list stays empty, and that check then answers that the main photo is missing.
    dna.visual_identity.original_images.push_back({*reference, std::nullopt, "front", true, true});
  }
  dna.protection_rules = default_protection_rules();
  dna.confirmed = false;
  dna.updated_at = now_offset_text();
  return dna;
}

// The size test is a shortcut: lowering ASCII letters keeps the length, so keys of another size
// cannot match and are not copied. The label search is case-sensitive, so for the candidate
// "brand" a key "Brand" matches but a label "Brand" does not.
bool fact_matches(const ProductFact& fact, std::string_view candidate) {
  return (fact.key.size() == candidate.size() && ascii_lower(fact.key) == ascii_lower(candidate)) ||
         fact.label.find(candidate) != std::string::npos;
}

// The reference's relative path, or the error text of its first fault.
Result<std::filesystem::path> reference_path(const ProductReferenceImage& image) {
  // Two stages with separate errors: the text must have the form of a listing asset reference, and
  // what follows that form must be an acceptable relative path. The file system is not consulted
  // until `resolved_file`.
  auto rest = platform::listing_asset_reference_rest(image.asset_ref);
  if (!rest) return std::unexpected("Product DNA 商品图不是受控素材引用");
  auto relative = platform::relative_asset_path(*rest);
  if (!relative) return std::unexpected("Product DNA 商品图引用包含非法路径");
  return *relative;
}

Result<std::filesystem::path> resolved_file(const std::filesystem::path& assets_dir,
                                            const std::filesystem::path& relative) {
  auto file = platform::resolve_asset_file(assets_dir, relative);
  if (file) return *file;
  // The first two failures carry a cause worth showing. A path outside the folder and one that is
  // not a regular file share the general answer after the switch.
  switch (file.error().failure) {
    case platform::AssetFileFailure::kFolderUnavailable:
      return std::unexpected("商品素材目录不可用：" + file.error().cause);
    case platform::AssetFileFailure::kUnresolvable:
      return std::unexpected("Product DNA 商品源图不可读取：" + file.error().cause);
    case platform::AssetFileFailure::kOutside:
    case platform::AssetFileFailure::kNotRegularFile: break;
  }
  return std::unexpected("Product DNA 商品源图不在受控素材目录");
}

}  // namespace

std::string lookup_fact_value(std::span<const ProductFact> facts, std::span<const std::string_view> candidates) {
  // Facts are the outer loop, so list order decides between two matching facts and candidate order
  // never changes the result. A matching fact with a blank value also ends the search and gives an
  // empty text.
  for (const auto& fact : facts) {
    for (std::string_view candidate : candidates) {
      if (fact_matches(fact, candidate)) return trimmed(fact.value);
    }
  }
  return {};
}

ProductDna build_product_dna_with_source_image(const ProductAnalysisResult& analysis,
                                               std::optional<std::string_view> source_ref) {
  const auto reference = usable_reference(source_ref);
  ProductDna dna = built_dna(reference);
  dna.missing_evidence = kUnmeasured;
  // Only this builder records the lack of a photo; the facts-based one leaves its list at
  // `kUnmeasured`.
  if (!reference) dna.missing_evidence.push_back("primary_source_image");
  // `std::unique` removes only neighbouring duplicates, so the sort must come first. It also fixes
  // the order: "primary_source_image" lands between "primary_image_hash" and "product_bounds".
  std::sort(dna.missing_evidence.begin(), dna.missing_evidence.end());
  dna.missing_evidence.erase(std::unique(dna.missing_evidence.begin(), dna.missing_evidence.end()),
                             dna.missing_evidence.end());

  auto& facts = dna.facts;
  facts.name = trimmed(analysis.product_name);
  facts.brand = trimmed(analysis.brand);
  facts.model = trimmed(analysis.model);
  facts.category = trimmed(analysis.category);
  facts.color = lookup_fact_value(analysis.facts, kColor);
  // The analysis's own material wins; the fact list is searched only when that field is blank.
  // Colour and specification are always searched.
  facts.material = is_blank(analysis.material) ? lookup_fact_value(analysis.facts, kMaterial)
                                               : trimmed(analysis.material);
  facts.specification = lookup_fact_value(analysis.facts, kSpecification);
  dna.visual_identity.dominant_colors = analysis.visual_profile.colors;
  return dna;
}

ProductDna build_product_dna_from_facts(std::string_view product_name, std::string_view category,
                                        std::span<const ProductFact> facts, std::optional<std::string_view> source_ref) {
  ProductDna dna = built_dna(usable_reference(source_ref));
  dna.missing_evidence = kUnmeasured;
  dna.facts.name = trimmed(product_name);
  dna.facts.brand = lookup_fact_value(facts, kBrand);
  dna.facts.model = lookup_fact_value(facts, kModel);
  dna.facts.category = trimmed(category);
  dna.facts.color = lookup_fact_value(facts, kColor);
  dna.facts.material = lookup_fact_value(facts, kMaterial);
  dna.facts.specification = lookup_fact_value(facts, kSpecification);
  return dna;
}

Status validate_product_dna_images(ProductDna& dna, const std::filesystem::path& assets_dir) {
  auto& images = dna.visual_identity.original_images;
  // With several photos marked primary, the first in the list is the one checked and
  // fingerprinted.
  auto primary = std::find_if(images.begin(), images.end(), [](const auto& image) { return image.primary; });
  if (primary == images.end()) return std::unexpected("Product DNA 缺少主商品图");
  const auto relative = LUMORA_TRY(reference_path(*primary));
  // Only a regular file passes: a FIFO or device would block the read.
  const auto file = LUMORA_TRY(resolved_file(assets_dir, relative));
  auto digest = sha256_hex_file_detailed(file);
  if (!digest) {
    // The failed step picks the wording: a file that could not be opened is reported as
    // unreadable, a failure after that as a fingerprint that could not be computed.
    const bool opening = digest.error().step == FileDigestStep::kOpen;
    return std::unexpected((opening ? "无法读取商品源图：" : "无法计算商品图片指纹：") + digest.error().cause);
  }
  // The DNA's identity photo must be a whole picture: a text, an empty or a
  // cut-off file under a picture's name would be confirmed as the product's
  // look and fail only at the first image made from it.
  LUMORA_TRY(imaging::check_photo_file(file));

  // No step below returns an error, which is what leaves the record untouched on failure. A new
  // check that can fail belongs above this line.
  primary->sha256 = *digest;
  dna.visual_identity.primary_image_hash = *digest;
  std::erase(dna.missing_evidence, "primary_image_hash");
  // Needs the hash stored just above, since confirmation requires it. The result can still be
  // false while the call succeeds, for example when the name is blank.
  dna.confirmed = product_dna_is_confirmed(dna);
  dna.updated_at = now_offset_text();
  return {};
}

bool product_dna_is_confirmed(const ProductDna& dna) {
  const auto& images = dna.visual_identity.original_images;
  // Both flags must sit on the same photo: one primary photo without rights and a second cleared
  // but not primary do not confirm the DNA.
  return !is_blank(dna.facts.name) && dna.visual_identity.primary_image_hash.has_value() &&
         std::any_of(images.begin(), images.end(),
                     [](const auto& image) { return image.primary && image.rights_confirmed; });
}

}  // namespace lumora::product_engine
