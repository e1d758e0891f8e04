// The records of the image studio: a task (ImageStudioTask) and its members
// (facts, plan items, source photos, counts, assets, knowledge and the
// material gathered for it), with the two enumerations they use. Each record
// is described once for the JSON codec: written compactly in declared key
// order with every key present (an absent optional as null), read back from
// JSON text (a table column) or a parsed value (a command argument) in keyed
// or positional form, with the codec's exact error texts.
//
// The task itself is only ever written; the table rebuilds it from columns.
//
// Plain values; thread-safe as values are.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/result.h"

namespace lumora::image_studio {

// Where a task stands. The order is significant: steps test a status as at
// most or after another one by it.
enum class ImageStudioStatus {
  kImported,
  kAnalyzing,
  kFactsReview,
  kPlanning,
  kSampleGenerating,
  kSampleReview,
  kBatchGenerating,
  kCompleted,
  kBlocked,
  kFailed,
};

// Where a piece of material comes from: the first five are real material,
// the last two made by AI.
enum class ImageStudioProvenance {
  kUserPhoto,
  kOfficial,
  kEcommerce,
  kVideo,
  kPublicWeb,
  kAiInferred,
  kGenerated,
};

}  // namespace lumora::image_studio

namespace lumora::json {

template <>
struct EnumText<image_studio::ImageStudioStatus> {
  static constexpr std::array<std::string_view, 10> names{
      "IMPORTED",         "ANALYZING", "FACTS_REVIEW", "PLANNING", "SAMPLE_GENERATING",
      "SAMPLE_REVIEW",    "BATCH_GENERATING", "COMPLETED", "BLOCKED", "FAILED"};
};

template <>
struct EnumText<image_studio::ImageStudioProvenance> {
  static constexpr std::array<std::string_view, 7> names{"user_photo", "official",    "ecommerce", "video",
                                                         "public_web", "ai_inferred", "generated"};
};

}  // namespace lumora::json

namespace lumora::image_studio {

// --- status ----------------------------------------------------------------

// The status's text ("IMPORTED" ... "FAILED").
std::string_view image_studio_status_name(ImageStudioStatus status);
// The status's text as a JSON string value, for audit details.
json::Value image_studio_status_text(ImageStudioStatus status);
// A stored status text: one of the ten exactly (case matters, nothing is
// trimmed); any other text, the empty one included, is kFailed.
ImageStudioStatus image_studio_status_from_text(std::string_view text);
// The label the front end shows ("已导入" ... "失败").
std::string_view image_studio_status_label(ImageStudioStatus status);

// Order tests of the status sequence.
constexpr bool status_at_most(ImageStudioStatus status, ImageStudioStatus bound) {
  return static_cast<int>(status) <= static_cast<int>(bound);
}
constexpr bool status_after(ImageStudioStatus status, ImageStudioStatus bound) {
  return static_cast<int>(status) > static_cast<int>(bound);
}

// --- provenance ------------------------------------------------------------

std::string_view provenance_text(ImageStudioProvenance provenance);
// The label the front end shows ("你的实拍图" ... "AI 生成").
std::string_view provenance_label(ImageStudioProvenance provenance);
// True for the five kinds of real material, false for the two AI-made ones.
bool is_real_provenance(ImageStudioProvenance provenance);

// --- members ---------------------------------------------------------------
//
// Every member has an initializer, so a designated initializer may leave
// out any member.

// The product facts. Array form: `color` to `structure_source` may be left
// off; `dimensions` must be present (null or text).
struct ImageStudioFacts {
  std::string product_name{};
  std::string category{};
  std::string brand{};
  std::string model{};
  std::string material{};
  std::string function{};
  std::string usage{};
  std::vector<std::string> selling_points{};
  std::optional<std::string> dimensions{};
  std::vector<std::string> unknown_facts{};
  double confidence = 0.0;
  std::string color{};
  std::vector<std::string> components{};
  std::vector<std::string> functions{};
  std::vector<std::string> usage_scenes{};
  std::string structure{};
  std::string structure_source{};

