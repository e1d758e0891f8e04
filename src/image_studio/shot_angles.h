// Shot angles of the image studio: the twelve canonical angle keys, the free
// texts accepted for each, their labels and material kinds, and the small
// services built on them: which angles the real photos cover and the plan
// requires, the task's missing angles, the moving of plan items onto extra
// real photo angles, the preferred real angle, the angles a product type
// should show, and two de-duplications of the planning step.
//
// Pure functions on in-memory records: nothing here reads or writes the
// database or a file, and nothing fails. Safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image_studio/studio_records.h"

namespace lumora::image_studio {

// The canonical keys, in the order of the angle table.
inline constexpr std::array<std::string_view, 12> kCanonicalAngles = {
    "front",      "three_quarter", "side", "back",      "top",       "bottom",
    "top_detail", "detail",        "size", "lifestyle", "packaging", "structure"};

// An unordered set of angle texts, compared byte for byte.
using AngleSet = std::set<std::string, std::less<>>;

// The canonical key whose aliases hold the text once it is trimmed and its
// ASCII letters lowered; none for any other text, the empty one included.
// No prefix or fuzzy matching: "left side" and "45 度" give none.
std::optional<std::string_view> normalize_angle_key(std::string_view text);

// The label of a canonical key ("正面", "45 度"...), compared exactly;
// "其它" for any other text.
std::string_view angle_label(std::string_view key);

// The kind a material of that angle is filed under ("整机实拍", "局部细节"...),
// compared exactly; "整机实拍" for any other text.
std::string_view material_kind_label(std::string_view key);

// Adds the canonical angle of each source image; unrecognised angles add nothing.
void collect_source_angles(std::span<const ImageStudioSourceImage> images, AngleSet& angles);

// Adds each plan item's required angle, trimmed and ASCII-lowered but not
// mapped through the aliases; blank ones are skipped.
void collect_required_angles(std::span<const ImageStudioPlanItem> items, AngleSet& angles);

// Rewrites the task's missing angles: required and not covered, sorted by bytes.
void refresh_missing_angles(ImageStudioTask& task);

// Moves plan items onto the distinct non-front angles of the real photos
// that have a path: each such angle goes to the first "detail" item, else
// "selling", else "scene" item that does not require it yet. An item that
// took an angle in this pass, or already requires one of these angles, is
// not taken, and an angle that some item already requires is not placed
// again. Returns one note
// "第 {index} 张改用{label}角度的真实照片" per move, in order.
std::vector<std::string> retarget_plan_to_source_angles(ImageStudioTask& task);

// The calling order the research, seller-link and planning steps share:
// retarget, then refresh the missing angles; the notes joined with "；", or
// none when there were no moves.
std::optional<std::string> retarget_and_refresh_angles(ImageStudioTask& task);

// The first of front, side, back, top_detail that the images cover; "front"
// when none is (no images included).
std::string_view primary_source_angle(std::span<const ImageStudioSourceImage> images);

// The angles a set of this product should show (seven or eight), chosen by
// words found in the facts' name, category, function, material and components.
std::vector<std::string_view> recommended_shot_angles(const ImageStudioFacts& facts);

// Removes texts already in `seen` (or repeated in the list), keeping order;
// callers pass a fresh set so that the first occurrence survives.
void drop_repeated_texts(std::vector<std::string>& texts, std::set<std::string, std::less<>>& seen);

// The same for plan items, keyed by (kind, index).
using PlanItemKeys = std::set<std::pair<std::string, std::uint32_t>>;
void dedup_plan_items(std::vector<ImageStudioPlanItem>& items, PlanItemKeys& seen);

}  // namespace lumora::image_studio
