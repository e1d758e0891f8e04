// The photo analysis step against two fake model services, one playing the
// seller's text model and one the media service, so each case shows which
// of them served; the saves are read back on a second connection.
#include "image_studio/photo_analysis.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "fakes/fake_openai_server.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_step_home.h"

namespace lumora::image_studio {
namespace {

using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;

// Default reply of both fakes, with quirks the save has to tidy: spaces round the category, one
// component given twice with a stray mark, and uncertain_fields naming model twice and brand
// although brand has a value.
constexpr std::string_view kRecognition = R"({"product_name":"Acme 鼠标","category":" 鼠标 ","brand":"Acme",)"
                                          R"("model":"","materials":"ABS","color":"黑色",)"
                                          R"("components":[" 滚轮、","滚轮"],"visual_features":["静音"],)"
                                          R"("uncertain_fields":["model","brand","model"]})";

class PhotoAnalysisTest : public StudioStepHome {
 protected:
  void SetUp() override {
    StudioStepHome::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the fixture would go on to configure a home that was not set up.
    if (HasFatalFailure()) return;
    // The two routes get different addresses and different model names, so a request shows by
    // where it lands and by its model which route the step took.
    exec(fmt::format("UPDATE settings SET ai_provider = 'openai_compatible', ai_base_url = '{}', "
                     "ai_model = 'text-model', media_base_url = '{}', vision_model = 'vision-model' WHERE id = 1",
                     text_model_.base_url("/v1"), media_.base_url("/v1")));
    text_model_.on("POST", "/chat/completions", FakeAnswer::chat(kRecognition));
    media_.on("POST", "/chat/completions", FakeAnswer::chat(kRecognition));
  }

  // Keys are handed in per call, so a case picks the route by leaving a key out or making it
  // blank.
  Result<PhotoAnalysis> analyze(std::string_view id, std::optional<std::string> text_key,
                                std::optional<std::string> media_key) {
    return analyze_image_studio_photo(step_connection_, paths(), id, text_key, media_key);
  }