  friend bool operator==(const ImageStudioFacts&, const ImageStudioFacts&) = default;
  friend constexpr auto json_record(const ImageStudioFacts*) {
    using F = ImageStudioFacts;
    return json::record<F>("ImageStudioFacts", json::field("productName", &F::product_name),
                           json::field("category", &F::category), json::field("brand", &F::brand),
                           json::field("model", &F::model), json::field("material", &F::material),
                           json::field("function", &F::function), json::field("usage", &F::usage),
                           json::field("sellingPoints", &F::selling_points),
                           json::field("dimensions", &F::dimensions),
                           json::field("unknownFacts", &F::unknown_facts),
                           json::field("confidence", &F::confidence), json::defaulted("color", &F::color),
                           json::defaulted("components", &F::components),
                           json::defaulted("functions", &F::functions),
                           json::defaulted("usageScenes", &F::usage_scenes),
                           json::defaulted("structure", &F::structure),
                           json::defaulted("structureSource", &F::structure_source));
  }
};

// One planned image. Array form: every value is needed (`status` is last).
struct ImageStudioPlanItem {
  std::uint32_t index = 0;
  std::string kind{};
  std::string purpose{};
  std::string scene{};
  std::string composition{};
  std::string visual_focus{};
  std::string headline{};
  std::string supporting_copy{};
  std::string aspect_ratio{};
  std::string required_angle{};
  std::string avoid{};
  std::string claim{};
  std::string evidence{};
  std::string visual_kind{};
  std::string status{};

  friend bool operator==(const ImageStudioPlanItem&, const ImageStudioPlanItem&) = default;
  friend constexpr auto json_record(const ImageStudioPlanItem*) {
    using P = ImageStudioPlanItem;
    return json::record<P>("ImageStudioPlanItem", json::field("index", &P::index), json::field("kind", &P::kind),
                           json::field("purpose", &P::purpose), json::field("scene", &P::scene),
                           json::field("composition", &P::composition),
                           json::field("visualFocus", &P::visual_focus), json::field("headline", &P::headline),
                           json::field("supportingCopy", &P::supporting_copy),
                           json::field("aspectRatio", &P::aspect_ratio),
                           json::defaulted("requiredAngle", &P::required_angle),
                           json::defaulted("avoid", &P::avoid), json::defaulted("claim", &P::claim),
                           json::defaulted("evidence", &P::evidence),
                           json::defaulted("visualKind", &P::visual_kind), json::field("status", &P::status));
  }
};

// One product photo. Every field has a default; array form: any number of
// values may be left off.
struct ImageStudioSourceImage {
  std::optional<std::string> path{};
  std::optional<std::string> asset_ref{};
  std::string angle{};
  bool rights_confirmed = false;
  std::string source{};
  std::optional<std::string> source_domain{};

  friend bool operator==(const ImageStudioSourceImage&, const ImageStudioSourceImage&) = default;
  friend constexpr auto json_record(const ImageStudioSourceImage*) {
    using S = ImageStudioSourceImage;
    return json::record<S>("ImageStudioSourceImage", json::defaulted("path", &S::path),
                           json::defaulted("assetRef", &S::asset_ref), json::defaulted("angle", &S::angle),
                           json::defaulted("rightsConfirmed", &S::rights_confirmed),
                           json::defaulted("source", &S::source),
                           json::defaulted("sourceDomain", &S::source_domain));
  }
};

// Images asked for per kind; all five are needed in either form.
struct ImageStudioCounts {
  std::uint32_t main = 0;
  std::uint32_t scene = 0;
  std::uint32_t selling = 0;
  std::uint32_t detail = 0;
  std::uint32_t sku = 0;

