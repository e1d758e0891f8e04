// The inputs of the listing commands: the draft generation input with its fact
// corrections, and the eight small inputs of the image, review, reference and
// file commands. Each is read from the command's "input" argument as a JSON
// object (fields by key, other keys skipped) or a JSON array (fields by
// position) with the codec's exact error texts. The readers only decode: no
// trimming, no range check, no business rule; image counts are signed and may
// be negative here, the draft command refuses them. Plain records; safe to
// copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/workflow_task_input.h"
#include "common/json/record.h"
#include "common/json/value.h"

namespace lumora::listing {

using approvals::default_operator_name;

inline std::string default_listing_image_style() { return "高级电商摄影、主体真实、排版清晰"; }
inline std::string default_listing_workflow_action() { return "identify"; }

// The operator's corrections of the recognised product (the correct step).
struct ListingFactCorrections {
  std::string product_name;
  std::string brand;
  std::string model;
  std::string product_type;
  std::vector<std::string> facts;

  friend constexpr auto json_record(const ListingFactCorrections*) {
    using R = ListingFactCorrections;
    return json::record<R>("ListingFactCorrections", json::field("product_name", &R::product_name),
                           json::defaulted("brand", &R::brand), json::defaulted("model", &R::model),
                           json::defaulted("product_type", &R::product_type), json::defaulted("facts", &R::facts));
  }
  friend bool operator==(const ListingFactCorrections&, const ListingFactCorrections&) = default;
};

// One image a caller inside the program asks the plan for, by the caller's
// own image id: the plan item that makes it carries that id, so the picture
// goes back to the image that asked for it, not to a position. `kind` says
// which item makes it ("main", "scene" or "detail"), `usage` picks the
// detail screen.
struct ListingImageRequest {
  std::string image_id;
  std::uint32_t image_number = 0;
  std::string kind;
  std::string usage;

  friend bool operator==(const ListingImageRequest&, const ListingImageRequest&) = default;
};

// What drives one step of the draft workflow (identify, correct or plan).
// Written back as a 22-key object, it is the body of a draft's stored raw
// input.
struct GenerateListingDraftInput {
  std::optional<std::string> id;
  std::string store_id;
  std::optional<std::string> product_id;
  std::string product_name;
  std::string category;
  std::string target_audience;
  std::string tone;
  std::vector<std::string> manufacturers;
  json::Value variants;  // free JSON, held as sent (null when absent)
  std::vector<std::string> source_images;
  std::string extra_notes;
  std::string target_platform;
  std::int64_t main_image_count = 5;
  std::int64_t detail_image_count = 8;
  std::int64_t scene_image_count = 0;
  std::string image_style = default_listing_image_style();
  std::string image_model;
  bool generate_images = true;
  std::string workflow_action = default_listing_workflow_action();
  bool facts_confirmed = false;
  std::optional<ListingFactCorrections> fact_corrections;
  std::string requested_by = default_operator_name();
  // Set only by callers inside the program, never read from a command's
  // input nor stored with the raw input; empty for the seller's drafts.
  std::vector<ListingImageRequest> image_requests;

  static std::int64_t default_main_image_count() { return 5; }
  static std::int64_t default_detail_image_count() { return 8; }
  static bool default_generate_images() { return true; }

  friend constexpr auto json_record(const GenerateListingDraftInput*) {
    using R = GenerateListingDraftInput;
    return json::record<R>(
        "GenerateListingDraftInput", json::defaulted("id", &R::id), json::field("store_id", &R::store_id),
        json::defaulted("product_id", &R::product_id), json::defaulted("product_name", &R::product_name),
        json::defaulted("category", &R::category), json::defaulted("target_audience", &R::target_audience),
        json::defaulted("tone", &R::tone), json::defaulted("manufacturers", &R::manufacturers),
        json::defaulted("variants", &R::variants), json::defaulted("source_images", &R::source_images),
        json::defaulted("extra_notes", &R::extra_notes), json::defaulted("target_platform", &R::target_platform),
        json::defaulted("main_image_count", &R::main_image_count, &R::default_main_image_count),
        json::defaulted("detail_image_count", &R::detail_image_count, &R::default_detail_image_count),
        json::defaulted("scene_image_count", &R::scene_image_count),
        json::defaulted("image_style", &R::image_style, &default_listing_image_style),
        json::defaulted("image_model", &R::image_model),
        json::defaulted("generate_images", &R::generate_images, &R::default_generate_images),
        json::defaulted("workflow_action", &R::workflow_action, &default_listing_workflow_action),
        json::defaulted("facts_confirmed", &R::facts_confirmed),
        json::defaulted("fact_corrections", &R::fact_corrections),
        json::defaulted("requested_by", &R::requested_by, &default_operator_name));
  }
  friend bool operator==(const GenerateListingDraftInput&, const GenerateListingDraftInput&) = default;
};

struct GenerateListingImagesInput {
  std::string draft_id;
  std::string stage;  // "sample" or "remaining", checked by the body

