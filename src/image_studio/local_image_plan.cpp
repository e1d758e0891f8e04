/*
 * Builds the plan in stages that work on one list of items: base_items lays down six fixed images,
 * fill_to_targets appends more, assign_angles settles angles and purposes, and in economy planning
 * trim_for_economy drops what cannot be made. The order matters, because assign_angles overwrites
 * the angle and purpose written by the first two stages, and trimming reads the final angles.
 * Inside the stages a kind is an enum number, in the items it is text, and kKindNames translates
 * both ways. build_local_image_plan gathers the shared inputs once and passes them on unchanged.
 */
#include "image_studio/local_image_plan.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "common/text.h"
#include "image_studio/backdrop_templates.h"
#include "image_studio/shot_angles.h"

namespace lumora::image_studio {

namespace {

// The five kinds in plan order; a kind's number indexes every per-kind array.
enum Kind : std::size_t { kMain, kScene, kSelling, kDetail, kSku, kKindCount };
// Must stay in the order of Kind: planned_item writes kKindNames[kind] into the item, and kind_of
// searches the same table to get the number back.
constexpr std::array<std::string_view, kKindCount> kKindNames = {"main", "scene", "selling", "detail", "sku"};

// The wording of one added image. Its purpose is provisional, since assign_angles replaces it for
// every kind, while composition and aspect_ratio reach the finished plan as written here.
struct ExtraTemplate {
  Kind kind;
  std::string_view purpose;
  std::string_view composition;
  std::string_view visual_focus;
  std::string_view aspect_ratio;
};

constexpr std::array<std::string_view, 6> kStudioBackdrops = {
    "纯白无缝摄影棚背景，顶部 1.2 米柔光箱做主光，前方两侧白色反光板补光，桌面与背景无缝过渡，商品下方有柔和接触阴影",
    "纯白无缝背景，顶侧柔光箱偏左 30 度打光，右侧白色反光板补光，商品右下方有极浅的自然投影",
    "纯白摄影台，正上方大面积柔光，左右两侧用黑色旗板压暗商品边缘，反差干净利落",
    "纯白摄影棚背景，左侧逆光勾勒商品轮廓，正面柔光补足细节，商品下方有柔和接触阴影",
    "纯白无缝背景，右上角一盏条形柔光箱打轮廓，正面大面积柔光补光，画面通透",
    "纯白摄影台，商品正下方垫一块同色亚克力板形成极浅倒影，顶部柔光箱均匀打亮",
};

// Each entry keeps the angle of the real photo and only moves the lens closer, so a close-up does
// not call for a viewpoint the photo lacks. Base image 4 uses entry 0.
constexpr std::array<std::string_view, 4> kDetailShots = {
    "保持与实拍图完全相同的拍摄角度和商品朝向，只把镜头推近到商品主体约 60% 的区域，浅色台面，顶侧柔光箱斜打，表面纹理与接缝清晰，背景虚化",
    "保持与实拍图完全相同的角度，只把镜头推近到商品按键与滚轮所在的局部，浅色台面，柔和侧光，细节纹理清晰可见",
    "保持与实拍图完全相同的角度，只把镜头推近到商品顶部外壳，浅灰台面，正上方柔光，材质与拼接缝清晰",
    "保持与实拍图完全相同的角度，只把镜头推近到商品侧面按键区域，白色台面，低角度柔光，结构层次清晰",
};

// Appended to a backdrop once its list is used up. With these six, a list of n different entries
// yields 7n different texts (n plain, 6n varied) before backdrop_entry starts to repeat itself.
constexpr std::array<std::string_view, 6> kVariations = {
    "台面改用深色岩板，整体色调转冷，光线更集中",
    "台面改用浅色原木，整体色调转暖，光线更柔和",
    "改用低机位平视取景，背景拉远，空间感更强",
    "改用俯视 45 度取景，桌面道具减少，画面更干净",
    "背景加入一扇虚化的窗，侧逆光方向反转",
    "桌面增加一块浅灰棉麻垫，光线改为顶部大面积柔光",
};

constexpr std::string_view kSizeShot =
    "保持与实拍图完全相同的角度，把镜头拉远让商品完整入画并留出四周空间，浅灰无缝摄影台，正上方柔光，旁边放一枚参照硬币";

// fill_to_targets takes the templates in this sequence, so it also sets how added images are
// interleaved: while all kinds are wanting, images 7 to 11 are main, scene, selling, detail and
// sku.
constexpr std::array<ExtraTemplate, 5> kExtraTemplates = {{
    {kMain, "补充主图职责", "主图矩阵中的独立风格", "另一项商品价值证据", "1:1"},
    {kScene, "补充使用场景", "环境自然融入，主体突出，商品下方有真实接触阴影", "商品与第二使用场景的关系", "1:1"},
    {kSelling, "补充卖点证据", "卖点视觉化，主体清晰，材质与结构被光线打透", "第二核心卖点", "1:1"},
    {kDetail, "补充细节证据", "另一处关键结构细节占满画面，纹理、接缝与标识清晰", "结构或工艺细节", "1:1"},
    {kSku, "补充规格扩展", "同一构图与同一光线，便于规格并列", "规格或颜色差异", "1:1"},
}};

constexpr std::array<std::string_view, 2> kDefaultSellingPoints = {"真实商品", "细节清晰"};
constexpr std::array<std::string_view, 3> kDefaultCloseUps = {"商品主体与表面材质", "商品边缘与接缝", "商品标识与细节"};
// Angles a main image never takes: they are shots of parts, scale, use or box.
constexpr std::array<std::string_view, 5> kNotMainAngles = {"detail", "size", "structure", "lifestyle", "packaging"};
// Enough for the largest targets plan_targets allows. Main then needs nine more images and gets a
// turn every fifth pass, so the last one is added at pass 40 and the check at pass 41 returns.
constexpr std::size_t kMaxFillPasses = 64;
// Longer texts are skipped, not cut. trim_for_economy sets the target into the middle of a scene
// sentence, where it has to read as a short name.
constexpr std::size_t kMaxCloseUpChars = 12;

struct PlanInputs {
  std::string name;
  std::vector<std::string> selling_points;  // never empty
  std::array<std::uint32_t, kKindCount> targets{};
  std::string primary_angle;
  CategoryBackdrops backdrops;
};

std::uint32_t target_of(const PlanTargets& targets, Kind kind) {
  switch (kind) {
    case kMain: return targets.main;
    case kScene: return targets.scene;
    case kSelling: return targets.selling;
    case kDetail: return targets.detail;
    default: return targets.sku;
  }
}

// The backdrop entry for the m-th image of a kind: past the list's end the
// list is walked again with a variation added, so no two images repeat.
template <class Texts>
std::string backdrop_entry(const Texts& list, std::size_t m) {
  // A kind without backdrops gets an empty scene, and the modulo below never sees a size of zero.
  if (list.empty()) return std::string();
  if (m < list.size()) return std::string(list[m]);
  // The remainder picks the entry and the number of finished rounds picks the variation. With six
  // entries, m = 8 gives entry 2 with variation 0, and m = 13 gives entry 1 with variation 1.
  return fmt::format("{}；{}", list[m % list.size()], kVariations[(m / list.size() - 1) % kVariations.size()]);
}

std::string backdrop_for(const PlanInputs& inputs, Kind kind, std::size_t m) {
  switch (kind) {
    case kMain: return backdrop_entry(kStudioBackdrops, m);
    case kScene: return backdrop_entry(inputs.backdrops.scene, m);
    case kSelling: return backdrop_entry(inputs.backdrops.selling, m);
    case kDetail: return backdrop_entry(kDetailShots, m);
    default: return backdrop_entry(inputs.backdrops.sku, m);
  }
}

// Cycles through the points, so any number is valid: with two points, 0, 1 and 2 give the first,
// the second and the first again. The list must not be empty, which build_local_image_plan ensures
// with kDefaultSellingPoints. The reference points into `inputs`.
const std::string& selling_point(const PlanInputs& inputs, std::size_t number) {
  return inputs.selling_points[number % inputs.selling_points.size()];
}

// Only selling images vary here, by the running number. The other kinds build their headline from
// the product name, so the images added for one of them share the same headline.
std::string headline_for(const PlanInputs& inputs, Kind kind, std::size_t running_number) {
  switch (kind) {
    case kMain: return inputs.name;
    case kScene: return fmt::format("{} · 真实场景", inputs.name);
    case kSelling: return selling_point(inputs, running_number);
    case kDetail: return fmt::format("{} · 材质细节", inputs.name);
    default: return fmt::format("{} · 规格可选", inputs.name);
  }
}

ImageStudioPlanItem planned_item(std::uint32_t index, Kind kind, std::string_view purpose, std::string scene,
                                 std::string_view composition, std::string_view visual_focus, std::string headline,
                                 std::string supporting_copy, std::string_view aspect_ratio,
                                 const std::string& required_angle) {
  ImageStudioPlanItem item;
  item.index = index;
  item.kind = std::string(kKindNames[kind]);
  item.purpose = std::string(purpose);
  item.scene = std::move(scene);
  item.composition = std::string(composition);
  item.visual_focus = std::string(visual_focus);
  item.headline = std::move(headline);
  item.supporting_copy = std::move(supporting_copy);
  item.aspect_ratio = std::string(aspect_ratio);
  item.required_angle = required_angle;
  item.status = "PLANNED";
  return item;
}

// The numbers 1 to 6 are written by hand and must stay without gaps, because fill_to_targets
// continues from the size of this list. All six are made even when a target is 0, so a target is a
// minimum here and not a limit.
std::vector<ImageStudioPlanItem> base_items(const PlanInputs& in) {
  // With three selling points, image 4 asks for number 3 and is back at the first point.
  auto copy = [&](std::uint32_t index) { return selling_point(in, index - 1); };
  const std::string& angle = in.primary_angle;
  std::vector<ImageStudioPlanItem> items;
  items.push_back(planned_item(1, kMain, "三秒识别与点击", std::string(kStudioBackdrops[0]),
                               "主体居中偏上，占画面约 70%，四周留白，商品下方有真实接触阴影",
                               "商品外观、材质和品牌特征", in.name, copy(1), "1:1", angle));
  items.push_back(planned_item(2, kScene, "展示真实使用场景", backdrop_entry(in.backdrops.scene, 0),
                               "商品置于场景中心偏右，环境自然融入，商品下方有真实接触阴影，背景轻微景深虚化",
                               "商品与场景的空间关系", headline_for(in, kScene, 0), copy(2), "1:1", angle));
  items.push_back(planned_item(3, kSelling, "强化核心卖点", backdrop_entry(in.backdrops.selling, 0),
                               "主体突出，充分照出商品表面材质与结构细节，画面保持干净不要出现任何文字",
                               "商品核心卖点特征", selling_point(in, 0), copy(3), "1:1", angle));
  items.push_back(planned_item(4, kDetail, "强调材质、结构或局部工艺", std::string(kDetailShots[0]),
                               "商品局部占画面主要区域，细节纹理、接缝与标识清晰", "关键局部细节",
                               fmt::format("{} · 材质细节", in.name), copy(4), "1:1", angle));
  items.push_back(planned_item(5, kDetail, "回答尺寸、规格或使用方式", std::string(kSizeShot),
                               "商品完整展示，旁边放一件常见参照物方便买家判断真实尺寸", "整体结构与比例",
                               fmt::format("{} · 规格与使用", in.name), copy(5), "3:4", angle));
  items.push_back(planned_item(6, kSku, "统一规格或颜色扩展", backdrop_entry(in.backdrops.sku, 0),
                               "同一构图，便于多 SKU 并列", "颜色或规格差异", headline_for(in, kSku, 0), copy(6), "1:1",
                               angle));
  return items;
}

// Adds images in the extra templates' turn until every kind meets its
// target; the pass limit bounds the loop whatever the targets hold.
void fill_to_targets(const PlanInputs& in, std::vector<ImageStudioPlanItem>& items) {
  // What base_items has already made of each kind, in Kind order; the two must change together.
  // Detail starts at 2 because images 4 and 5 are both details, so a detail target of 2 adds
  // nothing and a target of 4 adds two.
  std::array<std::size_t, kKindCount> counts = {1, 1, 1, 2, 1};
  std::size_t running = items.size();
  std::size_t position = 0;
  for (std::size_t pass = 0; pass < kMaxFillPasses; ++pass) {
    bool wanting = false;
    for (std::size_t k = 0; k < kKindCount; ++k) wanting = wanting || counts[k] < in.targets[k];
    if (!wanting) return;
    const ExtraTemplate& extra = kExtraTemplates[position % kExtraTemplates.size()];
    ++position;
    // A kind that has enough gives up its turn. position has already moved on, so the next pass
    // tries the next template, but the skipped turn still uses up one of the kMaxFillPasses.
    if (counts[extra.kind] >= in.targets[extra.kind]) continue;
    std::string scene = backdrop_for(in, extra.kind, counts[extra.kind] + 1);
    ++running;
    items.push_back(planned_item(static_cast<std::uint32_t>(running), extra.kind, extra.purpose, std::move(scene),
                                 extra.composition, extra.visual_focus, headline_for(in, extra.kind, running),
                                 selling_point(in, running), extra.aspect_ratio, in.primary_angle));
    ++counts[extra.kind];
  }
}

Kind kind_of(const ImageStudioPlanItem& item) {
  for (std::size_t k = 0; k < kKindCount; ++k) {
    if (item.kind == kKindNames[k]) return static_cast<Kind>(k);
  }
  return kSku;
}

// Either a structure text in the facts or a structure material of real provenance is enough to
// give detail images a structure turn in assign_angles.
bool has_structure_evidence(const ImageStudioTask& task, const ImageStudioFacts& facts) {
  if (!is_blank(facts.structure)) return true;
  return std::ranges::any_of(task.knowledge.materials, [](const ImageStudioMaterial& material) {
    return material.angle == "structure" && is_real_provenance(material.provenance);
  });
}

std::vector<std::string> main_image_angles(const ImageStudioFacts& facts) {
  std::vector<std::string> angles;
  for (std::string_view angle : recommended_shot_angles(facts)) {
    if (std::ranges::find(kNotMainAngles, angle) == kNotMainAngles.end()) angles.emplace_back(angle);
  }
  // The recommended angles may all be excluded ones; an empty list would make assign_angles divide
  // by zero in its modulo.
  if (angles.empty()) angles = {"front", "three_quarter"};
  return angles;
}

// Rewrites angle, picture kind and purpose from an item's kind and from how many of that kind came
// before it. Scene, composition, headline and supporting copy stay as the earlier stages left
// them.
void assign_angles(std::vector<ImageStudioPlanItem>& items, const PlanInputs& in, const ImageStudioTask& task,
                   const ImageStudioFacts& facts, bool economy) {
  const std::vector<std::string> main_angles = main_image_angles(facts);
  std::vector<std::string> detail_cycle = {"detail", "size"};
  // Detail images then run detail, structure, size, detail; without evidence they alternate
  // between detail and size.
  if (has_structure_evidence(task, facts)) detail_cycle = {"detail", "structure", "size"};
  std::array<std::size_t, kKindCount> earlier{};
  for (ImageStudioPlanItem& item : items) {
    const Kind kind = kind_of(item);
    const std::size_t o = earlier[kind]++;
    switch (kind) {
      case kMain:
        // Economy planning pins each main image to the primary angle of the source images.
        // Otherwise the angles rotate: with front and three_quarter, the third main image (o = 2)
        // is front again. The purpose below names this angle, so it has to be set first.
        item.required_angle = economy ? in.primary_angle : main_angles[o % main_angles.size()];
        item.visual_kind = "整机实拍";
        item.purpose = fmt::format("{}角度主图，三秒识别商品外观", angle_label(item.required_angle));
        break;
      case kScene:
        item.required_angle = "lifestyle";
        item.visual_kind = "实拍场景";
        item.purpose = "展示真实使用场景";
        break;
      case kSelling:
        item.required_angle = economy ? in.primary_angle : (o % 2 == 0 ? "front" : "three_quarter");
        item.visual_kind = "特写";
        item.purpose = "强化核心卖点与材质证据";
        break;
      case kDetail:
        item.required_angle = detail_cycle[o % detail_cycle.size()];
        if (item.required_angle == "size") {
          item.visual_kind = "尺寸";
          item.purpose = "回答尺寸、规格与比例";
        } else if (item.required_angle == "structure") {
          item.visual_kind = "结构示意";
          item.purpose = "展示内部结构与组成（有可靠资料用真实资料，否则明确标注为示意图）";
        } else {
          item.visual_kind = "特写";
          item.purpose = "强调材质、结构或局部工艺";
        }
        break;
      default:
        item.required_angle = "front";
        item.visual_kind = "整机实拍";
        item.purpose = "统一规格或颜色扩展";
        break;
    }
  }
}

// What the economy close-ups aim at: short component names first (up to
// three), then short selling points, four in all; three general targets when
// the facts name none.
std::vector<std::string> close_up_targets(const ImageStudioFacts& facts) {
  std::vector<std::string> targets;
  auto take = [&](const std::vector<std::string>& texts, std::size_t up_to) {
    for (const std::string& text : texts) {
      // up_to limits the whole list, not this one call. With two components taken, the second call
      // can add two selling points; with none taken, it can add four.
      if (targets.size() >= up_to) return;
      std::string_view trimmed = trim(text);
      if (trimmed.empty() || char_count(trimmed) > kMaxCloseUpChars) continue;
      targets.emplace_back(trimmed);
    }
  };
  take(facts.components, 3);
  take(facts.selling_points, 4);
  if (targets.empty()) targets.assign(kDefaultCloseUps.begin(), kDefaultCloseUps.end());
  std::vector<std::string> distinct;
  // Duplicates go only after the limits were applied, so they can leave fewer targets than the
  // limits allow, but at least one remains.
  for (std::string& target : targets) {
    if (std::ranges::find(distinct, target) == distinct.end()) distinct.push_back(std::move(target));
  }
  return distinct;
}

// The count of dropped images appears only when trimming removed some, which also keeps the
// unsigned before - after from wrapping. For nine planned and seven kept, the note reports seven
// images and two left out.
std::string economy_note(std::size_t before, std::size_t after) {
  std::string sentence =
      after < before
          ? fmt::format("省钱模式下这套图是 {} 张（没有排重复机位）：本地合成路线只能围绕你的实拍角度做图，多出来的 {} "
                        "张如果照排只会是同一张白底图的重复。要补 45 度、侧面、背面、顶部等多角度，请在 AI "
                        "服务里切换到参考图编辑模型（效果优先）。",
                        after, before - after)
          : std::string("省钱模式：整套图围绕你的实拍角度做，本地合成不会编造新的机位。需要 45 "
                        "度、侧面、背面等多角度请切换到参考图编辑模型（效果优先）。");
  return fmt::format("{}（本地规则分镜 {} 张，省钱模式下不调用策划模型，避免排出手上做不到的机位）", sentence, after);
}

// Keeps what local composition can make from the seller's own angles: one
// main and one SKU image, two scene and two selling images, and one close-up
// per named target (at most three). Kept items keep their numbers.
std::vector<ImageStudioPlanItem> trim_for_economy(std::vector<ImageStudioPlanItem> items,
                                                  const ImageStudioFacts& facts) {
  const std::vector<std::string> targets = close_up_targets(facts);
  const std::array<std::size_t, kKindCount> keep = {1, 2, 2, std::min<std::size_t>(targets.size(), 3), 1};
  std::array<std::size_t, kKindCount> kept{};
  std::vector<ImageStudioPlanItem> result;
  for (ImageStudioPlanItem& item : items) {
    const Kind kind = kind_of(item);
    // The earliest images of each kind stay. Targets of main 3 and scene 2, with nothing else
    // beyond the base set, plan nine images; given two close-up targets, 7 and 9 (both main) drop
    // out, leaving 1 to 6 and 8.
    if (kept[kind] >= keep[kind]) continue;
    if (kind == kDetail && item.required_angle == "detail") {
      // kept[kind] is below keep[kind] here, and that is at most targets.size(), so the index is
      // in range. Only images at the detail angle are re-aimed; size and structure images keep
      // their scene and focus.
      const std::string& target = targets[kept[kind]];
      item.visual_focus = target;
      item.scene = fmt::format(
          "保持与实拍图完全相同的拍摄角度，只把镜头推近到{}，浅色台面，顶侧柔光箱斜打，纹理与接缝清晰，背景虚化",
          target);
    }
    ++kept[kind];
    result.push_back(std::move(item));
  }
  return result;
}

}  // namespace

PlanTargets plan_targets(const ImageStudioCounts& counts) {
  // The caps limit a plan to 38 images (10 + 6 + 6 + 10 + 6). Raising one also means checking that
  // kMaxFillPasses still suffices.
  return PlanTargets{
      .main = counts.main == 0 ? 1u : std::min<std::uint32_t>(counts.main, 10),
      .scene = std::min<std::uint32_t>(counts.scene, 6),
      .selling = std::min<std::uint32_t>(counts.selling, 6),
      .detail = std::min<std::uint32_t>(counts.detail, 10),
      .sku = std::min<std::uint32_t>(counts.sku, 6),
  };
}

std::string plan_product_name(const ImageStudioTask& task) {
  if (task.facts) {
    std::string_view name = trim(task.facts->product_name);
    if (!name.empty()) return std::string(name);
  }
  return task.product_name;
}

LocalImagePlan build_local_image_plan(const ImageStudioTask& task, bool economy) {
  const ImageStudioFacts facts = task.facts.value_or(ImageStudioFacts{});
  PlanInputs in;
  in.name = plan_product_name(task);
  if (facts.selling_points.empty()) {
    in.selling_points.assign(kDefaultSellingPoints.begin(), kDefaultSellingPoints.end());
  } else {
    in.selling_points = facts.selling_points;
  }
  const PlanTargets targets = plan_targets(task.counts);
  for (std::size_t k = 0; k < kKindCount; ++k) in.targets[k] = target_of(targets, static_cast<Kind>(k));
  in.primary_angle = std::string(primary_source_angle(task.source_images));
  in.backdrops = plan_backdrop_templates(facts, in.name);

  std::vector<ImageStudioPlanItem> items = base_items(in);
  fill_to_targets(in, items);
  assign_angles(items, in, task, facts, economy);
  if (!economy) {
    std::string note = fmt::format("本地规则分镜：{} 张（未调用策划模型）", items.size());
    return LocalImagePlan{std::move(items), std::move(note)};
  }
  // Taken before the items are moved away, because the note needs the counts from both sides of
  // the trimming.
  const std::size_t before = items.size();
  items = trim_for_economy(std::move(items), facts);
  std::string note = economy_note(before, items.size());
  return LocalImagePlan{std::move(items), std::move(note)};
}

}  // namespace lumora::image_studio
