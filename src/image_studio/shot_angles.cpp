/*
 * Maps free-form angle words to a fixed set of canonical keys, and uses those keys to fit an image
 * plan to the photos a task really has. One static table serves both the alias lookup and the
 * display labels. Retargeting rewrites the required angles of plan items, and the missing-angle
 * list is computed from the plan, so it has to be refreshed after retargeting. The remaining
 * functions recommend angles from product words and drop duplicates against a set the caller keeps
 * between calls.
 */
#include "image_studio/shot_angles.h"

#include <algorithm>
#include <fmt/format.h>

#include "common/text.h"

namespace lumora::image_studio {
namespace {

// Each row lists its own key among the aliases, so normalising a canonical key returns it
// unchanged. Aliases must be lower case in ASCII, because the input is lowered before the
// comparison.
struct AngleRow {
  std::string_view key;
  std::vector<std::string_view> aliases;
  std::string_view label;
  std::string_view material_kind;
};

// Built once on first use and never changed. The views point at string literals, so keys and
// labels handed out stay valid for the whole run.
const std::vector<AngleRow>& angle_rows() {
  static const std::vector<AngleRow> rows = {
      {"front", {"front"}, "正面", "整机实拍"},
      {"three_quarter", {"three_quarter", "three-quarter", "quarter", "45", "45度"}, "45 度", "整机实拍"},
      {"side", {"side", "left", "right", "left_side", "right_side"}, "侧面", "整机实拍"},
      {"back", {"back"}, "背面", "整机实拍"},
      {"top", {"top", "top_view"}, "顶部", "整机实拍"},
      {"bottom", {"bottom", "bottom_view"}, "底部", "整机实拍"},
      {"top_detail", {"top_detail"}, "顶部细节", "局部细节"},
      {"detail", {"detail", "macro", "closeup", "close_up"}, "局部细节", "局部细节"},
      {"size", {"size", "scale", "dimension", "dimensions"}, "尺寸比例", "尺寸标注"},
      {"lifestyle", {"lifestyle", "scene", "usage"}, "使用场景", "使用场景"},
      {"packaging", {"packaging", "package", "box"}, "包装清单", "包装"},
      {"structure", {"structure", "teardown", "exploded", "internal"}, "内部结构", "内部结构"},
  };
  return rows;
}

// Matches canonical keys only: "left" finds no row here, although normalize_angle_key turns it
// into "side". Callers normalise first.
const AngleRow* row_of(std::string_view key) {
  for (const AngleRow& row : angle_rows()) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

bool is_blank_or_absent(const std::optional<std::string>& text) { return !text || is_blank(*text); }

// The first detail, else selling, else scene item that does not require
// `angle` and is not reserved.
ImageStudioPlanItem* retarget_target(std::vector<ImageStudioPlanItem>& plan, std::string_view angle,
                                     const std::vector<const ImageStudioPlanItem*>& reserved) {
  // The kind is the outer loop, so a detail item late in the plan is taken before a scene item at
  // its start. The returned pointer refers into `plan` and holds only while the vector is not
  // resized.
  for (std::string_view kind : {"detail", "selling", "scene"}) {
    for (ImageStudioPlanItem& item : plan) {
      if (item.kind != kind || item.required_angle == angle) continue;
      if (std::ranges::find(reserved, &item) != reserved.end()) continue;
      return &item;
    }
  }
  return nullptr;
}

struct ProductTypeAngles {
  std::vector<std::string_view> words;
  std::vector<std::string_view> angles;
};

// The first type with a matching word decides, so the order of the rows matters when a product's
// text holds words of several. Matching is case-sensitive, which is why both "t恤" and "T恤" are
// listed.
const std::vector<ProductTypeAngles>& product_type_angles() {
  static const std::vector<ProductTypeAngles> types = {
      {{"衣", "裤", "裙", "鞋", "袜", "帽", "包", "背包", "行李箱", "外套", "卫衣", "t恤", "T恤"},
       {"front", "three_quarter", "side", "back", "detail", "lifestyle", "size"}},
      {{"食品", "零食", "饮料", "茶", "咖啡", "大米", "面粉", "食用油", "调料", "水果", "保健品", "耗材", "纸巾",
        "湿巾", "洗衣液", "洗护"},
       {"front", "three_quarter", "back", "detail", "packaging", "lifestyle", "size"}},
      {{"手表", "手环", "眼镜", "耳机", "项链", "戒指", "手机壳"},
       {"front", "three_quarter", "side", "back", "detail", "lifestyle", "size"}},
  };
  return types;
}

}  // namespace

std::optional<std::string_view> normalize_angle_key(std::string_view text) {
  // Only ASCII letters are lowered, so "45度" passes through intact. " Left " becomes "left" and
  // yields "side".
  const std::string lowered = ascii_lower(trim(text));
  if (lowered.empty()) return std::nullopt;
  for (const AngleRow& row : angle_rows()) {
    if (std::ranges::find(row.aliases, lowered) != row.aliases.end()) return row.key;
  }
  return std::nullopt;
}

std::string_view angle_label(std::string_view key) {
  const AngleRow* row = row_of(key);
  return row ? row->label : "其它";
}

std::string_view material_kind_label(std::string_view key) {
  const AngleRow* row = row_of(key);
  return row ? row->material_kind : "整机实拍";
}

// Adds to `angles` without clearing it, so several lists can be gathered into one set. Images with
// an unknown angle contribute nothing.
void collect_source_angles(std::span<const ImageStudioSourceImage> images, AngleSet& angles) {
  for (const ImageStudioSourceImage& image : images) {
    if (auto key = normalize_angle_key(image.angle)) angles.emplace(*key);
  }
}

void collect_required_angles(std::span<const ImageStudioPlanItem> items, AngleSet& angles) {
  for (const ImageStudioPlanItem& item : items) {
    const std::string_view required = trim(item.required_angle);
    // The text is kept even when it is no known angle, so refresh_missing_angles still reports it.
    if (!required.empty()) angles.insert(ascii_lower(required));
  }
}

// Rebuilds the list from scratch on each call. A source image covers its angle whether or not it
// has a path, and the task's materials are not consulted.
void refresh_missing_angles(ImageStudioTask& task) {
  AngleSet required;
  collect_required_angles(task.plan, required);
  AngleSet covered;
  collect_source_angles(task.source_images, covered);
  task.missing_angles.clear();
  // The set iterates in byte order, which is the order the list keeps.
  for (const std::string& angle : required) {
    if (!covered.contains(angle)) task.missing_angles.push_back(angle);
  }
}

// Gives each photographed angle that no item requires to one item of the plan. With photos
// "front", "left" and "back", and a plan of scene 1, detail 2 and selling 3 that all require
// "front", "side" goes to item 2 and "back" to item 3; item 1 keeps "front".
std::vector<std::string> retarget_plan_to_source_angles(ImageStudioTask& task) {
  std::vector<std::string_view> extra;
  for (const ImageStudioSourceImage& image : task.source_images) {
    if (is_blank_or_absent(image.path)) continue;
    const auto key = normalize_angle_key(image.angle);
    // "front" never displaces another angle, and duplicates are dropped so that two side photos
    // claim one item. The order of the photos decides which angle chooses first.
    if (!key || *key == "front" || std::ranges::find(extra, *key) != extra.end()) continue;
    extra.push_back(*key);
  }
  std::vector<std::string> notes;
  if (task.plan.empty()) return notes;

  // An item that holds a real photo angle keeps it: the items moved in this
  // pass and those that already required one of the angles. An angle that
  // some item requires is in place already. So every note still describes
  // the plan once the pass is over, and a later pass moves nothing back.
  std::vector<const ImageStudioPlanItem*> reserved;
  for (const ImageStudioPlanItem& item : task.plan) {
    if (std::ranges::find(extra, item.required_angle) != extra.end()) reserved.push_back(&item);
  }
  for (std::string_view angle : extra) {
    const bool placed = std::ranges::any_of(task.plan, [&](const ImageStudioPlanItem& item) {
      return item.required_angle == angle;
    });
    if (placed) continue;
    ImageStudioPlanItem* target = retarget_target(task.plan, angle, reserved);
    // No free detail, selling or scene item is left for this angle, so the photo goes unused;
    // later angles are still tried.
    if (target == nullptr) continue;
    target->required_angle = std::string(angle);
    // Without this, the next angle could take the same item again and make the note below untrue.
    // The stored pointers stay good because the loop changes items but never adds or removes any.
    reserved.push_back(target);
    notes.push_back(fmt::format("第 {} 张改用{}角度的真实照片", target->index, angle_label(angle)));
  }
  return notes;
}

std::optional<std::string> retarget_and_refresh_angles(ImageStudioTask& task) {
  const std::vector<std::string> notes = retarget_plan_to_source_angles(task);
  // Runs even when nothing moved, since the list may be stale for other reasons; it must follow
  // the retargeting, which changes the required angles it reads.
  refresh_missing_angles(task);
  if (notes.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(notes, "；"));
}

std::string_view primary_source_angle(std::span<const ImageStudioSourceImage> images) {
  AngleSet covered;
  collect_source_angles(images, covered);
  // Only these four angles compete, in this order. Photos of "back" and "side" give "side", while
  // a lone "top" photo gives "front" like an empty list.
  for (std::string_view key : {"front", "side", "back", "top_detail"}) {
    if (covered.contains(key)) return key;
  }
  return "front";
}

std::vector<std::string_view> recommended_shot_angles(const ImageStudioFacts& facts) {
  // The spaces keep the end of one field and the start of the next from forming a listed word
  // together.
  const std::string profile =
      fmt::format("{} {} {} {} {}", facts.product_name, facts.category, facts.function, facts.material,
                  fmt::join(facts.components, " "));
  for (const ProductTypeAngles& type : product_type_angles()) {
    const bool matches = std::ranges::any_of(
        type.words, [&](std::string_view word) { return profile.find(word) != std::string::npos; });
    if (matches) return type.angles;
  }
  return {"front", "three_quarter", "side", "back", "top", "bottom", "detail", "size"};
}

// The first occurrence stays and the order is kept. `seen` carries over, so a text kept from one
// list is also removed from a later list passed with the same set.
void drop_repeated_texts(std::vector<std::string>& texts, std::set<std::string, std::less<>>& seen) {
  std::erase_if(texts, [&](const std::string& text) { return !seen.insert(text).second; });
}

// Kind and index together form the identity: "detail" 1 and "detail" 2 both stay, and a second
// "detail" 1 is removed even if its other fields differ.
void dedup_plan_items(std::vector<ImageStudioPlanItem>& items, PlanItemKeys& seen) {
  std::erase_if(items, [&](const ImageStudioPlanItem& item) { return !seen.emplace(item.kind, item.index).second; });
}

}  // namespace lumora::image_studio
