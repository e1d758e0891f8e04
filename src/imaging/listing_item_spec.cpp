/*
 * Reads one item of an image plan into a typed job, replacing missing or wrongly typed fields with
 * defaults instead of reporting an error. Small readers each handle one kind of value, and
 * listing_image_job_from_plan_item calls them in an order where some defaults depend on fields
 * read earlier. The source regions and the stage check are separate entry points.
 */
#include "imaging/listing_item_spec.h"

#include "common/json/json.h"
#include "common/text.h"

namespace lumora::imaging {
namespace {

// An absent key and a value of another type look the same to the caller; an empty string still
// counts as present.
std::optional<std::string> string_at(const json::Value& item, std::string_view key) {
  const json::Value* value = item.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// A non-negative integer (a float or a negative number counts as missing).
std::optional<std::uint64_t> count_at(const json::Value& item, std::string_view key) {
  const json::Value* value = item.find(key);
  if (value == nullptr || value->kind() != json::Value::Kind::kUnsigned) return std::nullopt;
  return value->as_unsigned();
}

std::uint32_t pixel_size_at(const json::Value& item, std::string_view key) {
  const auto size = count_at(item, key);
  // A value too large for 32 bits falls back to 800 instead of being truncated: 4294967297 would
  // otherwise become 1. Zero is kept as given.
  if (!size || *size > UINT32_MAX) return 800;
  return static_cast<std::uint32_t>(*size);
}

std::string trimmed_cut(const json::Value& item, std::string_view key, std::size_t max_chars) {
  // Trims before cutting, so leading spaces do not use up the character limit.
  return truncate_chars(trim(string_at(item, key).value_or("")), max_chars);
}

std::string layout_template_of(const json::Value& item, const std::string& kind) {
  const std::string fallback = kind == "detail" ? "detail_hero" : "hero_bottom";
  // The camel-case key wins whenever it exists, even when its value is unusable.
  for (std::string_view key : {"layoutTemplate", "layout_template"}) {
    if (item.find(key) != nullptr) return string_at(item, key).value_or(fallback);
  }
  return fallback;
}

// The list under `key` when it is an array whose every element reads as a
// `Record`; anything else gives the empty list (all or nothing).
template <typename Record>
std::vector<Record> whole_list_at(const json::Value& item, std::string_view key) {
  const json::Value* value = item.find(key);
  if (value == nullptr || !value->is_array()) return {};
  auto records = json::from_value<std::vector<Record>>(*value);
  return records ? std::move(*records) : std::vector<Record>{};
}

}  // namespace

ListingImageItem listing_image_job_from_plan_item(const json::Value& item) {
  ListingImageItem spec;
  // Anything but an object gives the job with its declared defaults.
  if (!item.is_object()) return spec;
  spec.source_ref = string_at(item, "sourceRef");
  const json::Value* preserve = item.find("preserveSourcePixels");
  // Without a boolean, pixels are preserved exactly when a source reference was read, so
  // source_ref must be set first.
  spec.preserve_source_pixels =
      preserve != nullptr && preserve->is_bool() ? preserve->as_bool() : spec.source_ref.has_value();
  // A blank prompt is treated like a missing one and leaves the field as it was.
  if (auto background = string_at(item, "backgroundPrompt"); background && !is_blank(*background)) {
    spec.background_prompt = std::move(*background);
  }
  spec.kind = string_at(item, "kind").value_or("image");
  spec.index = count_at(item, "index").value_or(1);
  spec.prompt = string_at(item, "prompt").value_or("");
  spec.width = pixel_size_at(item, "width");
  spec.height = pixel_size_at(item, "height");
  spec.headline = trimmed_cut(item, "headline", kHeadlineMaxChars);
  spec.supporting_copy = trimmed_cut(item, "supportingCopy", kSupportingCopyMaxChars);
  // Must follow the reading of kind, which decides the fallback: "detail" gives "detail_hero",
  // other kinds "hero_bottom".
  spec.layout_template = layout_template_of(item, spec.kind);
  spec.dimensions = whole_list_at<ListingDimension>(item, "dimensions");
  return spec;
}

std::vector<ListingSourceTextRegion> read_source_text_regions(const json::Value& item) {
  if (!item.is_object()) return {};
  return whole_list_at<ListingSourceTextRegion>(item, "sourceTextRegions");
}

// The comparison is exact and case-sensitive; any other status, including an empty one, is
// refused.
bool sample_stage_allowed(std::string_view status) {
  return status == "STRATEGY_READY" || status == "SAMPLE_BLOCKED";
}

}  // namespace lumora::imaging
