// The execution preconditions in their order, and the generation guard's
// route for each kind of image, capability set and reference photo set.
#include "product_creative/generation_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "product_creative/runnable_task.h"

namespace lumora::product_creative {
namespace {

using testing::runnable_task;

// Each case spoils a task that may run. Those that break two rules show which check comes first,
// because only the earliest refusal is reported.
TEST(GenerationPreconditions, FirstFailingCheckInOrder) {
  struct Case {
    std::string name;
    std::function<void(ProductCreativeTask&)> change;
    std::string refusal;  // empty: the task may run
  };
  // Some values pass although they look incomplete. A task without facts has no unconfirmed one,
  // and the fingerprint is only asked to be present, so an empty text is enough. Store, source
  // image and product name must hold more than spaces, full-width ones included.
  const std::vector<Case> cases = {
      {"runnable", [](auto&) {}, ""},
      {"pending approval", [](auto& t) { t.approval_status = ProductCreativeApprovalStatus::kPending; },
       "创作方案尚未通过人工确认"},
      {"rejected beats every later check",
       [](auto& t) {
         t.approval_status = ProductCreativeApprovalStatus::kRejected;
         t.store_id.clear();
       },
       "创作方案尚未通过人工确认"},
      {"unconfirmed fact before missing store",
       [](auto& t) {
         // Spoils the second fact, not the first, so a check that looked only at the front of the
         // list would fail here. It relies on the runnable task having at least two facts.
         t.product_facts[1].confirmed = false;
         t.store_id.clear();
       },
       "仍有商品事实未确认，不能生成图片"},
      {"no facts at all passes", [](auto& t) { t.product_facts.clear(); }, ""},
      {"unconfirmed dna", [](auto& t) { t.product_dna.confirmed = false; },
       "商品身份保护尚未建立或源图指纹未核验，不能生成图片"},
      {"confirmed dna without fingerprint",
       [](auto& t) { t.product_dna.visual_identity.primary_image_hash.reset(); },
       "商品身份保护尚未建立或源图指纹未核验，不能生成图片"},
      {"empty fingerprint text passes", [](auto& t) { t.product_dna.visual_identity.primary_image_hash = ""; }, ""},
      {"no image tasks", [](auto& t) { t.image_tasks.clear(); }, "没有可执行的图片生产任务"},
      {"blank store", [](auto& t) { t.store_id = " \t"; }, "创作任务未绑定店铺，不能调用旧品图执行链路"},
      {"no source image", [](auto& t) { t.source_image.reset(); },
       "缺少已导入的商品源图，不能生成无法核验一致性的图片"},
      {"blank source image", [](auto& t) { t.source_image = "  "; },
       "缺少已导入的商品源图，不能生成无法核验一致性的图片"},
      {"blank product name", [](auto& t) { t.product_name = "\u3000"; }, "商品名称快照缺失，不能执行图片生成"},
  };
  for (const auto& c : cases) {
    // A new task for each case, so changes do not pile up.
    ProductCreativeTask task = runnable_task();
    c.change(task);
    auto outcome = check_generation_preconditions(task);
    if (c.refusal.empty()) {
      EXPECT_TRUE(outcome) << c.name << ": " << (outcome ? "" : outcome.error());
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), c.refusal) << c.name;
    }
  }
}

// Makes a reference that is neither primary nor fingerprinted. Only the reference text, the angle
// and the rights flag vary, as these are what the route and angle tests turn on.
product_engine::ProductReferenceImage photo(std::string ref, std::string angle, bool rights = true) {
  return {.asset_ref = std::move(ref), .sha256 = std::nullopt, .angle = std::move(angle), .primary = false,
          .rights_confirmed = rights};
}

// Starts from the runnable task's confirmed DNA and the front angle. No capability is switched on
// here, which is why an unchanged main image request ends in the local composite.
GenerationRouteRequest request(GenerationImageKind kind) {
  GenerationRouteRequest request;
  request.camera_angle = "front";
  request.visual_style = "极简";
  request.product_dna = runnable_task().product_dna;
  request.image_kind = kind;
  return request;
}

