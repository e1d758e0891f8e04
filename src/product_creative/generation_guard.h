// What stands between an approved creative task and its first generated
// image: the execution preconditions of a stage, and the generation guard
// that decides whether one image may be generated and by which route, from
// the product's identity (its DNA) and what the image interface can do.
// Neither reads or writes storage. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "product_creative/creative_records.h"
#include "product_engine/product_dna.h"

namespace lumora::product_creative {

// The first failing check of an execution stage, in this order: approval,
// every fact confirmed, a confirmed DNA with a main-photo fingerprint, image
// tasks, a bound store, a source image, a product name; nothing when the
// task may run.
Status check_generation_preconditions(const ProductCreativeTask& task);

// The kind of image asked for; the main, parameters and dimensions images
// take the label path, the two high-identity kinds the angle path.
enum class GenerationImageKind : std::uint8_t {
  kMain = 0,
  kHighIdentity = 1,
  kHighIdentityScene = 2,
  kParameters = 3,
  kDimensions = 4,
};

// How the image may be made: the product's own photo layer composited onto
// a generated surrounding, a controlled edit with the seller's photo as the
// identity reference, or not at all.
enum class GenerationRouteCode : std::uint8_t {
  kSourceComposite = 0,
  kControlledReferenceEdit = 1,
  kRefused = 2,
};

// "SOURCE_COMPOSITE" or "CONTROLLED_REFERENCE_EDIT"; none for a refusal.
std::optional<std::string_view> generation_route_name(GenerationRouteCode code);

struct GenerationRouteRequest {
  std::string scene_label;  // named in the high-identity reasons; may be empty
  std::string camera_angle;
  std::string visual_style;
  product_engine::ProductDna product_dna;
  GenerationImageKind image_kind = GenerationImageKind::kMain;
  bool supports_reference_edit = false;
  bool supports_mask = false;
  bool supports_multi_reference = false;
  bool supports_protected_regions = false;
};

struct GenerationRouteDecision {
  std::string reason;  // shown to the seller, or the refusal's text
  std::vector<std::string> verified_image_refs;  // rights-confirmed references, in DNA order
  std::optional<std::string> missing_angle;      // only on a refusal
  GenerationRouteCode route_code = GenerationRouteCode::kRefused;

  friend bool operator==(const GenerationRouteDecision&, const GenerationRouteDecision&) = default;
};

inline constexpr std::string_view kIdentityNotConfirmedText = "商品身份尚未确认，禁止生成";

// The guard: fails only on an unconfirmed DNA (kIdentityNotConfirmedText);
// a refusal is a decision with route kRefused.
Result<GenerationRouteDecision> check_generation_route(const GenerationRouteRequest& request);

// True when the angle is blank, or some rights-confirmed reference image
// with a non-blank asset_ref has that angle (both trimmed, ASCII letters
// compared without case).
bool has_confirmed_reference_angle(const product_engine::ProductVisualIdentity& visual_identity,
                                   std::string_view angle);

}  // namespace lumora::product_creative
