// The pure rules around a draft's workflow: the workflow object accessor,
// the state each step writes, fact lines and default selling points, the
// planning channel, and the command utilities.
#include <gtest/gtest.h>

#include <set>

#include "common/json/json.h"
#include "listing/command_utilities.h"
#include "listing/fact_texts.h"
#include "listing/planning_model.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

ai_tasks::RecognizedListingPhoto with_brand(std::string brand) {
  ai_tasks::RecognizedListingPhoto product;
  product.brand = std::move(brand);
  return product;
}

// Uses EXPECT because ASSERT cannot return from a function that yields a value. Unreadable text
// fails the test and gives a null value, so the caller still has something to work on.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The accessor adds the workflow object when the key is absent, but refuses a key that is present
// with the wrong type, null included. A draft that is not an object is refused with a different
// message.
TEST(WorkflowObject, AccessorInsertsOrRefuses) {
  json::Value bare = parsed(R"({"store_id":"s"})");
  auto inserted = listing_workflow_object(bare);
  // The result wraps a pointer into the draft, hence the two dereferences below: one opens the
  // result, the other follows the pointer. Writing through it changes the draft itself, as the
  // text check confirms.
  ASSERT_TRUE(inserted);
  (**inserted)["stage"] = "X";
  EXPECT_EQ(json::to_text(bare), R"({"_listing_workflow":{"stage":"X"},"store_id":"s"})");

  json::Value null_member = parsed(R"({"_listing_workflow":null})");
  EXPECT_EQ(listing_workflow_object(null_member).error(), "商品草稿工作流状态格式错误");
  EXPECT_EQ(json::to_text(null_member), R"({"_listing_workflow":null})") << "left as it was";
  json::Value array = parsed("[]");
  EXPECT_EQ(listing_workflow_object(array).error(), "商品草稿原始资料格式错误");
}

