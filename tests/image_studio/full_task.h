// A task with every member filled (two source photos, facts with every
// field, a plan item, a sample, a failed detail-page asset, researched
// material and field sources) and the exact JSON text it is written as.
#pragma once

#include <string_view>

#include "image_studio/studio_records.h"

namespace lumora::image_studio::testing {

// Built from literals alone, apart from the default counts, so each call gives an equal task. The
// result and kFullTaskText describe the same record: a member added or changed here needs the same
// change in the text, and the other way round. Designated initialisers must follow the order in
// which the members are declared.
inline ImageStudioTask full_task() {
  ImageStudioTask task;
  task.id = "image-studio-0123456789abcdef0123456789abcdef";
  task.store_id = "s1";
  task.platform = "淘宝";
  task.product_name = "象牌保温杯";
  task.source_image_path = "/photos/cup.png";
  task.source_image_ref = "asset://listing-assets/cup.png";
  // Each photo leaves out something the other sets. The first has no source_domain and the second
  // no asset_ref, which are written as null; the second also omits rights_confirmed, which is
  // written as false.
  task.source_images = {
      {.path = "/photos/cup.png",
       .asset_ref = "asset://listing-assets/cup.png",
       .angle = "front",
       .rights_confirmed = true,
       .source = "user_photo"},
      {.path = "/refs/side.jpg", .angle = "side", .source = "auto_reference", .source_domain = "shop.example.com"},
  };
  // The whole-number confidence is chosen with care: it must be written as 1.0 and not as 1.
  // function and functions are separate members, one a text and one a list, and both appear in the
  // JSON. The same goes for usage and usage_scenes.
  task.facts = ImageStudioFacts{.product_name = "象牌保温杯",
                                .category = "保温杯",
                                .brand = "象牌",
                                .model = "X3",
                                .material = "316不锈钢",
                                .function = "保温",
                                .usage = "饮水",
                                .selling_points = {"12小时保温"},
                                .dimensions = "500ml",
                                .unknown_facts = {"model"},
                                .confidence = 1.0,
                                .color = "黑色",
                                .components = {"杯盖"},
                                .functions = {"保冷"},
                                .usage_scenes = {"办公室"},
                                .structure = "双层真空",
                                .structure_source = "官方说明书"};
  // The item's status is plain text and is written as it stands, unlike the task's own status
  // below.
  task.plan = {{.index = 1,
                .kind = "main",
                .purpose = "首图",
                .scene = "浅色桌面，柔光",
                .composition = "居中",
                .visual_focus = "杯身",
                .headline = "12小时保温",
                .supporting_copy = "316内胆",
                .aspect_ratio = "1:1",
                .required_angle = "front",
                .avoid = "水印",
                .claim = "长效保温",
                .evidence = "实测12小时",
                .visual_kind = "实拍场景",
                .status = "PLANNED"}};
  // An enum value here, written as the text SAMPLE_REVIEW.
  task.status = ImageStudioStatus::kSampleReview;
  // error and consistency_note are left unset and come out as null; confirmed comes out as false.
  task.sample_asset = ImageStudioAsset{.kind = "main",
                                       .index = 1,
                                       .asset_ref = "asset://listing-assets/generated/image-studio/cup/main-1.png",
                                       .output_path = "/out/main-1.png",
                                       .quality = "质检通过",
                                       .provenance = "user_photo",
                                       .source_label = "你的实拍图"};
  // A failed image has an error but no reference, path or quality, and those three are written as
  // null. source_label is also left out, yet it is written as an empty string, so a reader must
  // not expect null there.
  task.remaining_assets = {{.kind = "detail_page",
                            .index = 100,
                            .error = "生成失败",
                            .provenance = "generated",
                            .consistency_note = "背景失败"}};
  task.missing_angles = {"back", "side"};
  // The text spells these defaults out as 5, 2, 1, 2 and 1, so changing a default count breaks the
  // comparison until the text is changed as well.
  task.counts = default_image_studio_counts();
  // field_sources is given with model first but written with brand first: the entries come out in
  // key order, not in the order of insertion. The material's provenance is an enum written in
  // lower case, and its omitted note becomes an empty string. 0.75 has an exact binary form, so
  // its decimal text is not in doubt.
  task.knowledge = {.identity_source = "实拍图识别 + 客户确认",
                    .research_queries = {"象牌 X3"},
                    .materials = {{.angle = "side",
                                   .kind = "整机实拍",
                                   .provenance = ImageStudioProvenance::kEcommerce,
                                   .source_label = "电商公开资料",
                                   .source_domain = "shop.example.com",
                                   .local_path = "/refs/side.jpg",
                                   .confidence = 0.75}},
                    .field_sources = {{"model", "公开资料"}, {"brand", "实拍图识别 / 客户确认"}},
                    .research_note = "找到 1 张",
                    .researched_at = "2026-01-02T03:04:05.123456700+00:00"};
  task.plan_note = "本地规则";
  // The three timestamps carry no, three and nine fraction digits, and the text repeats each of
  // them digit for digit. The task's own error is never set and is written as null.
  task.created_at = "2026-01-02T03:04:05+00:00";
  task.updated_at = "2026-01-02T03:04:05.123+00:00";
  return task;
}

// The adjacent raw strings join into one line without any white space between members, and the
// comparison depends on the order of the keys as well as on their values. A piece ends at the
// first closing parenthesis followed by a quote, so a value ending in a parenthesis would need
// another raw-string delimiter. Being constexpr at namespace scope, the constant may be included
// by several sources without clashing.
constexpr std::string_view kFullTaskText =
    R"({"id":"image-studio-0123456789abcdef0123456789abcdef","storeId":"s1","platform":"淘宝",)"
    R"("productName":"象牌保温杯","sourceImagePath":"/photos/cup.png","sourceImageRef":"asset://listing-assets/cup.png",)"
    R"("sourceImages":[{"path":"/photos/cup.png","assetRef":"asset://listing-assets/cup.png","angle":"front",)"
    R"("rightsConfirmed":true,"source":"user_photo","sourceDomain":null},{"path":"/refs/side.jpg","assetRef":null,)"
    R"("angle":"side","rightsConfirmed":false,"source":"auto_reference","sourceDomain":"shop.example.com"}],)"
    R"("facts":{"productName":"象牌保温杯","category":"保温杯","brand":"象牌","model":"X3","material":"316不锈钢",)"
    R"("function":"保温","usage":"饮水","sellingPoints":["12小时保温"],"dimensions":"500ml","unknownFacts":["model"],)"
    R"("confidence":1.0,"color":"黑色","components":["杯盖"],"functions":["保冷"],"usageScenes":["办公室"],)"
    R"("structure":"双层真空","structureSource":"官方说明书"},)"
    R"("plan":[{"index":1,"kind":"main","purpose":"首图","scene":"浅色桌面，柔光","composition":"居中",)"
    R"("visualFocus":"杯身","headline":"12小时保温","supportingCopy":"316内胆","aspectRatio":"1:1",)"
    R"("requiredAngle":"front","avoid":"水印","claim":"长效保温","evidence":"实测12小时","visualKind":"实拍场景",)"
    R"("status":"PLANNED"}],"status":"SAMPLE_REVIEW",)"
    R"("sampleAsset":{"kind":"main","index":1,"assetRef":"asset://listing-assets/generated/image-studio/cup/main-1.png",)"
    R"("outputPath":"/out/main-1.png","quality":"质检通过","error":null,"confirmed":false,"provenance":"user_photo",)"
    R"("sourceLabel":"你的实拍图","consistencyNote":null},"sampleConfirmed":false,)"
    R"("remainingAssets":[{"kind":"detail_page","index":100,"assetRef":null,"outputPath":null,"quality":null,)"
    R"("error":"生成失败","confirmed":false,"provenance":"generated","sourceLabel":"","consistencyNote":"背景失败"}],)"
    R"("missingAngles":["back","side"],"counts":{"main":5,"scene":2,"selling":1,"detail":2,"sku":1},)"
    R"("knowledge":{"identitySource":"实拍图识别 + 客户确认","researchQueries":["象牌 X3"],)"
    R"("materials":[{"angle":"side","kind":"整机实拍","provenance":"ecommerce","sourceLabel":"电商公开资料",)"
    R"("sourceDomain":"shop.example.com","localPath":"/refs/side.jpg","note":"","confidence":0.75}],)"
    R"("fieldSources":{"brand":"实拍图识别 / 客户确认","model":"公开资料"},"researchNote":"找到 1 张",)"
    R"("researchedAt":"2026-01-02T03:04:05.123456700+00:00"},"planNote":"本地规则","error":null,)"
    R"("createdAt":"2026-01-02T03:04:05+00:00","updatedAt":"2026-01-02T03:04:05.123+00:00"})";

}  // namespace lumora::image_studio::testing