  friend constexpr auto json_record(const GenerateListingImagesInput*) {
    using R = GenerateListingImagesInput;
    return json::record<R>("GenerateListingImagesInput", json::field("draft_id", &R::draft_id),
                           json::field("stage", &R::stage));
  }
  friend bool operator==(const GenerateListingImagesInput&, const GenerateListingImagesInput&) = default;
};

struct ConfirmListingSampleInput {
  std::string draft_id;

  friend constexpr auto json_record(const ConfirmListingSampleInput*) {
    return json::record<ConfirmListingSampleInput>("ConfirmListingSampleInput",
                                                   json::field("draft_id", &ConfirmListingSampleInput::draft_id));
  }
  friend bool operator==(const ConfirmListingSampleInput&, const ConfirmListingSampleInput&) = default;
};

struct ResearchListingReferencesInput {
  std::string draft_id;

  friend constexpr auto json_record(const ResearchListingReferencesInput*) {
    return json::record<ResearchListingReferencesInput>(
        "ResearchListingReferencesInput", json::field("draft_id", &ResearchListingReferencesInput::draft_id));
  }
  friend bool operator==(const ResearchListingReferencesInput&, const ResearchListingReferencesInput&) = default;
};

struct ConfirmListingReferencesInput {
  std::string draft_id;
  std::vector<std::string> candidate_ids;
  bool usage_rights_confirmed = false;

  friend constexpr auto json_record(const ConfirmListingReferencesInput*) {
    using R = ConfirmListingReferencesInput;
    return json::record<R>("ConfirmListingReferencesInput", json::field("draft_id", &R::draft_id),
                           json::defaulted("candidate_ids", &R::candidate_ids),
                           json::defaulted("usage_rights_confirmed", &R::usage_rights_confirmed));
  }
  friend bool operator==(const ConfirmListingReferencesInput&, const ConfirmListingReferencesInput&) = default;
};

// Names its draft by "id", unlike the others.
struct ReviewListingDraftInput {
  std::string id;
  std::string decision;
  std::optional<std::string> note;
  std::optional<std::string> reviewer;

  friend constexpr auto json_record(const ReviewListingDraftInput*) {
    using R = ReviewListingDraftInput;
    return json::record<R>("ReviewListingDraftInput", json::field("id", &R::id),
                           json::field("decision", &R::decision), json::defaulted("note", &R::note),
                           json::defaulted("reviewer", &R::reviewer));
  }
  friend bool operator==(const ReviewListingDraftInput&, const ReviewListingDraftInput&) = default;
};

struct AdjustListingImageInput {
  std::string draft_id;
  std::string kind;
  std::int64_t index = 0;
  std::string instruction;

  friend constexpr auto json_record(const AdjustListingImageInput*) {
    using R = AdjustListingImageInput;
    return json::record<R>("AdjustListingImageInput", json::field("draft_id", &R::draft_id),
                           json::field("kind", &R::kind), json::field("index", &R::index),
                           json::field("instruction", &R::instruction));
  }
  friend bool operator==(const AdjustListingImageInput&, const AdjustListingImageInput&) = default;
};

struct RestoreListingImageVersionInput {
  std::string draft_id;
  std::string kind;
  std::int64_t index = 0;

  friend constexpr auto json_record(const RestoreListingImageVersionInput*) {
    using R = RestoreListingImageVersionInput;
    return json::record<R>("RestoreListingImageVersionInput", json::field("draft_id", &R::draft_id),
                           json::field("kind", &R::kind), json::field("index", &R::index));
  }
  friend bool operator==(const RestoreListingImageVersionInput&, const RestoreListingImageVersionInput&) = default;
};

struct ImportListingPhotoInput {
  std::string source_path;

  friend constexpr auto json_record(const ImportListingPhotoInput*) {
    return json::record<ImportListingPhotoInput>("ImportListingPhotoInput",
                                                 json::field("source_path", &ImportListingPhotoInput::source_path));
  }
  friend bool operator==(const ImportListingPhotoInput&, const ImportListingPhotoInput&) = default;
};

// The stored copy of a generation input: the 22 keys as held, absent
// optionals as null, as an object value (keys in byte order).
json::Value write_generate_listing_draft_input(const GenerateListingDraftInput& input);
json::Value write_listing_fact_corrections(const ListingFactCorrections& corrections);

}  // namespace lumora::listing

// The records' codecs are compiled once, in listing_inputs.cpp.
namespace lumora {
extern template struct json::Codec<listing::ListingFactCorrections>;
extern template struct json::Codec<listing::GenerateListingDraftInput>;
extern template struct json::Codec<listing::GenerateListingImagesInput>;
extern template struct json::Codec<listing::ConfirmListingSampleInput>;
extern template struct json::Codec<listing::ResearchListingReferencesInput>;
extern template struct json::Codec<listing::ConfirmListingReferencesInput>;
extern template struct json::Codec<listing::ReviewListingDraftInput>;
extern template struct json::Codec<listing::AdjustListingImageInput>;
extern template struct json::Codec<listing::RestoreListingImageVersionInput>;
extern template struct json::Codec<listing::ImportListingPhotoInput>;
}  // namespace lumora