// Compares route, reason and missing angle together, since several paths share a route and only
// the reason tells them apart.
TEST(GenerationRoute, RouteAndReasonForEachPath) {
  using K = GenerationImageKind;
  using R = GenerationRouteCode;
  struct Case {
    std::string name;
    std::function<void(GenerationRouteRequest&)> change;
    R route;
    std::string reason;
    std::optional<std::string> missing_angle;
  };
  // Switches on the four capabilities that, along with a real mask, lead to the fully controlled
  // edit. Cases that call it need a capturing lambda.
  auto all_capabilities = [](GenerationRouteRequest& r) {
    r.supports_reference_edit = r.supports_mask = r.supports_multi_reference = r.supports_protected_regions = true;
  };
  // Main, parameter and dimension images depend only on reference editing and ignore the angle.
  // The high identity kinds first need a photo from the requested angle, then take the masked
  // edit, the plain reference edit or the composite, depending on mask and capabilities. Without a
  // photo whose rights are confirmed, the request is refused whatever its kind.
  const std::vector<Case> cases = {
      {"sample start: main with reference edit",
       [](auto& r) { r.supports_reference_edit = true; }, R::kControlledReferenceEdit,
       "主图以用户实拍图为唯一商品身份依据，由生图模型一次成片", std::nullopt},
      {"main without reference edit", [](auto&) {}, R::kSourceComposite,
       "当前生图接口不支持参考图编辑，主图图片只能退回本地合成（模型仅生成环境）", std::nullopt},
      {"parameters without reference edit", [](auto& r) { r.image_kind = K::kParameters; }, R::kSourceComposite,
       "当前生图接口不支持参考图编辑，参数图片只能退回本地合成（模型仅生成环境）", std::nullopt},
      {"dimensions ignore a missing angle",
       [](auto& r) {
         r.image_kind = K::kDimensions;
         r.camera_angle = "back";
         r.supports_reference_edit = true;
       },
       R::kControlledReferenceEdit, "尺寸以用户实拍图为唯一商品身份依据，由生图模型一次成片", std::nullopt},
      {"no rights-confirmed photo: refused with the angle untrimmed",
       [](auto& r) {
         r.product_dna.visual_identity.original_images[0].rights_confirmed = false;
         // This refusal reports the angle just as it was sent, " Side ". The refusal for a missing
         // angle, further down, reports it trimmed and in lower case: "BACK" comes back as "back".
         r.camera_angle = " Side ";
         r.supports_reference_edit = true;
       },
       R::kRefused, "缺少可核验商品图片", std::string(" Side ")},
      {"high identity finds front between spaces",
       [](auto& r) {
         r.image_kind = K::kHighIdentity;
         r.camera_angle = "  Front ";
         r.supports_reference_edit = true;
       },
       R::kControlledReferenceEdit, "当前平台场景以用户实拍图为商品身份依据，由生图模型一次成片", std::nullopt},
      {"high identity without the back angle",
       [](auto& r) {
         r.image_kind = K::kHighIdentity;
         r.camera_angle = "BACK";
         r.supports_reference_edit = true;
       },
       R::kRefused, "缺少 back 角度的真实商品图，禁止模型猜测", std::string("back")},
      {"high identity with an empty angle skips the angle check",
       [](auto& r) {
         r.image_kind = K::kHighIdentity;
         r.camera_angle = "";
         // The label is trimmed before it is put in front of "场景", giving "厨房场景". Cases without a
         // label get "当前平台场景" instead.
         r.scene_label = " 厨房 ";
         r.supports_reference_edit = true;
       },
       R::kControlledReferenceEdit, "厨房场景以用户实拍图为商品身份依据，由生图模型一次成片", std::nullopt},
      {"scene kind with a real mask and every capability",
       [&](auto& r) {
         r.image_kind = K::kHighIdentityScene;
         r.scene_label = "户外";
         r.product_dna.visual_identity.alpha_mask_ref = "asset://listing-assets/mask.png";
         all_capabilities(r);
       },
       R::kControlledReferenceEdit, "户外场景具备真实遮罩、多参考图和保护区域能力，可执行受控参考图编辑",
       std::nullopt},
      {"a mask of spaces is no mask",
       [&](auto& r) {
         r.image_kind = K::kHighIdentityScene;
         // All capabilities are on, so the mask alone decides. Spaces do not count as one, and the
         // request falls back to the plain reference edit with its own reason.
         r.product_dna.visual_identity.alpha_mask_ref = "   ";
         all_capabilities(r);
       },
       R::kControlledReferenceEdit, "当前平台场景以用户实拍图为商品身份依据，由生图模型一次成片", std::nullopt},
      {"high identity downgraded, blank style",
       [](auto& r) {
         r.image_kind = K::kHighIdentity;
         // A blank style appears in the reason as "智能风格"; a named one, as in the next case,
         // appears trimmed.
         r.visual_style = " ";
       },
       R::kSourceComposite, "当前图片接口缺少完整遮罩/多参考保护能力，已安全降级为原商品合成（智能风格）",
       std::nullopt},
      {"high identity downgraded, named style",
       [](auto& r) {
         r.image_kind = K::kHighIdentityScene;
         r.visual_style = " 奶油风 ";
       },
       R::kSourceComposite, "当前图片接口缺少完整遮罩/多参考保护能力，已安全降级为原商品合成（奶油风）",
       std::nullopt},
  };
  for (const auto& c : cases) {
    GenerationRouteRequest r = request(GenerationImageKind::kMain);
    c.change(r);
    auto decision = check_generation_route(r);
    // Holds for the refused cases too: a refusal is a decision with its own route, not an error.
    ASSERT_TRUE(decision) << c.name << ": " << decision.error();
    EXPECT_EQ(decision->route_code, c.route) << c.name;
    EXPECT_EQ(decision->reason, c.reason) << c.name;
    EXPECT_EQ(decision->missing_angle, c.missing_angle) << c.name;
  }
}