  friend bool operator==(const ImageStudioCounts&, const ImageStudioCounts&) = default;
  friend constexpr auto json_record(const ImageStudioCounts*) {
    using C = ImageStudioCounts;
    return json::record<C>("ImageStudioCounts", json::field("main", &C::main), json::field("scene", &C::scene),
                           json::field("selling", &C::selling), json::field("detail", &C::detail),
                           json::field("sku", &C::sku));
  }
};

// The counts a task gets when its stored counts cannot be read: 5/2/1/2/1.
ImageStudioCounts default_image_studio_counts();

// One image made for the task. Array form: `confirmed` to
// `consistency_note` may be left off; the four optional texts before them
// must be present (null or text).
struct ImageStudioAsset {
  std::string kind{};
  std::uint32_t index = 0;
  std::optional<std::string> asset_ref{};
  std::optional<std::string> output_path{};
  std::optional<std::string> quality{};
  std::optional<std::string> error{};
  bool confirmed = false;
  // One of the provenance texts, kept as plain text whatever it holds.
  std::string provenance{};
  std::string source_label{};
  std::optional<std::string> consistency_note{};

  friend bool operator==(const ImageStudioAsset&, const ImageStudioAsset&) = default;
  friend constexpr auto json_record(const ImageStudioAsset*) {
    using A = ImageStudioAsset;
    return json::record<A>("ImageStudioAsset", json::field("kind", &A::kind), json::field("index", &A::index),
                           json::field("assetRef", &A::asset_ref), json::field("outputPath", &A::output_path),
                           json::field("quality", &A::quality), json::field("error", &A::error),
                           json::defaulted("confirmed", &A::confirmed),
                           json::defaulted("provenance", &A::provenance),
                           json::defaulted("sourceLabel", &A::source_label),
                           json::defaulted("consistencyNote", &A::consistency_note));
  }
};

// One piece of visual material. The provenance is read strictly. Array
// form: `source_domain` to `confidence` may be left off.
struct ImageStudioMaterial {
  std::string angle{};
  std::string kind{};
  ImageStudioProvenance provenance = ImageStudioProvenance::kUserPhoto;
  std::string source_label{};
  std::optional<std::string> source_domain{};
  std::optional<std::string> local_path{};
  std::string note{};
  double confidence = 0.0;

  friend bool operator==(const ImageStudioMaterial&, const ImageStudioMaterial&) = default;
  friend constexpr auto json_record(const ImageStudioMaterial*) {
    using M = ImageStudioMaterial;
    return json::record<M>("ImageStudioMaterial", json::field("angle", &M::angle), json::field("kind", &M::kind),
                           json::field("provenance", &M::provenance),
                           json::field("sourceLabel", &M::source_label),
                           json::defaulted("sourceDomain", &M::source_domain),
                           json::defaulted("localPath", &M::local_path), json::defaulted("note", &M::note),
                           json::defaulted("confidence", &M::confidence));
  }
};

// How the product's identity was established and the material gathered for
// it. Every field has a default: an empty object is a valid knowledge.
struct ImageStudioKnowledge {
  std::string identity_source{};
  std::vector<std::string> research_queries{};
  std::vector<ImageStudioMaterial> materials{};
  // Fact name ("product_name", "brand", ...) to where its value comes from.
  std::map<std::string, std::string> field_sources{};
  std::string research_note{};
  std::optional<std::string> researched_at{};