// Follows one draft's workflow state through identify, correct and plan. Each step builds a whole
// new state object, so these checks also cover which members are carried over and which are left
// out.
TEST(WorkflowState, EachStepWritesItsState) {
  IdentifyOutcome fresh{.photo_given = true,
                        .recognized_product = with_brand("B"),
                        .recognized_facts = {"可见品牌：B"},
                        .product_name_in_use = "水杯",
                        .source_sha256 = std::string(64, 'a'),
                        .vision_model = "vm"};
  const json::Value identified = identify_workflow_state(fresh, "");
  // A photo with no cache hit costs one vision call. The cached copy further down differs in this
  // count: the hit brings it to 0.
  EXPECT_EQ(json::to_text(*identified.find("model_calls")), R"({"copy":0,"image":0,"vision":1})");
  EXPECT_EQ(json::to_text(*identified.find("recognition_cache")),
            R"({"hit":false,"promptVersion":"recognition-and-identity-v1","sourceSha256":")" + std::string(64, 'a') +
                R"(","visionModel":"vm"})");
  EXPECT_EQ(*identified.find("stage"), json::Value("FACTS_READY"));
  EXPECT_EQ(*identified.find("next_action"), json::Value("核对商品事实并确认"));
  EXPECT_EQ(*identified.find("identity_source"), json::Value("VISION_CONFIRMED"));
  EXPECT_EQ(*identified.find("schema_version"), json::Value(2));
  EXPECT_TRUE(identified.find("recognized_product")->is_object());

  IdentifyOutcome cached = fresh;
  cached.cache_hit = true;
  // A verified web discovery raises the identity source from VISION_CONFIRMED to
  // VISION_AND_WEB_VERIFIED, even when the recognition itself came from the cache.
  cached.identity_discovery = json::Value::object({{"status", "VERIFIED_MODEL"}});
  const json::Value from_cache = identify_workflow_state(cached, "");
  EXPECT_EQ(json::to_text(*from_cache.find("model_calls")), R"({"copy":0,"image":0,"vision":0})");
  EXPECT_EQ(*from_cache.find("identity_source"), json::Value("VISION_AND_WEB_VERIFIED"));

  // Identity source and stage without a usable recognition.
  const struct {
    // A typed name is enough for FACTS_READY when no photo was given. With a photo that yielded no
    // product the stage stays blocked, though the typed name still counts as the identity source.
    // An input name of one space is treated like an empty one.
    bool photo;
    std::string name_in_use;
    std::string input_name;
    std::string source;
    std::string stage;
  } unresolved[] = {
      {true, "待识别商品", " ", "UNRESOLVED", "IDENTIFICATION_BLOCKED"},
      {true, "水杯", "水杯", "MANUAL_INPUT", "IDENTIFICATION_BLOCKED"},
      {false, "水杯", "水杯", "MANUAL_INPUT", "FACTS_READY"},
      {false, "待识别商品", "", "UNRESOLVED", "IDENTIFICATION_BLOCKED"},
  };
  for (const auto& c : unresolved) {
    IdentifyOutcome outcome{.photo_given = c.photo, .product_name_in_use = c.name_in_use};
    const json::Value state = identify_workflow_state(outcome, c.input_name);
    EXPECT_EQ(*state.find("identity_source"), json::Value(c.source)) << c.name_in_use;
    EXPECT_EQ(*state.find("stage"), json::Value(c.stage)) << c.name_in_use;
    // The members are present and hold null; a reader of the state can look them up without first
    // testing for the key.
    EXPECT_TRUE(state.find("recognized_product")->is_null());
    EXPECT_TRUE(state.find("recognition_cache")->find("sourceSha256")->is_null());
  }

  // Correct, then plan: schema 3 then 2; plan carries over what correct kept.
  ListingFactCorrections corrections{.product_name = "杯", .brand = "B", .model = "", .product_type = "保温杯",
                                     .facts = {"容量 500ml"}};
  // The seller's own facts come first and the labelled lines follow. The empty model adds no line,
  // so four filled or empty fields give three lines here.
  EXPECT_EQ(corrected_fact_lines(corrections), (std::vector<std::string>{"容量 500ml", "可见品牌：B", "商品类型：保温杯"}));
  const json::Value discovery = json::Value::object({{"status", "NO_RELIABLE_MATCH"}});
  const json::Value corrected = correct_workflow_state(with_brand("B"), corrected_fact_lines(corrections), discovery);
  EXPECT_EQ(*corrected.find("schema_version"), json::Value(3));
  EXPECT_EQ(*corrected.find("facts_confirmed"), json::Value(false));
  // The corrected state carries no recognition cache at all, unlike the state identify writes,
  // where the member is an object.
  EXPECT_FALSE(corrected.find("recognition_cache"));

  GenerateListingDraftInput input;
  input.store_id = "s";
  input.facts_confirmed = true;
  input.scene_image_count = 2;
  // The correct step's state is stored inside the draft's raw input, because the plan step takes
  // the earlier workflow from there. The facts are then roughened to show what plan does with
  // stored lines.
  json::Value stored = raw_input_with_workflow(input, corrected);
  (*listing_workflow_object(stored).value())["recognized_facts"] =
      parsed(R"([" 容量 500ml ", 3, "  ", "可见品牌：B"])");
  // The first argument is false here, and the stage becomes STRATEGY_BLOCKED with a request to
  // repair the text model. The confirmation comes from the input, so it turns true although the
  // stored state said false.
  const json::Value planned = plan_workflow_state(false, input, stored);
  EXPECT_EQ(*planned.find("schema_version"), json::Value(2));
  EXPECT_EQ(*planned.find("facts_confirmed"), json::Value(true));
  EXPECT_EQ(*planned.find("stage"), json::Value("STRATEGY_BLOCKED"));
  EXPECT_EQ(*planned.find("next_action"), json::Value("修复文字模型后重试策划"));
  EXPECT_EQ(*planned.find("estimated_image_calls"), json::Value(15));
  // Stored facts are trimmed, and entries that are no text or are blank are dropped: four stored
  // entries leave two.
  EXPECT_EQ(json::to_text(*planned.find("recognized_facts")), R"(["容量 500ml","可见品牌：B"])");
  EXPECT_EQ(*planned.find("identity_discovery"), discovery);
  EXPECT_EQ(*planned.find("recognized_product"), *corrected.find("recognized_product"));
  EXPECT_EQ(previous_recognized_product(stored).brand, "B");
  // A product whose brand is a number cannot be read back. The result is then an empty product,
  // not an error, so old or damaged state does not stop a step.
  EXPECT_EQ(previous_recognized_product(parsed(R"({"_listing_workflow":{"recognized_product":{"brand":1}}})")),
            ai_tasks::RecognizedListingPhoto{});
  // With no stored workflow the member is still written, as null.
  EXPECT_EQ(plan_workflow_state(true, input, parsed("{}")).find("recognized_product")->is_null(), true);

  // The stored text lists "_listing_workflow" first and the input's last keys last.
  const std::string text = json::to_text(stored);
  // Only the two ends of the text are compared, which fixes the key order without spelling out the
  // whole input.
  EXPECT_TRUE(text.starts_with(R"({"_listing_workflow":{)")) << text;
  EXPECT_TRUE(text.ends_with(R"("variants":null,"workflow_action":"identify"})")) << text;
}