// An unconfirmed identity yields no decision at all, so callers have to handle the error apart
// from the refused route.
TEST(GenerationRoute, UnconfirmedIdentityIsTheOnlyError) {
  GenerationRouteRequest r = request(GenerationImageKind::kHighIdentity);
  r.product_dna.confirmed = false;
  auto decision = check_generation_route(r);
  ASSERT_FALSE(decision);
  EXPECT_EQ(decision.error(), "商品身份尚未确认，禁止生成");
}

TEST(GenerationRoute, VerifiedReferencesKeepDnaOrderOnEveryDecision) {
  GenerationRouteRequest r = request(GenerationImageKind::kHighIdentity);
  // The middle photo lacks confirmed rights, so the expected list is a.png then c.png: the gap
  // closes and the order stays.
  r.product_dna.visual_identity.original_images = {photo("asset://listing-assets/a.png", "front"),
                                                   photo("asset://listing-assets/b.png", "side", false),
                                                   photo("asset://listing-assets/c.png", "top")};
  r.camera_angle = "back";  // refused, yet the references are listed
  auto decision = check_generation_route(r);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->route_code, GenerationRouteCode::kRefused);
  EXPECT_EQ(decision->verified_image_refs,
            (std::vector<std::string>{"asset://listing-assets/a.png", "asset://listing-assets/c.png"}));
  EXPECT_EQ(generation_route_name(GenerationRouteCode::kSourceComposite), "SOURCE_COMPOSITE");
  EXPECT_EQ(generation_route_name(GenerationRouteCode::kControlledReferenceEdit), "CONTROLLED_REFERENCE_EDIT");
  // The refused route has no name, so code that stores or shows the name must deal with an empty
  // result.
  EXPECT_EQ(generation_route_name(GenerationRouteCode::kRefused), std::nullopt);
}

TEST(GenerationRoute, ConfirmedReferenceAngle) {
  product_engine::ProductVisualIdentity identity;
  // Each photo tests one rule: the first an angle with padding and a capital letter, the second a
  // blank reference, the third rights that are not confirmed.
  identity.original_images = {photo("asset://listing-assets/a.png", " Front "), photo("  ", "side"),
                              photo("asset://listing-assets/c.png", "top", false)};
  struct Case {
    std::string angle;
    bool found;
  };
  // A blank angle counts as found because it asks for nothing in particular. "side" and "top" are
  // both present in the list but belong to photos that do not qualify, so they are reported as not
  // found, just like "back", which is absent.
  for (const auto& c : std::vector<Case>{{"", true},
                                         {"   ", true},
                                         {"FRONT", true},
                                         {" front\t", true},
                                         {"side", false},  // blank reference
                                         {"top", false},   // rights not confirmed
                                         {"back", false}}) {
    EXPECT_EQ(has_confirmed_reference_angle(identity, c.angle), c.found) << "'" << c.angle << "'";
  }
}

}  // namespace
}  // namespace lumora::product_creative