  friend bool operator==(const ImageStudioKnowledge&, const ImageStudioKnowledge&) = default;
  friend constexpr auto json_record(const ImageStudioKnowledge*) {
    using K = ImageStudioKnowledge;
    return json::record<K>("ImageStudioKnowledge", json::defaulted("identitySource", &K::identity_source),
                           json::defaulted("researchQueries", &K::research_queries),
                           json::defaulted("materials", &K::materials),
                           json::defaulted("fieldSources", &K::field_sources),
                           json::defaulted("researchNote", &K::research_note),
                           json::defaulted("researchedAt", &K::researched_at));
  }
};

// --- the task --------------------------------------------------------------

// One product-image job of the seller (20 keys in this order).
struct ImageStudioTask {
  std::string id{};
  std::string store_id{};
  std::string platform{};
  std::string product_name{};
  std::optional<std::string> source_image_path{};
  std::optional<std::string> source_image_ref{};
  std::vector<ImageStudioSourceImage> source_images{};
  std::optional<ImageStudioFacts> facts{};
  std::vector<ImageStudioPlanItem> plan{};
  ImageStudioStatus status = ImageStudioStatus::kImported;
  std::optional<ImageStudioAsset> sample_asset{};
  bool sample_confirmed = false;
  std::vector<ImageStudioAsset> remaining_assets{};
  std::vector<std::string> missing_angles{};
  ImageStudioCounts counts{};
  ImageStudioKnowledge knowledge{};
  std::optional<std::string> plan_note{};
  std::optional<std::string> error{};
  std::string created_at{};
  std::string updated_at{};

  friend bool operator==(const ImageStudioTask&, const ImageStudioTask&) = default;
  friend constexpr auto json_record(const ImageStudioTask*) {
    using T = ImageStudioTask;
    return json::record<T>(
        "ImageStudioTask", json::field("id", &T::id), json::field("storeId", &T::store_id),
        json::field("platform", &T::platform), json::field("productName", &T::product_name),
        json::field("sourceImagePath", &T::source_image_path), json::field("sourceImageRef", &T::source_image_ref),
        json::field("sourceImages", &T::source_images), json::field("facts", &T::facts),
        json::field("plan", &T::plan), json::field("status", &T::status),
        json::field("sampleAsset", &T::sample_asset), json::field("sampleConfirmed", &T::sample_confirmed),
        json::field("remainingAssets", &T::remaining_assets), json::field("missingAngles", &T::missing_angles),
        json::field("counts", &T::counts), json::field("knowledge", &T::knowledge),
        json::field("planNote", &T::plan_note), json::field("error", &T::error),
        json::field("createdAt", &T::created_at), json::field("updatedAt", &T::updated_at));
  }
};

// A new task id: "image-studio-" and 32 lowercase hexadecimal digits of a
// random version-4 UUID (45 characters).
std::string new_image_studio_task_id();

// --- writers and readers ---------------------------------------------------
//
// Writers give the compact JSON text a column and a reply share; they
// cannot fail. Readers give the record or the codec's error text
// ("missing field `x`", "duplicate field `x`", "invalid length N, expected
// struct X with M elements", "unknown variant ...", "invalid type ...").

std::string image_studio_task_text(const ImageStudioTask& task);

template <class Member>
std::string member_text(const Member& member) {
  return json::to_text(member);
}

// From JSON text: a whole text holding only the value (and white space).
template <class Member>
Result<Member> member_from_text(std::string_view text) {
  auto read = json::from_text<Member>(text);
  if (!read) return fail(read.error().text());
  return std::move(*read);
}

// From a parsed value (a command argument).
template <class Member>
Result<Member> member_from_value(const json::Value& value) {
  auto read = json::from_value<Member>(value);
  if (!read) return fail(read.error().text());
  return std::move(*read);
}

}  // namespace lumora::image_studio

// The records' codecs are compiled once, in studio_records.cpp.
namespace lumora {
extern template struct json::Codec<image_studio::ImageStudioFacts>;
extern template struct json::Codec<image_studio::ImageStudioPlanItem>;
extern template struct json::Codec<image_studio::ImageStudioSourceImage>;
extern template struct json::Codec<image_studio::ImageStudioCounts>;
extern template struct json::Codec<image_studio::ImageStudioAsset>;
extern template struct json::Codec<image_studio::ImageStudioMaterial>;
extern template struct json::Codec<image_studio::ImageStudioKnowledge>;
extern template struct json::Codec<image_studio::ImageStudioTask>;
}  // namespace lumora
