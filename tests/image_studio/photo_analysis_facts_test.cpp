// The fact rules of the photo analysis, without a model: how a recognition
// becomes facts, how lists are cleaned, which facts stay open, and how
// photos and facts are recorded in the knowledge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_studio/photo_analysis.h"

namespace lumora::image_studio {
namespace {

using Texts = std::vector<std::string>;

ImageStudioFacts prefilled(std::string name, std::string brand, std::string model) {
  ImageStudioFacts facts;
  facts.product_name = std::move(name);
  facts.brand = std::move(brand);
  facts.model = std::move(model);
  facts.confidence = 0.2;
  return facts;
}

// Texts are trimmed and then chosen in a fixed order: the earlier facts if not blank, else the
// recognition, and for the product name the task's own name last.
TEST(PhotoAnalysisFactsTest, RecognitionMapsIntoFactsAndSellerValuesWin) {
  ai_tasks::RecognizedListingPhoto recognized;
  recognized.product_name = " 无线鼠标 ";
  recognized.category = "\u3000鼠标";
  recognized.brand = "Acme";
  recognized.model = "";
  recognized.materials = " ABS ";
  recognized.product_function = "办公";
  recognized.specification = " 10x6cm ";
  recognized.color = " 黑色 ";
  recognized.structure_hint = "";
  // Becomes the selling points: the blank entry goes, the repeated c stays, and the first six are
  // kept. Components, next, do merge repeats.
  recognized.visual_features = {"a", " ", "b", "c", "c", "d", "e", "f", "g"};
  // Marks at the ends are stripped, so the first two entries both become 滚轮 and merge; the entry
  // of 31 characters is over the limit of 30.
  recognized.components = {" 滚轮、", "滚轮", "", std::string(31, 'x'), "，侧键，", "左键"};
  // Nine entries against a limit of eight; the five scenes below run into a limit of four.
  recognized.functions = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  recognized.usage_scenes = {"办公室", "家里", "出差", "网吧", "宿舍"};
  recognized.uncertain_fields = {"model", "brand", "model", "price", "category"};

  const ImageStudioFacts fresh = facts_from_recognition(recognized, std::nullopt, "任务名");
  EXPECT_EQ(fresh.product_name, "无线鼠标");
  EXPECT_EQ(fresh.category, "鼠标");
  EXPECT_EQ(fresh.brand, "Acme");
  EXPECT_EQ(fresh.model, "");
  EXPECT_EQ(fresh.material, "ABS");
  EXPECT_EQ(fresh.function, "办公");
  // Stays empty even though scenes were recognized; those go into usage_scenes.
  EXPECT_EQ(fresh.usage, "");
  EXPECT_EQ(fresh.selling_points, (Texts{"a", "b", "c", "c", "d", "e"}));
  EXPECT_EQ(fresh.dimensions, "10x6cm");
  // category is filled, so only model stays open; price is no fact name.
  EXPECT_EQ(fresh.unknown_facts, Texts{"model"});
  EXPECT_DOUBLE_EQ(fresh.confidence, 0.8);
  EXPECT_EQ(fresh.color, "黑色");
  EXPECT_EQ(fresh.components, (Texts{"滚轮", "侧键", "左键"}));
  EXPECT_EQ(fresh.functions, (Texts{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(fresh.usage_scenes, (Texts{"办公室", "家里", "出差", "网吧"}));
  EXPECT_EQ(fresh.structure, "");
  EXPECT_EQ(fresh.structure_source, "");

  recognized.category = "";
  recognized.structure_hint = " 光电引擎 ";
  ImageStudioFacts before = prefilled(" 我的鼠标 ", "", " M3 ");
  before.dimensions = " 12cm ";
  const ImageStudioFacts kept = facts_from_recognition(recognized, before, "任务名");
  EXPECT_EQ(kept.product_name, "我的鼠标");
  EXPECT_EQ(kept.brand, "Acme");
  EXPECT_EQ(kept.model, "M3");
  EXPECT_EQ(kept.dimensions, "12cm");
  // Open fields are judged on the merged facts: the recognition gave no model, but the seller's M3
  // fills it, so category alone is left.
  EXPECT_EQ(kept.unknown_facts, Texts{"category"});
  EXPECT_EQ(kept.structure, "光电引擎");
  EXPECT_EQ(kept.structure_source, "随拍图可见资料");

  // Neither the previous facts nor the answer name it: the task's own name.
  recognized.product_name = " ";
  recognized.specification = "";
  const ImageStudioFacts named = facts_from_recognition(recognized, prefilled("", "", ""), " 任务名 ");
  EXPECT_EQ(named.product_name, "任务名");
  // A blank specification with no earlier value leaves the optional unset rather than holding an
  // empty string.
  EXPECT_EQ(named.dimensions, std::nullopt);
}

TEST(PhotoAnalysisFactsTest, CleaningAndBlankFactNames) {
  // White space that stands at an end once the marks are gone stays.
  const Texts entries = {" 滚轮、", "滚轮", "", std::string(31, 'x'), std::string(30, 'y'), "、，\u3000 ",
                         "、\u3000x", "，、侧键 、"};
  // Outer white space goes first, then the marks, with no second trim: the last entry keeps the
  // space before its closing mark. An entry made of marks and spaces alone becomes empty and is
  // dropped.
  EXPECT_EQ(clean_recognized_list(entries, 10), (Texts{"滚轮", std::string(30, 'y'), "\u3000x", "侧键 "}));
  EXPECT_EQ(clean_recognized_list(entries, 1), Texts{"滚轮"});
  // 30 characters of three bytes each are kept: characters count, not bytes.
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "轮";
  EXPECT_EQ(clean_recognized_list(Texts{wide, wide + "轮"}, 10), Texts{wide});

  ImageStudioFacts facts = prefilled("鼠标", " ", "");
  facts.category = "鼠标";
  // Brand adds no second entry, and color is left out although it is unset here, since it is not
  // among the names that can be open.
  EXPECT_EQ(filter_blank_fact_names(Texts{"brand", "Brand", "model", "color", "product_name", "material", "function"},
                                    facts),
            (Texts{"brand", "model", "material", "function"}));
  EXPECT_FALSE(is_blank_fact_field(facts, "usage"));
}

TEST(PhotoAnalysisFactsTest, FactSourcesAndSourceImageMaterials) {
  ImageStudioKnowledge knowledge;
  knowledge.field_sources = {{"dimensions", "旧"}, {"structure", "旧"}, {"category", "旧"}};
  ImageStudioFacts facts = prefilled("鼠标", "Acme", "");
  facts.color = "黑色";
  record_fact_sources(facts, knowledge);
  EXPECT_EQ(knowledge.identity_source, "实拍图识别 + 客户确认");
  // Entries for structure and category go because those facts are blank, and filled facts get the
  // standard source. dimensions keeps its old source even though no size is set.
  const std::map<std::string, std::string> expected = {{"product_name", "实拍图识别 / 客户确认"},
                                                       {"brand", "实拍图识别 / 客户确认"},
                                                       {"color", "实拍图识别 / 客户确认"},
                                                       {"dimensions", "旧"}};
  EXPECT_EQ(knowledge.field_sources, expected);

  knowledge.field_sources["model"] = "公开资料核验：M3（待你确认）";
  facts.structure = "光电引擎";
  facts.dimensions = "12cm";
  record_fact_sources(facts, knowledge);
  // Decided while the public-check source of model was still there; the same call then removes
  // that entry, as the model is blank.
  EXPECT_EQ(knowledge.identity_source, "实拍图识别 + 公开资料核验 + 客户确认");
  // A structure text without a structure_source is marked as having no reliable source; once the
  // source is set below, it is copied as given.
  EXPECT_EQ(knowledge.field_sources.at("structure"), "无可靠资料");
  EXPECT_EQ(knowledge.field_sources.at("dimensions"), "实拍图识别 / 客户确认");
  EXPECT_FALSE(knowledge.field_sources.contains("model"));
  facts.structure_source = "随拍图可见资料";
  record_fact_sources(facts, knowledge);
  EXPECT_EQ(knowledge.field_sources.at("structure"), "随拍图可见资料");

  auto image = [](std::optional<std::string> path, std::string angle, std::string source,
                  std::optional<std::string> domain = std::nullopt) {
    ImageStudioSourceImage source_image;
    source_image.path = std::move(path);
    source_image.angle = std::move(angle);
    source_image.source = std::move(source);
    source_image.source_domain = std::move(domain);
    return source_image;
  };
  ImageStudioKnowledge filed;
  const std::vector<ImageStudioSourceImage> images = {
      image("/p/a.png", "front", "user_photo"),   image(" /p/a.png ", "Front", "user_photo"),
      image("/p/a.png", "side", "user_photo"),    image("/p/b.png", "正面", "user_photo"),
      image("/p/c.png", "back", "user_reference"), image("/p/d.png", "top", "auto_reference", "shop.example"),
      image(std::nullopt, "side", "user_photo"),  image(" ", "side", "user_photo"),
  };
  add_source_image_materials(images, filed);
  // The second call must add nothing: a photo is known by its trimmed path and normalized angle.
  // Eight images give five materials, since one repeats the first and two have no usable path.
  add_source_image_materials(images, filed);
  ASSERT_EQ(filed.materials.size(), 5u);
  const ImageStudioMaterial& own = filed.materials[0];
  EXPECT_EQ(own.angle, "front");
  EXPECT_EQ(own.kind, "整机实拍");
  EXPECT_EQ(own.provenance, ImageStudioProvenance::kUserPhoto);
  EXPECT_EQ(own.source_label, "你上传的实拍图");
  EXPECT_EQ(own.local_path, "/p/a.png");
  EXPECT_DOUBLE_EQ(own.confidence, 1.0);
  EXPECT_EQ(filed.materials[1].angle, "side");
  EXPECT_EQ(filed.materials[2].angle, "front");
  EXPECT_EQ(filed.materials[3].provenance, ImageStudioProvenance::kPublicWeb);
  // A reference without a domain gets the general label; with one, the domain itself is the label.
  EXPECT_EQ(filed.materials[3].source_label, "同款参考图");
  EXPECT_EQ(filed.materials[4].source_label, "shop.example");
  EXPECT_EQ(filed.materials[4].source_domain, "shop.example");
}

TEST(PhotoAnalysisFactsTest, MimeTypeFromExtension) {
  // The extension is read without regard to case and from the file name alone, so a dot in a
  // directory or at the start of a name does not count. Other names fall back to PNG, .gif
  // included.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"/a/b.JPG", "image/jpeg"}, {"/a/b.jpeg", "image/jpeg"}, {"/a/b.WebP", "image/webp"},
      {"/a/b.png", "image/png"},  {"/a/b.gif", "image/png"},   {"/a/.jpg", "image/png"},
      {"/a.jpg/b", "image/png"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(photo_mime_type(path), mime) << path;
}

}  // namespace
}  // namespace lumora::image_studio