// Covers the two list builders. Fact lines keep the given visible facts first and untouched, then
// add labelled lines; selling points start from one fixed sentence and grow with what is known.
TEST(FactTexts, LinesAndSellingPoints) {
  EXPECT_EQ(recognized_fact_lines(with_brand("  象印 ")), (std::vector<std::string>{"可见品牌：象印"}));

  ai_tasks::RecognizedListingPhoto full = with_brand("B");
  full.model = "M1";
  full.product_type = "杯";
  full.product_function = "保温";
  full.materials = "不锈钢";
  full.specification = "500ml";
  full.visible_facts = {"", " 原样 ", "可见品牌：B"};
  full.visible_text = {"  ", " ZOJIRUSHI "};
  full.visual_features = {"银色", ""};
  // The visible facts pass through as they are: the empty one, the padded one and the one that
  // equals the brand line all stay. The added lines are trimmed, and blank visible texts or
  // features give none, so three facts and eight added lines make eleven.
  EXPECT_EQ(recognized_fact_lines(full),
            (std::vector<std::string>{"", " 原样 ", "可见品牌：B", "可见品牌：B", "可见型号：M1", "商品类型：杯",
                                      "明确功能：保温", "材质：不锈钢", "包装可见规格：500ml",
                                      "图片可见文字：ZOJIRUSHI", "外观特征：银色"}));

  // One variant and no category, audience or manufacturer leave just the fixed sentence. The
  // sentence about several specifications needs more than this single variant; the next call
  // passes three.
  EXPECT_EQ(default_selling_points("", "", {}, parsed("[1]").as_array()),
            (std::vector<std::string>{"规格信息清晰，方便下单选择"}));
  EXPECT_EQ(default_selling_points("个护", "学生", {"A", "B"}, parsed("[1,2,3]").as_array()),
            (std::vector<std::string>{"规格信息清晰，方便下单选择", "个护场景专业呈现", "针对学生使用需求设计",
                                      "多厂家规格已标注，提交前需人工核对", "多规格可选，价格与库存按规格区分"}));
  // A single manufacturer is named in its own sentence, while two or more get the sentence asking
  // for a manual check.
  EXPECT_EQ(default_selling_points("", "", {"A"}, {})[1], "A厂家信息可追溯");
}

// A provider other than rules plans with the text model, even when a media key is present. In
// rules mode the text key is not used; a media key on a supported host can plan instead, and the
// two failures, no key and unsupported host, have separate messages.
TEST(PlanningModel, ChannelByProviderAndMediaService) {
  ai_model_center::Settings settings;
  settings.ai_provider = AiProvider::kDeepseek;
  settings.ai_base_url = "https://text.example/v1";
  settings.ai_model = "t";
  settings.media_base_url = " https://api.SiliconFlow.cn/v1// ";
  settings.vision_model = " Qwen/Qwen2.5-VL-72B-Instruct ";

  // In the expected text a "-" stands for no key. A key of spaces, or of the wide space U+3000,
  // counts as none, and a padded key such as " k " is trimmed to "k".
  const struct {
    AiProvider provider;
    std::optional<std::string> model_key;
    std::optional<std::string> media_key;
    std::string media_url;
    std::string outcome;  // generation mode, key and address, or the error
  } cases[] = {
      {AiProvider::kDeepseek, std::nullopt, "mk", "https://api.siliconflow.cn/v1",
       "TEXT_MODEL|-|https://text.example/v1|t|deepseek"},
      {AiProvider::kOllama, "   ", std::nullopt, "", "TEXT_MODEL|-|https://text.example/v1|t|ollama"},
      {AiProvider::kOpenaiCompatible, " k ", std::nullopt, "", "TEXT_MODEL|k|https://text.example/v1|t|openai_compatible"},
      {AiProvider::kRules, "k", " \u3000", "https://api.siliconflow.cn/v1", std::string(kNoPlanningModel)},
      {AiProvider::kRules, "k", std::nullopt, "https://api.siliconflow.cn/v1", std::string(kNoPlanningModel)},
      {AiProvider::kRules, "k", "mk", "https://api.other.example/v1", std::string(kMediaServiceCannotPlan)},
      // Lower-cased for the host test only; the vision model keeps its retired id
      // because the retired-id swap compares the address as written.
      {AiProvider::kRules, std::nullopt, " mk ", " https://api.SiliconFlow.cn/v1// ",
       "MEDIA_KEY_SILICONFLOW_FALLBACK|mk|https://api.SiliconFlow.cn/v1|Qwen/Qwen2.5-VL-72B-Instruct|openai_compatible"},
      {AiProvider::kRules, std::nullopt, "mk", "https://api.siliconflow.cn/v1/",
       "MEDIA_KEY_SILICONFLOW_FALLBACK|mk|https://api.siliconflow.cn/v1|Qwen/Qwen3-VL-30B-A3B-Instruct|openai_compatible"},
  };
  for (const auto& c : cases) {
    // Both fields are set anew in each round, as the settings object is shared by all rows.
    settings.ai_provider = c.provider;
    settings.media_base_url = c.media_url;
    auto selected = select_planning_model(settings, c.model_key, c.media_key);
    std::string outcome = selected.has_value() ? "" : selected.error();
    if (selected) {
      outcome = selected->generation_mode + "|" + selected->api_key.value_or("-") + "|" +
                selected->effective_settings.ai_base_url + "|" + selected->effective_settings.ai_model + "|" +
                std::string(json::enum_text(selected->effective_settings.ai_provider));
      // Choosing a channel rewrites the text model's fields and leaves the media address exactly
      // as the settings had it, spaces and trailing slashes included.
      EXPECT_EQ(selected->effective_settings.media_base_url, c.media_url) << "the rest is kept";
    }
    EXPECT_EQ(outcome, c.outcome) << c.media_url;
    if (selected) {
      // The stored mode names the provider from the settings, except for the media key fallback,
      // which has a label of its own. Its effective provider would otherwise read
      // openai_compatible.
      EXPECT_EQ(planned_generation_mode(*selected), selected->generation_mode == kGenerationModeMediaFallback
                                                        ? "AI:SILICONFLOW_MEDIA_KEY"
                                                        : "AI:" + std::string(json::enum_text(c.provider)));
    }
  }
}