  FakeOpenAiServer text_model_;
  FakeOpenAiServer media_;
};

TEST_F(PhotoAnalysisTest, TextModelFirstThenVisionWhenItCannotReadThePhoto) {
  // An empty error_start means that no error may be saved. Any text starts with an empty prefix,
  // so it is the has_value check in the loop that enforces this.
  struct Case {
    std::string name;
    std::optional<std::string> text_key, media_key;
    bool text_fails = false, media_fails = false;
    ImageStudioStatus status;
    bool via_text_model;
    std::size_t text_calls, media_calls;
    std::string error_start;
  };
  // A key of whitespace alone counts as no key, and that includes the full-width space U+3000 as
  // well as the ASCII one.
  const std::vector<Case> cases = {
      {"text model serves", "tk", "mk", false, false, ImageStudioStatus::kFactsReview, true, 1, 0, ""},
      {"blank text key goes to vision", " \u3000", "mk", false, false, ImageStudioStatus::kFactsReview, false, 0,
       1, ""},
      // A text model that cannot read pictures: the vision model serves.
      {"failed text recognition gives the vision model its turn", "tk", "mk", true, false,
       ImageStudioStatus::kFactsReview, false, 1, 1, ""},
      {"both fail: the vision model's failure is recorded", "tk", "mk", true, true, ImageStudioStatus::kFailed,
       false, 1, 1, "视觉识别失败："},
      {"failed vision recognition", std::nullopt, "mk", false, true, ImageStudioStatus::kFailed, false, 0, 1,
       "视觉识别失败："},
      {"no key at all", std::nullopt, " ", false, false, ImageStudioStatus::kBlocked, false, 0, 0,
       "尚未配置视觉模型，无法识别商品图片"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Call counts are checked per row, so both fakes start each row afresh and get their answers
    // registered again.
    text_model_.reset();
    media_.reset();
    text_model_.on("POST", "/chat/completions",
                   c.text_fails ? FakeAnswer::error(400, "bad photo") : FakeAnswer::chat(kRecognition));
    media_.on("POST", "/chat/completions",
              c.media_fails ? FakeAnswer::error(400, "vision refused") : FakeAnswer::chat(kRecognition));
    // Each row needs its own task, because one that has reached facts review or failed is refused
    // a second analysis.
    const ImageStudioTask task = new_task(photo_);
    store(task);

    auto analysed = analyze(task.id, c.text_key, c.media_key);
    // A failed recognition or a missing key is still a successful call: the outcome travels in the
    // task's status and error. A failed Result means that the step refused or could not save.
    ASSERT_TRUE(analysed) << analysed.error();
    EXPECT_EQ(analysed->via_text_model, c.via_text_model);
    EXPECT_EQ(text_model_.request_count(), c.text_calls);
    EXPECT_EQ(media_.request_count(), c.media_calls);
    const ImageStudioTask saved = stored(task.id);
    EXPECT_EQ(saved, analysed->task);
    EXPECT_EQ(saved.status, c.status);
    EXPECT_TRUE(saved.error.value_or("").starts_with(c.error_start)) << saved.error.value_or("");
    EXPECT_EQ(saved.error.has_value(), !c.error_start.empty());
    // The service's own message has to survive into the saved error; when both models fail, the
    // one looked for is the vision service's.
    if (c.media_fails) {
      EXPECT_NE(saved.error.value_or("").find("vision refused"), std::string::npos) << saved.error.value_or("");
    }
    EXPECT_EQ(saved.facts.has_value(), c.status == ImageStudioStatus::kFactsReview);
    // The vision call goes to the media address with the effective vision
    // model and the media key.
    if (c.media_calls == 1) {
      const auto request = media_.last_request();
      EXPECT_EQ(request.header("Authorization"), "Bearer mk");
      ASSERT_TRUE(request.json());
      EXPECT_EQ(request.json()->find("model")->as_string(), "vision-model");
    }
  }
}

TEST_F(PhotoAnalysisTest, RecognisedFactsKnowledgeAndName) {
  ImageStudioTask task = new_task(photo_);
  // With the name left empty, the recognised product_name is saved in its place.
  task.product_name = "";
  store(task);
  auto analysed = analyze(task.id, "tk", std::nullopt);
  ASSERT_TRUE(analysed) << analysed.error();
  const ImageStudioTask saved = stored(task.id);
  EXPECT_EQ(saved.product_name, "Acme 鼠标");
  ASSERT_TRUE(saved.facts);
  EXPECT_EQ(saved.facts->category, "鼠标");
  // Three uncertain entries (model, brand, model) come down to one: the repeat collapses, and
  // brand is left out because it has a recognised value.
  EXPECT_EQ(saved.facts->unknown_facts, std::vector<std::string>{"model"});
  // The first entry loses its space and trailing mark, after which it equals the second, so one
  // component is left.
  EXPECT_EQ(saved.facts->components, std::vector<std::string>{"滚轮"});
  EXPECT_EQ(saved.facts->selling_points, std::vector<std::string>{"静音"});
  ASSERT_EQ(saved.knowledge.materials.size(), 1u);
  EXPECT_EQ(saved.knowledge.materials[0].local_path, photo_.string());
  EXPECT_EQ(saved.knowledge.materials[0].source_label, "你上传的实拍图");
  EXPECT_EQ(saved.knowledge.identity_source, "实拍图识别 + 客户确认");
  EXPECT_EQ(saved.knowledge.field_sources.at("category"), "实拍图识别");
  // Neither field has a source because the photo gave no value for it: structure is not in the
  // reply and model is empty there.
  EXPECT_FALSE(saved.knowledge.field_sources.contains("structure"));
  EXPECT_FALSE(saved.knowledge.field_sources.contains("model"));
  EXPECT_EQ(saved.source_image_path, photo_.string());
}

// Unlike a failed recognition, an unusable file fails the call itself and leaves the task as it
// was. Content and name are both tested: text under a .png name is refused, and so is a real
// picture under .txt.
TEST_F(PhotoAnalysisTest, UnusablePhotoIsRefusedBeforeAnyModel) {
  const std::filesystem::path text_file = home_.path() / "notes.png";
  testing::write_bytes(text_file, "not a picture at all");
  const std::filesystem::path named_txt = home_.path() / "photo.txt";
  std::filesystem::copy_file(photo_, named_txt);
  const std::filesystem::path folder = home_.path() / "folder.png";
  std::filesystem::create_directory(folder);
  const std::filesystem::path empty = home_.path() / "empty.png";
  testing::write_bytes(empty, "");
  for (const auto& path : {text_file, named_txt, folder, empty, home_.path() / "missing.png"}) {
    SCOPED_TRACE(path.string());
    const ImageStudioTask task = new_task(path);
    store(task);
    // Comparing two loads, not the local task, keeps anything that storing may set out of the
    // comparison.
    const ImageStudioTask before = stored(task.id);
    EXPECT_FALSE(analyze(task.id, "tk", "mk"));
    EXPECT_EQ(stored(task.id), before);
  }
  // The fakes are not reset in the loop, so zero here covers all five paths.
  EXPECT_EQ(text_model_.request_count(), 0u);
  EXPECT_EQ(media_.request_count(), 0u);
}

TEST_F(PhotoAnalysisTest, RefusalsChangeNothing) {
  ImageStudioTask reviewed = new_task(photo_);
  reviewed.status = ImageStudioStatus::kFactsReview;
  store(reviewed);
  ImageStudioTask failed = new_task(photo_);
  failed.status = ImageStudioStatus::kFailed;
  store(failed);
  ImageStudioTask without_photo = new_task();
  // A path of one space counts as no photo.
  without_photo.source_image_path = " ";
  store(without_photo);
  const ImageStudioTask held = new_task(photo_);
  store(held);
  // The guard lives to the end of the test, so this task stays busy while the step tries to run on
  // it.
  auto guard = StudioTaskGuard::take(paths().local_data_dir, held.id);
  ASSERT_TRUE(guard) << guard.error();

  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {reviewed.id, kAnalysisRefused},
      {failed.id, kAnalysisRefused},
      {without_photo.id, kPhotoMissing},
      {held.id, kStudioTaskBusy},
      {"image-studio-00000000000000000000000000000000", kStudioTaskMissing},
  };
  for (const auto& [id, text] : cases) {
    const auto before = load_image_studio_task(connection_, id);
    // Loading an id with no row succeeds with nothing inside, so this holds for the last case too,
    // and the comparison below then shows that no row was created.
    ASSERT_TRUE(before);
    auto analysed = analyze(id, "tk", "mk");
    ASSERT_FALSE(analysed) << id;
    EXPECT_EQ(analysed.error(), text);
    EXPECT_EQ(load_image_studio_task(connection_, id), before);
  }
  EXPECT_EQ(text_model_.request_count() + media_.request_count(), 0u);
}

TEST_F(PhotoAnalysisTest, ASaveMadeDuringRecognitionIsNotOverwritten) {
  // The delay holds the recognition open long enough for the test to change the row in the middle
  // of it.
  media_.on("POST", "/chat/completions", FakeAnswer::chat(kRecognition).delayed(std::chrono::milliseconds(400)));
  const ImageStudioTask task = new_task(photo_);
  store(task);
  Result<PhotoAnalysis> analysed = fail("not run");
  // The thread writes to locals of this test, and destroying a joinable std::thread ends the
  // process, so no ASSERT may return between here and the join.
  std::thread step([&] { analysed = analyze(task.id, std::nullopt, "mk"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A request in flight proves that the step has already loaded the task, so the update below
  // lands between its load and its save. The deadline keeps a step that never calls the model from
  // hanging the test.
  while (media_.in_flight() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exec(fmt::format("UPDATE image_studio_tasks SET product_name = '改名', updated_at = '2030-01-01T00:00:00+00:00' "
                   "WHERE id = '{}'",
                   task.id));
  step.join();
  ASSERT_FALSE(analysed);
  EXPECT_EQ(analysed.error(), kStudioTaskChanged);
  const ImageStudioTask saved = stored(task.id);
  EXPECT_EQ(saved.product_name, "改名");
  // The recognised facts are dropped whole: the task keeps its earlier status as well as the new
  // name.
  EXPECT_EQ(saved.status, ImageStudioStatus::kAnalyzing);
  EXPECT_FALSE(saved.facts);
}

}  // namespace
}  // namespace lumora::image_studio
