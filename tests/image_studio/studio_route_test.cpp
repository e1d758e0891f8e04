/*
 * Checks how an image road is chosen from the seller's settings, the shared service and the
 * seller's media key, and what cost hint follows from that choice. A table runs each combination
 * through resolve_image_route and hands the selection to image_studio_cost_hint, comparing the
 * hint as whole JSON text. A second test gives the hint a note about a missing local model, which
 * must change the local road alone. The last test leaves the choice aside and reads the stored
 * shared service while another thread keeps replacing it, to show that address and key stay
 * together.
 */
#include "image_studio/studio_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cloud_client/shared_image_service.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "db/init_database.h"
#include "platform/paths.h"
#include "platform/user_secret.h"
#include "support/temp_dir.h"

namespace lumora::image_studio {
namespace {

// Expected word for word in each free_model row, whether the shared service or the seller's own
// key leads there.
constexpr std::string_view kFreeNote =
    "免费生图模型由模型带参考图生成整套画面：不花钱，但机位推导不如参考图编辑模型稳，"
    "成片会逐张做商品一致性检查并把结论写出来。";
// Expected on the local road only while its model is present; otherwise the hint carries the note
// about the missing model instead.
constexpr std::string_view kLocalNote =
    "当前没有可用的生图模型，只能本地抠图合成：画面全部来自你的实拍角度，"
    "做不出 45 度、侧面、背面这些没拍过的机位。";

// Only the image model varies. The address and vision model are the seller's own, so a selection
// shows at once which service it was taken from.
ai_model_center::Settings settings_with(std::string image_model) {
  ai_model_center::Settings settings;
  settings.media_base_url = "https://seller-media.example.com/v1";
  settings.vision_model = "seller-vision";
  settings.image_model = std::move(image_model);
  return settings;
}

// The parameters put the mode first because most rows vary it. The braces fill the service by
// position, where the edit model comes after the vision model and the mode after both.
SharedImageServiceAccess shared(std::string mode, std::string image_model = "shared-kolors",
                                std::string edit_model = "shared-edit", std::string key = "sk-shared") {
  return {{"https://shared.example.com/v1", std::move(image_model), "shared-vision", std::move(edit_model),
           std::move(mode), "2026-12-01T08:00:00+00:00"},
          std::move(key)};
}

struct RouteCase {
  const char* name;
  std::string settings_image_model;
  std::optional<SharedImageServiceAccess> shared;
  // Nothing and a blank text are separate inputs here, and both must count as having no key.
  std::optional<std::string> media_key;
  // Filled by position in the table: address, image model, vision model, key, route.
  ImageRouteSelection selection;
  // The whole hint for a plan of three items.
  std::string hint;
};

// Builds the expected hint from the parts that differ between roads. The image count 3 is fixed
// and must equal the count the loop below passes in.
std::string hint_text(const char* configured, const char* effective, bool free, const char* note, const char* route,
                      const char* label, const char* price) {
  json::Value hint = json::Value::object({{"configuredModel", json::Value(configured)},
                                          {"effectiveModel", json::Value(effective)},
                                          {"free", json::Value(free)},
                                          {"imageCount", json::Value(3)},
                                          {"note", json::Value(note)},
                                          {"route", json::Value(route)},
                                          {"routeLabel", json::Value(label)},
                                          {"unitPrice", json::Value(price)}});
  // Only the local road carries localModelReady. The view makes this a comparison of texts; two
  // char pointers would be compared by address.
  if (std::string_view(route) == "local_composition") hint["localModelReady"] = json::Value(true);
  return json::to_text(hint);
}

TEST(ImageRouteTest, EveryRouteGivesItsSelectionAndHint) {
  // Copied into strings because hint_text takes C strings, and a string_view does not promise a
  // closing zero.
  const std::string free_note(kFreeNote);
  const std::string local_note(kLocalNote);
  // A shared service with a usable key wins over the seller's key. Its mode is matched without
  // regard to case but not trimmed: "ECONOMY" gives the free model, " economy" the edit model. A
  // blank shared model falls back to a fixed name. On the seller's own key the model name decides:
  // Kolors in any case is free, another name is an edit model, a blank one composes locally and
  // still keeps the key. A model name with spaces around it is passed on unchanged, yet still
  // finds its price.
  const RouteCase cases[] = {
      {"economy in capitals is the free model", "qwen/qwen-image-edit", shared("ECONOMY"), "sk-seller",
       {"https://shared.example.com/v1", "shared-kolors", "shared-vision", "sk-shared", ImageStudioRoute::kFreeModel},
       hint_text("qwen/qwen-image-edit", "shared-kolors", true, free_note.c_str(), "free_model", "免费生图模型",
                 "免费")},
      {"economy with a leading space is the edit model", "Qwen-Image-Edit", shared(" economy"), std::nullopt,
       {"https://shared.example.com/v1", "shared-edit", "shared-vision", "sk-shared", ImageStudioRoute::kEditModel},
       hint_text("Qwen-Image-Edit", "shared-edit", false, "将在 shared-edit 上出图。", "edit_model",
                 "效果优先（参考图编辑模型）", "以服务商计价为准")},
      {"economy with a blank image model falls back to Kolors", "", shared("economy", " "), std::nullopt,
       {"https://shared.example.com/v1", "Kwai-Kolors/Kolors", "shared-vision", "sk-shared",
        ImageStudioRoute::kFreeModel},
       hint_text("", "Kwai-Kolors/Kolors", true, free_note.c_str(), "free_model", "免费生图模型", "免费")},
      {"another mode with a blank edit model falls back to Qwen edit", "", shared("edit", "img", ""), std::nullopt,
       {"https://shared.example.com/v1", "Qwen/Qwen-Image-Edit-2509", "shared-vision", "sk-shared",
        ImageStudioRoute::kEditModel},
       hint_text("", "Qwen/Qwen-Image-Edit-2509", false, "将在 Qwen/Qwen-Image-Edit-2509 上出图。", "edit_model",
                 "效果优先（参考图编辑模型）", "约 ¥0.30/张")},
      {"a blank shared key leaves the seller's key to decide", "Kwai-KOLORS/Kolors",
       shared("economy", "x", "y", " \t"), "sk-seller",
       {"https://seller-media.example.com/v1", "Kwai-KOLORS/Kolors", "seller-vision", "sk-seller",
        ImageStudioRoute::kFreeModel},
       hint_text("Kwai-KOLORS/Kolors", "Kwai-KOLORS/Kolors", true, free_note.c_str(), "free_model", "免费生图模型",
                 "免费")},
      {"the seller's edit model, configured equals effective", " Qwen/Qwen-Image-Edit-2509 ", std::nullopt,
       "sk-seller",
       {"https://seller-media.example.com/v1", " Qwen/Qwen-Image-Edit-2509 ", "seller-vision", "sk-seller",
        ImageStudioRoute::kEditModel},
       hint_text(" Qwen/Qwen-Image-Edit-2509 ", " Qwen/Qwen-Image-Edit-2509 ", false, "", "edit_model",
                 "效果优先（参考图编辑模型）", "约 ¥0.30/张")},
      {"the seller's key with a blank image model composes locally, key kept", "  ", std::nullopt, "sk-seller",
       {"https://seller-media.example.com/v1", "  ", "seller-vision", "sk-seller",
        ImageStudioRoute::kLocalComposition},
       hint_text("  ", "  ", true, local_note.c_str(), "local_composition", "本地合成（不调用生图模型）",
                 "0 元（不调用生图模型）")},
      {"no key composes locally without one", "Kwai-Kolors/Kolors", std::nullopt, std::nullopt,
       {"https://seller-media.example.com/v1", "Kwai-Kolors/Kolors", "seller-vision", "",
        ImageStudioRoute::kLocalComposition},
       hint_text("Kwai-Kolors/Kolors", "Kwai-Kolors/Kolors", true, local_note.c_str(), "local_composition",
                 "本地合成（不调用生图模型）", "0 元（不调用生图模型）")},
      {"a blank seller key counts as none", "Kwai-Kolors/Kolors", std::nullopt, "\u3000",
       {"https://seller-media.example.com/v1", "Kwai-Kolors/Kolors", "seller-vision", "",
        ImageStudioRoute::kLocalComposition},
       hint_text("Kwai-Kolors/Kolors", "Kwai-Kolors/Kolors", true, local_note.c_str(), "local_composition",
                 "本地合成（不调用生图模型）", "0 元（不调用生图模型）")},
  };
  for (const RouteCase& c : cases) {
    // Names the row in each failure, as the checks below are the same for all rows.
    SCOPED_TRACE(c.name);
    const ai_model_center::Settings settings = settings_with(c.settings_image_model);
    const ImageRouteSelection selection = resolve_image_route(settings, c.shared, c.media_key);
    EXPECT_EQ(selection.base_url, c.selection.base_url);
    EXPECT_EQ(selection.image_model, c.selection.image_model);
    EXPECT_EQ(selection.vision_model, c.selection.vision_model);
    EXPECT_EQ(selection.api_key, c.selection.api_key);
    // Compared as text so that a failure prints the names of the two routes.
    EXPECT_EQ(route_text(selection.route), route_text(c.selection.route));
    // The empty last argument means that no local model is missing, which is why local rows expect
    // localModelReady to be true.
    EXPECT_EQ(json::to_text(image_studio_cost_hint(settings, selection, 3, "")), c.hint);
  }
}

TEST(ImageRouteTest, WithoutItsModelTheLocalRoadIsNeitherFreeNorOffered) {
  const ai_model_center::Settings settings = settings_with("");
  // With neither a shared service nor a seller key, only the local road is left.
  const ImageRouteSelection local = resolve_image_route(settings, std::nullopt, std::nullopt);
  const json::Value hint = image_studio_cost_hint(settings, local, 3, "缺少模型：这样放好");
  EXPECT_FALSE(hint.find("localModelReady")->as_bool());
  EXPECT_FALSE(hint.find("free")->as_bool());
  EXPECT_EQ(hint.find("unitPrice")->as_string(), kLocalModelMissingPrice);
  // The given text replaces the usual local note entirely, so the seller reads what to do and not
  // what the local road can draw.
  EXPECT_EQ(hint.find("note")->as_string(), "缺少模型：这样放好");

  // A model road does not need the cut-out model: its hint stays as it was.
  const ImageRouteSelection shared_road = resolve_image_route(settings, shared("economy"), std::nullopt);
  // The same note is passed on a model road and must leave no trace: both hints are compared as
  // whole texts.
  EXPECT_EQ(json::to_text(image_studio_cost_hint(settings, shared_road, 3, "缺少模型：这样放好")),
            json::to_text(image_studio_cost_hint(settings, shared_road, 3, "")));
  // find gives a null pointer for an absent key, so the key itself is missing here, not merely
  // false.
  EXPECT_EQ(image_studio_cost_hint(settings, shared_road, 3, "x").find("localModelReady"), nullptr);
}

// The studio reads the shared service while the cloud tick may be saving the
// next one the cloud lends, with its own key: a read gets one whole pair,
// never the key of one service beside the address of the other, where the
// studio would send it.
TEST(SharedServiceAccessTest, AReadDuringASaveGetsOneWholePair) {
  // Declared first and so destroyed last, after the state that works on files inside it.
  testing::TempDir home;
  const platform::AppPaths paths =
      platform::resolve_app_paths_for_home(home.path(), platform::MapEnvironment{}).value();
  // The tables must exist before the first save, so the database is set up ahead of the state.
  ASSERT_TRUE(db::init_database(paths.database_path));
  command::AppState state(paths, platform::make_user_secret_protector(paths), command::ApiKeys{});
  // The two services differ in address and key, and key-a belongs to this one; that pairing is
  // what the reader checks.
  const cloud_client::SharedImageService first{"https://media-a.example.com/v1", "a", "", "", "quality", ""};
  const cloud_client::SharedImageService second{"https://media-b.example.com/v1", "b", "", "", "quality", ""};
  // Saved before the thread starts, so the reader can find a whole pair from its first pass.
  ASSERT_TRUE(cloud_client::save_shared_image_service_cache(state, first, "key-a"));

  // Written by the saving thread and polled by the reading loop, hence atomic.
  std::atomic<bool> saving{true};
  std::thread saver([&] {
    for (int round = 0; round < 60; ++round) {
      // Even rounds save the second service and odd rounds the first. As the first is already
      // stored, each of the 60 saves changes both address and key.
      const bool odd = round % 2 == 1;
      EXPECT_TRUE(cloud_client::save_shared_image_service_cache(state, odd ? first : second, odd ? "key-a" : "key-b"));
    }
    // Set after the last save, so the reads go on for as long as saves are running.
    saving = false;
  });
  int reads = 0;
  int mixed = 0;
  while (saving) {
    const std::optional<SharedImageServiceAccess> access = load_shared_image_service_access(state);
    // A read that finds no service is passed over and counts neither as a read nor as a mixed
    // pair.
    if (!access) continue;
    ++reads;
    // Each side asks whether its half belongs to the first service, and the answers must agree.
    // Address a with key-b gives true and false, which is a mixed pair; address b with key-b gives
    // false twice, which is whole.
    if ((access->service.base_url == first.base_url) != (access->api_key == "key-a")) ++mixed;
  }
  // Joined before the state and the home go out of scope, since the thread holds references to
  // them; destroying a joinable thread would end the program.
  saver.join();
  // Without at least one counted read, zero mixed pairs would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace lumora::image_studio