TEST(CommandUtilities, IdsVariantsAndSampleItems) {
  const std::string first = new_listing_draft_id();
  const std::string second = new_listing_draft_id();
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) {
    // 14 characters of prefix and 32 hexadecimal digits make 46.
    EXPECT_EQ(id.size(), 46u);
    EXPECT_TRUE(id.starts_with("listing-draft-")) << id;
    EXPECT_EQ(id.substr(14).find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }

  const struct {
    // Anything that holds no list, such as null, a text or an object whose "variants" is a text,
    // becomes an empty list and so lacks no manufacturer. An element counts as lacking one when it
    // is no object, or when its manufacturer is blank or not a text.
    std::string variants;
    std::size_t count;
    bool missing_manufacturer;
  } variants[] = {
      {"null", 0, false},
      {R"("text")", 0, false},
      {R"({"variants":"text"})", 0, false},
      {R"({"variants":[{"manufacturer":"A"}]})", 1, false},
      {"[1,2,3]", 3, true},
      {R"([{"manufacturer":"A"},{"manufacturer":" \u3000"}])", 2, true},
      {R"([{"manufacturer":"A"},{"manufacturer":"B"}])", 2, false},
      {R"([{"manufacturer":1}])", 1, true},
  };
  for (const auto& c : variants) {
    const json::Array list = variants_as_list(parsed(c.variants));
    EXPECT_EQ(list.size(), c.count) << c.variants;
    EXPECT_EQ(variants_missing_manufacturer(list), c.missing_manufacturer) << c.variants;
  }

  EXPECT_EQ(utf8_text_or_none("ok"), std::optional<std::string>("ok"));
  // These two bytes cannot begin a UTF-8 character, so there is no text to return.
  EXPECT_FALSE(utf8_text_or_none("\xff\xfe"));

  json::Value plan = parsed(R"([{"kind":"main","index":2},{"kind":"detail","index":1},
      {"kind":"main","index":1.0},{"kind":"main","index":"1"},{"kind":"main","index":1,"n":"a"},
      {"kind":"main","index":1,"n":"b"}])");
  // The index must be the integer 1: the items with 1.0 and with the text "1" are passed over. Of
  // the two that match, the first is taken. The result points into the plan, so the plan has to be
  // a named value that outlives it.
  const json::Value* sample = find_sample_plan_item(std::as_const(plan).as_array());
  ASSERT_TRUE(sample);
  EXPECT_EQ(*sample->find("n"), json::Value("a"));
  EXPECT_FALSE(find_sample_plan_item(parsed(R"([{"kind":"main","index":1.0}])").as_array()));

  const std::string candidate =
      R"({"id":"i","title":"t","pageUrl":"p","imageUrl":"u","sourceDomain":"d","resourceRef":"r","localPath":"l",)"
      R"("angle":"a","sameProduct":false,"confidence":0.5,"observedBrand":"","observedModel":"","issues":[]})";
  EXPECT_EQ(reference_candidates_from_value(parsed("[" + candidate + "]"))->size(), 1u);
  std::string no_confidence = candidate;
  // 17 is the length of the member with its comma, so the remaining text is still valid JSON and
  // the refusal comes from the missing field.
  no_confidence.erase(no_confidence.find(R"("confidence":0.5,)"), 17);
  // One incomplete candidate refuses the whole list; the good one beside it is not returned alone.
  EXPECT_FALSE(reference_candidates_from_value(parsed("[" + candidate + "," + no_confidence + "]")));
  EXPECT_FALSE(reference_candidates_from_value(parsed(candidate)));
}

}  // namespace
}  // namespace lumora::listing
