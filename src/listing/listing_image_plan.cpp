/*
 * Turns a listing's facts, photos and image wishes into an ordered JSON list of image items, and
 * composes a fixed-template product text. For each position the builder picks a screen, a brief
 * and a selling point, then formats them into a prompt in fixed wording. The strategy entry point
 * runs that builder first, runs it again to derive scene items, splices these in before the
 * details, and only then attaches request ids. Screens live in constant tables and are handed
 * around by reference, because the dimension screen is recognised by its address.
 */
#include "listing/listing_image_plan.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <optional>

#include "common/json/member.h"
#include "common/text.h"
#include "listing/listing_dimensions.h"

namespace lumora::listing {
namespace {

using ai_tasks::GeneratedListingImageBrief;

struct PixelSize {
  std::int64_t width;
  std::int64_t height;
};

struct PlatformSizes {
  PixelSize main;
  PixelSize detail;
};

// Matches by substring, so a name with extra words around it still hits. The checks run in order:
// text naming both platforms takes the 1242x1660 sizes, and unrecognised or empty text falls to
// 800x800 and 750x1000.
PlatformSizes sizes_for_platform(std::string_view platform) {
  std::string key = ascii_lower(trim(platform));
  if (key.find("小红书") != key.npos || key.find("xiaohongshu") != key.npos) return {{1242, 1660}, {1242, 1660}};
  if (key.find("抖音") != key.npos || key.find("douyin") != key.npos) return {{1080, 1080}, {1080, 1440}};
  return {{800, 800}, {750, 1000}};
}

struct Screen {
  std::string_view layout_template;
  std::string_view description;
};

// Indexed by main position minus one; positions past the fifth reuse the last entry. Each template
// key here also selects a layout text in layout_template_instruction.
constexpr std::array<Screen, 5> kMainScreens{{
    {"hero_minimal", "首图：产品主体完整居中，真实材质与细节清楚，留出简洁标题安全区，白底或高级浅色摄影棚背景"},
    {"feature_focus", "卖点主图：用真实产品特写和少量道具呈现一个已核验卖点，主体占画面 60% 以上，构图有层次"},
    {"scene_caption",
     "生活场景主图：把真实产品放入符合品类的自然使用场景，光线真实，产品仍是视觉中心，不添加未提供的功效"},
    {"feature_closeup",
     "结构展示主图：展示真实接口、按键、材质、配件或包装细节，采用电商摄影的局部特写与分区构图"},
    {"editorial_bottom", "差异化补充主图：与前序画面不同的专业商业摄影构图，仍然只展示真实产品和已核验信息"},
}};

constexpr Screen kDimensionScreen{
    "dimension_diagram",
    "尺寸说明屏：使用已确认的真实尺寸制作专业尺寸线、箭头和数值标注，帮助客户快速判断大小；尺寸文字全部由软件本地准确绘制"};

constexpr std::array<Screen, 6> kDetailScreens{{
    {"detail_opening", "详情首屏：品牌与产品英雄视觉，清晰说明商品是什么、适合什么场景，形成页面开场"},
    {"detail_feature", "核心结构屏：通过真实局部特写解释材质、结构、接口或包装信息，不放未经核验的参数"},
    {"detail_scene", "使用场景屏：展示真实使用步骤或典型场景，画面自然，避免夸张前后对比和疗效承诺"},
    kDimensionScreen,  // position 4 is the dimension screen whenever it exists
    {"detail_assurance", "信任说明屏：用简洁、克制的商业视觉呈现工艺、质感、售后或发货说明，缺少事实时保持留白"},
    {"detail_editorial", "补充详情屏：延续统一品牌视觉，与前序页面不重复，突出一个真实卖点并保持信息层级"},
}};

// The detail screen a requested image asks for by its usage; an unknown
// usage takes the screen of its position, never the dimension screen, which
// only an image asking for dimensions gets.
const Screen& requested_detail_screen(std::string_view usage, std::int64_t position) {
  // The numbers are indexes into kDetailScreens, so reordering that table means changing these and
  // kPositional too.
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 4> kByUsage{{
      {"feature", 1}, {"steps", 2}, {"scene", 2}, {"comparison", 5}}};
  const std::string key = ascii_lower(trim(usage));
  // Returns the named constant rather than the equal entry in kDetailScreens, since the plan
  // builder tells the dimension screen by address.
  if (key == "dimension") return kDimensionScreen;
  for (const auto& [name, index] : kByUsage) {
    if (name == key) return kDetailScreens[index];
  }
  // Index 3, the dimension entry, is left out: position 3 gives index 2, position 4 gives index 4,
  // and position 5 or above gives index 5. The position must be at least 1, or the subtraction
  // goes below the table.
  static constexpr std::array<std::size_t, 5> kPositional{0, 1, 2, 4, 5};
  return kDetailScreens[kPositional[static_cast<std::size_t>(std::min<std::int64_t>(position, 5) - 1)]];
}

// The requests of one kind, in order.
std::vector<const ListingImageRequest*> requests_of_kind(std::span<const ListingImageRequest> requests,
                                                         std::string_view kind) {
  // The pointers refer into the caller's requests, so the result must not outlive them. The kind
  // is compared exactly, including case.
  std::vector<const ListingImageRequest*> selected;
  for (const ListingImageRequest& request : requests) {
    if (request.kind == kind) selected.push_back(&request);
  }
  return selected;
}

constexpr std::string_view kReferenceNote =
    "必须以用户上传的参考图为同一件商品，保留真实品牌、型号、外观比例、颜色、接口和包装，不得把产品替换成相似商品，不得重绘错误"
    " Logo 或虚构包装文字。";
constexpr std::string_view kNoReferenceNote = "没有参考图片时，只根据已核验资料构图，不要凭空添加品牌、型号、功能或包装文字。";

// All six fields are strings and are filled by position in the two functions below, so a changed
// field order would still compile and put texts under the wrong prompt labels.
struct Storyboard {
  std::string goal, scene, composition, visual_focus, color_direction, avoid;
};

// A brief replaces all six defaults at once; a field left empty in it stays empty in the prompt
// and is not filled from the defaults.
Storyboard main_storyboard(const GeneratedListingImageBrief* brief) {
  if (brief != nullptr) {
    return {brief->goal, brief->scene, brief->composition, brief->visual_focus, brief->color_direction, brief->avoid};
  }
  return {"建立清晰商品认知", "专业商业摄影场景", "主体突出、留白均衡", "真实产品主体", "自然光与品牌协调色",
          "重复构图、虚构文字"};
}

// Works as main_storyboard does, except that the caller supplies the default focus: the dimension
// screen's background needs a different one from the ordinary detail prompt.
Storyboard detail_storyboard(const GeneratedListingImageBrief* brief, std::string_view default_focus) {
  if (brief != nullptr) {
    return {brief->goal, brief->scene, brief->composition, brief->visual_focus, brief->color_direction, brief->avoid};
  }
  return {"帮助客户理解商品价值", "与商品匹配的真实场景", "信息层级清晰", std::string(default_focus), "统一品牌视觉",
          "虚构参数和乱码"};
}

// The first match wins when briefs repeat a kind and index. Unlike requests, which are paired by
// order, briefs are paired by their own 1-based index, so index 0 matches no item.
const GeneratedListingImageBrief* find_brief(std::span<const GeneratedListingImageBrief> briefs,
                                             std::string_view kind, std::int64_t position) {
  for (const GeneratedListingImageBrief& brief : briefs) {
    if (equals_ignoring_ascii_case(brief.kind, kind) && brief.index != 0 &&
        brief.index == static_cast<std::uint64_t>(position)) {
      return &brief;
    }
  }
  return nullptr;
}

// Cycles through the points: with three points, position 5 gives (5 - 1) % 3 = 1, the second
// point. The empty check must come first because it also prevents a modulo by zero.
std::string selling_point(std::span<const std::string> points, std::int64_t position, std::string_view fallback) {
  if (points.empty()) return std::string(fallback);
  return points[static_cast<std::size_t>(position - 1) % points.size()];
}

// Starts with a comma because it is appended directly to a layout instruction, and those texts
// carry no closing punctuation.
constexpr std::string_view kNoTextTail =
    "，只保留摄影背景、真实商品和道具。本次输出是供软件后期排版的无字视觉底图，禁止在画面任何位置生成文字、字母、数字、水印或标识；"
    "不要生成海报标题、标签、参数表、图标或界面元素。商品本体已有标记只作为原图纹理保留，不得重绘、改写或新增。";

// The arguments fill the placeholders strictly by order, so a placeholder moved in the text needs
// its argument moved as well.
std::string main_prompt(const ListingImagePlanInput& in, const Screen& screen, const Storyboard& s,
                        std::string_view note, PixelSize size) {
  return fmt::format(
      "{} {}。{}。视觉分镜：目标 {}；场景 {}；构图 {}；视觉焦点 {}；配色 {}；避免 {}。{} 适配{}主图最终尺寸 {}x{}。"
      "{}，专业电商摄影，真实光影，主体真实清晰，层次明确。{}{}禁止极限词和未提供的功效宣称。",
      in.product_name, in.category, screen.description, s.goal, s.scene, s.composition, s.visual_focus,
      s.color_direction, s.avoid, note, in.platform, size.width, size.height, in.image_style,
      layout_template_instruction(screen.layout_template), kNoTextTail);
}

std::string detail_prompt(const ListingImagePlanInput& in, std::int64_t position, const Screen& screen,
                          std::string_view point, const Storyboard& s, std::string_view note, PixelSize size) {
  return fmt::format(
      "{} 详情页第{}屏。{} 需要用画面表达的真实主题：{}。视觉分镜：目标 {}；场景 {}；构图 {}；视觉焦点 {}；配色 {}；"
      "避免 {}。{} 适配{}详情图最终尺寸 {}x{}。{}，高端商业摄影与连续详情页视觉，统一色彩但分镜不同，主体清晰，"
      "空间层次明确。{}{}功效、参数、材质、适配范围只能使用已核验资料，不生成虚假内容、极限词或医疗承诺。",
      in.product_name, position, screen.description, point, s.goal, s.scene, s.composition, s.visual_focus,
      s.color_direction, s.avoid, note, in.platform, size.width, size.height, in.image_style,
      layout_template_instruction(screen.layout_template), kNoTextTail);
}

// Describes an empty setting with room left for the product, which is overlaid later from the
// seller's photo; hence the ban on any goods in the picture. It uses the dimension template's
// layout text, as only that screen asks for a background.
std::string background_prompt(const ListingImagePlanInput& in, std::int64_t position, const Storyboard& s,
                               PixelSize size) {
  return fmt::format(
      "为{}的{}详情页第{}屏生成一张无字、真实、高级、能承接连续叙事的商业摄影背景。本屏目标：{}。环境场景：{}。"
      "构图方向：{}。视觉焦点：{}。配色和光线：{}。需要避免：{}。这里只生成环境、材质台面、空间结构和真实光影，"
      "不生成任何商品主体、同类商品、商品替身、鼠标、包装、手持商品、人物脸部、可辨认道具、海报版式、文字、字母、"
      "数字、Logo、水印、标签或界面元素。软件稍后会叠加用户原图中抠出的唯一一件真实商品，必须按构图方向保留清晰的"
      "商品落位、合理接地阴影和足够空间；背景不得出现第二件商品，要表达本屏主题并与前后页面形成统一视觉，不能只是"
      "空白渐变、空椭圆展台或廉价模板。{}，该区域不得出现高对比物体或复杂纹理。最终尺寸 {}x{}。{}。",
      in.platform, in.category, position, s.goal, s.scene, s.composition, s.visual_focus, s.color_direction,
      s.avoid, layout_template_instruction(kDimensionScreen.layout_template), size.width, size.height,
      in.image_style);
}

// The keys every item carries, main or detail.
json::Object base_item(std::string_view kind, std::int64_t position, const ListingImagePlanInput& in,
                       PixelSize size, std::string_view layout_template, const json::Value& source_ref) {
  json::Object item;
  item["kind"] = kind;
  item["index"] = position;
  item["required"] = true;
  item["platform"] = in.platform;
  item["width"] = size.width;
  item["height"] = size.height;
  // The ratio is the plain pixel pair, not reduced: 1080 by 1440 gives "1080:1440".
  item["aspectRatio"] = fmt::format("{}:{}", size.width, size.height);
  item["layoutTemplate"] = layout_template;
  item["sourceRef"] = source_ref;
  // The null and false values below are starting values that keep the key set stable; the
  // dimension screen overwrites some of them, and detail items set their status again.
  item["outputRef"] = nullptr;
  item["backgroundPrompt"] = nullptr;
  item["preserveSourcePixels"] = false;
  item["status"] = "NOT_REQUESTED";
  return item;
}

}  // namespace

std::string_view layout_template_instruction(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kInstructions{{
      {"hero_minimal", "画面左上约三分之一以自然光影形成紧凑标题留白，不能出现色板、矩形信息框或伪文字"},
      {"feature_focus",
       "画面左上约三分之一以自然景深形成紧凑卖点留白，商品主体要占画面约七成，不能出现色板、矩形信息框或伪文字"},
      {"scene_caption", "画面左上形成自然、连续的低细节排字留白，不要绘制色块或信息面板"},
      {"feature_closeup", "画面右下保留紧凑卖点留白，局部细节和商品主体应占主要画面，不能出现色板、矩形信息框或伪文字"},
      {"detail_opening", "画面顶部用光影和景深形成紧凑标题留白，产品占据页面主体，不要绘制横向色板"},
      {"detail_assurance", "画面顶部或底部用光影和景深形成紧凑说明留白，不能出现竖向色板或矩形信息框"},
      {"detail_feature", "画面底部用台面或景深形成自然排字留白，不要绘制横向色板"},
      {"detail_scene", "画面左上形成自然低细节排字留白，不要绘制色块或信息面板"},
      {"detail_specs", "画面底部保留连续场景中的参数排字空间，不要绘制独立参数框"},
      {"detail_editorial", "画面底部形成自然排字留白，不要绘制横向色板"},
      {"dimension_diagram", "商品四周保留尺寸线、箭头和数值的清晰空间，背景保持连续摄影质感，不生成标尺、数字或参数框"},
  }};
  // Keys without a row fall through to the text after the loop. "editorial_bottom", the template
  // of the fifth main screen, is one of them and relies on that.
  for (const auto& [name, text] : kInstructions) {
    if (name == key) return text;
  }
  return "画面底部形成自然连续的低细节排字留白，不要绘制横向色板";
}

// Main items come first and details second, each numbered from 1. All values shared by the items
// are worked out before the loops, so every item refers to the same first source image and the
// same extracted dimensions.
json::Value build_listing_image_plan(const ListingImagePlanInput& in) {
  const PlatformSizes sizes = sizes_for_platform(in.platform);
  const bool has_sources = !in.source_images.empty();
  const std::string_view note = has_sources ? kReferenceNote : kNoReferenceNote;
  const json::Value source_ref = has_sources ? json::Value(in.source_images.front()) : json::Value(nullptr);
  const std::string_view strategy = has_sources ? "CONTROLLED_REFERENCE_EDIT" : "MODEL_GENERATED";
  const std::vector<ListingDimension> dimensions = extract_listing_dimensions(in.fact_texts);
  const std::int64_t main_count = std::max<std::int64_t>(in.main_image_count, 1);
  const std::int64_t detail_count = std::max<std::int64_t>(in.detail_image_count, 0);
  // With two details the dimension screen is the second, with eight it is the fourth. With none
  // this is 0, and the detail loop does not run.
  const std::int64_t dimension_position = std::min<std::int64_t>(detail_count, 4);
  const std::vector<const ListingImageRequest*> detail_requests = requests_of_kind(in.image_requests, "detail");

  json::Array plan;
  for (std::int64_t p = 1; p <= main_count; ++p) {
    // The clamp keeps the index in the table: p = 7 becomes 5 and then index 4.
    const Screen& screen = kMainScreens[static_cast<std::size_t>(std::min<std::int64_t>(p, 5) - 1)];
    const GeneratedListingImageBrief* brief = find_brief(in.image_briefs, "main", p);
    json::Object item = base_item("main", p, in, sizes.main, screen.layout_template, source_ref);
    item["headline"] = brief != nullptr ? brief->headline : std::string("商品实拍展示");
    item["supportingCopy"] = selling_point(in.selling_points, p, "真实主体 · 清晰细节");
    item["renderStrategy"] = strategy;
    item["prompt"] = main_prompt(in, screen, main_storyboard(brief), note, sizes.main);
    plan.emplace_back(std::move(item));
  }
  for (std::int64_t p = 1; p <= detail_count; ++p) {
    const auto slot = static_cast<std::size_t>(p - 1);
    // Requests are used up in order, one per detail position, and positions beyond them fall back
    // to the standard layout. If requests cover every position and none has the usage "dimension",
    // the plan has no dimension screen. All three branches yield references to constants, so no
    // copy is made and the address stays meaningful.
    const Screen& screen = slot < detail_requests.size() ? requested_detail_screen(detail_requests[slot]->usage, p)
                           : p == dimension_position
                               ? kDimensionScreen
                               : kDetailScreens[static_cast<std::size_t>(std::min<std::int64_t>(p, 6) - 1)];
    // Compares addresses, not contents. The copy inside kDetailScreens would not pass, but it is
    // not reached here: position 4 exists only when there are four or more details, and then it is
    // the dimension position itself.
    const bool is_dimension_screen = &screen == &kDimensionScreen;
    const GeneratedListingImageBrief* brief = find_brief(in.image_briefs, "detail", p);
    const std::string point = selling_point(in.selling_points, p, "产品说明与使用场景");
    json::Object item = base_item("detail", p, in, sizes.detail, screen.layout_template, source_ref);
    item["supportingCopy"] = point;
    item["prompt"] = detail_prompt(in, p, screen, point, detail_storyboard(brief, "真实产品细节"), note, sizes.detail);
    std::string_view status = "NOT_REQUESTED";
    if (is_dimension_screen) {
      std::string text = compose_dimension_text(dimensions);
      item["headline"] = "真实尺寸 一目了然";
      // Replaces the selling point set above, so the screen shows either the measurements or a
      // request to the seller to supply them.
      item["supportingCopy"] = text.empty() ? std::string("请先补充并确认长、宽、高及单位") : text;
      json::Array listed;
      for (const ListingDimension& d : dimensions) listed.push_back(json::Value::object({{"axis", d.axis}, {"value", d.value}, {"unit", d.unit}}));
      item["dimensions"] = std::move(listed);
      // With a source photo the product's own pixels are kept and only the background is
      // generated, which is why a background prompt is added just below. Without one there is
      // nothing to composite and the model makes the whole image.
      item["renderStrategy"] = has_sources ? "SOURCE_COMPOSITE" : "MODEL_GENERATED";
      item["preserveSourcePixels"] = has_sources;
      if (has_sources) {
        item["backgroundPrompt"] =
            background_prompt(in, p, detail_storyboard(brief, "真实商品落位与细节"), sizes.detail);
      }
      if (dimensions.empty()) status = "HUMAN_FACTS_REQUIRED";
    } else {
      item["headline"] = brief != nullptr ? brief->headline : point;
      item["dimensions"] = json::Array{};
      item["renderStrategy"] = strategy;
    }
    // Disallowed facts hold back every detail item, even a dimension screen whose measurements
    // were found. Main items keep the status from base_item.
    item["status"] = in.detail_facts_allowed ? status : "HUMAN_FACTS_REQUIRED";
    plan.emplace_back(std::move(item));
  }
  return json::Value(std::move(plan));
}

namespace {

// Each item of a kind carries the request of that kind at its place.
void mark_requested_items(json::Value& plan, std::span<const ListingImageRequest> requests) {
  // Pairs the nth request of a kind with the nth item of that kind. Items beyond the requests get
  // neither key, and requests beyond the items are dropped.
  if (requests.empty() || !plan.is_array()) return;
  for (std::string_view kind : {"main", "scene", "detail"}) {
    const std::vector<const ListingImageRequest*> of_kind = requests_of_kind(requests, kind);
    std::size_t next = 0;
    for (json::Value& item : plan.as_array()) {
      if (next == of_kind.size()) break;
      if (!item.is_object() || !json::string_member_is(item, "kind", kind)) continue;
      const ListingImageRequest& request = *of_kind[next++];
      item[std::string(kRequestedImageIdKey)] = request.image_id;
      item[std::string(kRequestedImageNumberKey)] = static_cast<std::int64_t>(request.image_number);
    }
  }
}

// Scene items are main items of a second run with their labels and copy replaced, so they take
// main-image sizes and the same source reference and render strategy.
json::Value build_strategy_items(const ListingImagePlanInput& input, std::int64_t scene_image_count) {
  json::Value plan = build_listing_image_plan(input);
  if (scene_image_count < 1) return plan;

  ListingImagePlanInput scene_input = input;
  scene_input.main_image_count = scene_image_count;
  scene_input.detail_image_count = 0;
  // Briefs meant for main images would otherwise be matched to the scene items, which are still of
  // kind "main" during this run.
  scene_input.image_briefs.clear();
  scene_input.image_requests.clear();
  json::Value scenes = build_listing_image_plan(scene_input);

  json::Array& scene_items = scenes.as_array();
  for (std::size_t i = 0; i < scene_items.size(); ++i) {
    if (!scene_items[i].is_object()) continue;
    json::Value& item = scene_items[i];
    const std::size_t number = i + 1;
    item["kind"] = "scene";
    item["index"] = static_cast<std::int64_t>(number);
    item["layoutTemplate"] = "scene_caption";
    item["headline"] = "真实场景 自然融入";
    item["supportingCopy"] = input.selling_points.empty()
                                 ? std::string("贴近日常使用场景")
                                 : input.selling_points[i % input.selling_points.size()];
    // The scene wording goes in front of the complete main prompt, which keeps its size, reference
    // and no-text rules.
    if (const json::Value* prompt = item.find("prompt"); prompt != nullptr && prompt->is_string()) {
      item["prompt"] = fmt::format("{} 场景图第{}张。重点呈现真实使用环境与自然光影，商品仍是唯一视觉主体。{}",
                                   input.product_name, number, prompt->as_string());
    }
    if (const json::Value* background = item.find("backgroundPrompt"); background != nullptr && background->is_string()) {
      item["backgroundPrompt"] = fmt::format("场景图第{}张：生成有真实生活感、空间层次和自然接触光影的无字环境。{}",
                                             number, background->as_string());
    }
  }

  json::Array& items = plan.as_array();
  // Without detail items the search ends at the end of the list, and the insertion below then
  // appends the scenes after the main items.
  auto first_detail = std::ranges::find_if(items, [](const json::Value& item) {
    const json::Value* kind = item.find("kind");
    return kind != nullptr && kind->is_string() && kind->as_string() == "detail";
  });
  items.insert(first_detail, std::make_move_iterator(scene_items.begin()), std::make_move_iterator(scene_items.end()));
  return plan;
}

}  // namespace

json::Value build_listing_strategy(const ListingImagePlanInput& input, std::int64_t scene_image_count) {
  // The ids must be attached after the scenes are relabelled and inserted, since the matching goes
  // by each item's final kind.
  json::Value plan = build_strategy_items(input, scene_image_count);
  mark_requested_items(plan, input.image_requests);
  return plan;
}

std::string build_fact_supplement(const FactSupplementInput& in) {
  auto or_pending = [](const std::string& text) { return text.empty() ? std::string("待补充") : text; };
  std::string manufacturers;
  for (std::size_t i = 0; i < in.manufacturers.size(); ++i) {
    if (i > 0) manufacturers += "、";
    manufacturers += in.manufacturers[i];
  }
  // An array is reported by its length, so an empty one reads as 0 variants; only a value that is
  // not an array gives the pending text.
  std::string variants =
      in.variants.is_array() ? fmt::format("{} 个规格", in.variants.as_array().size()) : std::string("规格待补充");
  std::string text = fmt::format(
      "【商品介绍】{}\n品类：{}\n适用人群：{}\n厂家：{}\n规格：{}\n\n【内容风格】{}。\n"
      "【购买须知】请以页面展示的规格、库存和平台审核结果为准。",
      in.product_name, or_pending(in.category), or_pending(in.target_audience), or_pending(manufacturers), variants,
      in.tone);
  // Notes made of blanks alone add no section, and the line break comes before the heading so the
  // text never ends in one because of it.
  std::string_view notes = trim(in.planning_notes);
  if (!notes.empty()) text += fmt::format("\n【补充说明】{}", notes);
  return text;
}

}  // namespace lumora::listing
