/*
 * Prepares a program home with a store, a seller photo and a tiny cut-out model, then runs listing
 * commands on it in a separate process against fake AI services. Tests choose image and review
 * answers through setters; the request handler installed by SetUp() picks from them under
 * answers_mutex_, queued answers before standing ones. The service addresses and keys are written
 * by configure_media(), which make_planned_draft() calls first. Results are read back from the
 * database, and from the requests the fake media service recorded.
 */
#include "support/listing_images_fixture.h"

#include <fmt/format.h>

#include <utility>

#include "common/base64.h"
#include "app/application.h"
#include "command/app_state.h"
#include "common/hashing.h"
#include "common/json/json.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "support/detailed_picture.h"
#include "support/file_probe.h"
#include "support/home_database.h"

namespace lumora::listing_images::testing {
namespace {

namespace fs = std::filesystem;

// The recognition reply as one JSON text: the adjacent literals join, so the commas between
// members must stay inside them.
constexpr std::string_view kRecognition =
    R"({"product_name":"象牌保温杯","category":"杯具","manufacturer":"象牌厂","brand":"象牌","model":"X3",)"
    R"("product_type":"真空保温杯","materials":"316不锈钢","visible_facts":["容量500ml","尺寸：120x80x40mm"],)"
    R"("visible_text":["XIANG"],"uncertain_fields":[]})";

// A dark bottle standing in front of a light wall.
imaging::RgbaImage bottle_photo() {
  imaging::RgbaImage photo(600, 800, {232, 228, 220, 255});
  for (std::uint32_t y = 180; y < 720; ++y) {
    // The neck spans x 255 to 344 down to row 259, the body x 190 to 409 below it.
    const std::uint32_t half = y < 260 ? 45 : 110;
    for (std::uint32_t x = 300 - half; x < 300 + half; ++x) {
      // Shades run from 25 to 54, and blue reaches 64, far below the wall's darkest channel of
      // 220.
      const std::uint8_t shade = static_cast<std::uint8_t>(25 + (x + y) % 30);
      photo.set(x, y, {shade, shade, static_cast<std::uint8_t>(shade + 10), 255});
    }
  }
  return photo;
}

FakeAnswer image_answer(std::string_view png) {
  // Base64 has no character that JSON must escape, so the text can be joined in directly.
  return FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(png) + R"("}]})");
}

}  // namespace

// Builds the text model's reply with briefs numbered from 1 within each kind, main ones first. The
// headline hours are six times the index, so brief 2 reads "保温12小时". Counts of zero leave an empty
// brief list. Doubled braces are literal braces to fmt.
std::string copy_answer(std::int64_t main_count, std::int64_t detail_count) {
  std::string briefs;
  auto add = [&](std::string_view kind, std::int64_t index) {
    if (!briefs.empty()) briefs += ",";
    briefs += fmt::format(R"({{"kind":"{}","index":{},"goal":"目标{}","scene":"厨房台面","composition":"居中",)"
                          R"("visual_focus":"杯身","headline":"保温{}小时"}})",
                          kind, index, index, index * 6);
  };
  for (std::int64_t i = 1; i <= main_count; ++i) add("main", i);
  for (std::int64_t i = 1; i <= detail_count; ++i) add("detail", i);
  return fmt::format(R"({{"title":"象牌保温杯 X3","selling_points":["12小时保温","316内胆","一键开盖"],)"
                     R"("detail_description":"真空双层结构。","image_briefs":[{}]}})",
                     briefs);
}

// The standing review until answer_reviews() replaces it. Here `unexpected_text` is the one flag
// whose good value is false.
std::string passing_review() {
  return R"({"same_product":true,"product_consistency_confidence":0.95,"unexpected_text":false,)"
         R"("brief_match":true,"layout_quality":true,"text_safe":true,"grounding_score":90,)"
         R"("shadow_contact_score":90,"lighting_match_score":90,"material_blend_score":90,"score":90,"issues":[]})";
}

void ListingImagesHome::SetUp() {
  stores::InvokedHome::SetUp();
  // A fatal assertion in the base SetUp() returns from that function alone, so it has to be
  // checked before the home is used.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(imaging::start_image_library());
  exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
  // make_planned_draft() and seed_draft() both file their drafts under this store id.
  exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't')");

  // The tiny model installed as the shipped cut-out model, its digest expected.
  const fs::path tiny_model = fs::path(LUMORA_SEGMENTATION_MODELS_DIR) / "tiny.onnx";
  // run_command() hands this folder and the overrides file to the program through its environment.
  // The digest is computed from the model being copied, so replacing tiny.onnx needs no edit here.
  resources_ = home_.path() / "resources";
  fs::create_directories(resources_ / "models");
  fs::copy_file(tiny_model, resources_ / "models" / "u2netp.onnx");
  overrides_ = home_.path() / "services.json";
  lumora::testing::write_bytes(
      overrides_, R"({"segmentationModelSha256":")" + sha256_hex(lumora::testing::read_bytes(tiny_model)) + "\"}");

  // write_bytes() makes no folders, so this one has to exist before the photo is written.
  fs::create_directories(assets_dir());
  const auto photo = imaging::encode_png(bottle_photo());
  ASSERT_TRUE(photo) << photo.error();
  lumora::testing::write_bytes(assets_dir() / "photo.png", *photo);

  standing_review_ = FakeAnswer::chat(passing_review());
  // The handler takes the arrival number modulo the size of this list, so the list must be filled
  // before the first image request.
  answer_images(1024, 1024);
  media_.on_request([this](const lumora::testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    if (request.path.ends_with("/images/generations") || request.path.ends_with("/images/edits")) {
      std::lock_guard lock(answers_mutex_);
      // A queued answer leaves early: it takes no arrival number, gets no delay from image_delay_
      // and is not recorded for image_answered_for().
      if (!queued_images_.empty()) {
        FakeAnswer queued = std::move(queued_images_.front());
        queued_images_.pop_front();
        return queued;
      }
      const std::size_t arrival = next_image_++;
      // Remembers the request body with an index into the list, not the picture itself. With the
      // eight default pictures, arrivals 0 and 8 both get index 0.
      answered_images_.emplace_back(request.body, arrival % image_answers_.size());
      FakeAnswer answer = image_answer(image_answers_[arrival % image_answers_.size()]);
      // The delay function runs while answers_mutex_ is held, and its result is set on the answer
      // instead of being slept here.
      if (image_delay_) answer.delay = image_delay_(arrival);
      return answer;
    }
    if (request.path.ends_with("/chat/completions") && request.body.find(kImageReviewMarker) != std::string::npos) {
      std::lock_guard lock(answers_mutex_);
      // Unlike images, queued reviews do take an arrival number, and review_delay_ replaces
      // whatever delay they carried.
      const std::size_t arrival = next_review_++;
      FakeAnswer next = standing_review_;
      if (!queued_reviews_.empty()) {
        next = std::move(queued_reviews_.front());
        queued_reviews_.pop_front();
      }
      if (review_delay_) next.delay = review_delay_(arrival);
      return next;
    }
    // Requests that are neither images nor image reviews are declined here; recognition has its
    // own answer, matched by a marker in the body.
    return std::nullopt;
  });
  media_.on_body("/chat/completions", std::string(kRecognitionMarker), FakeAnswer::chat(kRecognition));
}

lumora::testing::ProcessResult ListingImagesHome::run_command(std::string_view command, std::string_view arguments) {
  return lumora::testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command), std::string(arguments)},
      {"LUMORA_SERVICE_OVERRIDES=" + overrides_.string(), "LUMORA_RESOURCE_DIR=" + resources_.string()});
}

// Uses EXPECT because ASSERT cannot return from a function with a value. On a failed command or
// unreadable output the test is marked failed but continues, with a default Value when the output
// does not parse.
json::Value ListingImagesHome::call(std::string_view command, std::string_view arguments) {
  auto result = run_command(command, arguments);
  EXPECT_EQ(result.exit_code, 0) << command << " " << arguments << ": " << result.err;
  auto answer = json::parse(result.out);
  EXPECT_TRUE(answer) << result.out;
  return answer ? *answer : json::Value();
}

std::string ListingImagesHome::call_error(std::string_view command, std::string_view arguments) {
  auto result = run_command(command, arguments);
  // Exactly 1 is required, so a crash or another exit code does not pass for a reported error. The
  // returned text is standard error without its final newline.
  EXPECT_EQ(result.exit_code, 1) << command << " " << arguments << ": " << result.out;
  if (result.err.ends_with('\n')) result.err.pop_back();
  return result.err;
}

std::string ListingImagesHome::stage_input(std::string_view draft_id, std::string_view stage) {
  // Commands take their arguments wrapped in an "input" object; building it as JSON values leaves
  // the escaping to the serializer.
  return json::to_text(
      json::Value::object({{"input", json::Value::object({{"draft_id", draft_id}, {"stage", stage}})}}));
}

json::Value ListingImagesHome::generate(std::string_view draft_id, std::string_view stage) {
  return call("generate_listing_images", stage_input(draft_id, stage));
}

std::string ListingImagesHome::generate_error(std::string_view draft_id, std::string_view stage) {
  return call_error("generate_listing_images", stage_input(draft_id, stage));
}

// Points vision and image models at media_ and the text model at text_, so each fake sees just its
// own traffic. The addresses go in by SQL, while the keys go through the application's own
// functions on a briefly opened application.
void ListingImagesHome::configure_media() {
  exec(fmt::format(
      "UPDATE settings SET media_base_url = '{}', vision_model = 'fake-vision', image_model = 'fake-image', "
      "ai_provider = 'openai_compatible', ai_base_url = '{}', ai_model = 'fake-text' WHERE id = 1",
      media_.base_url("/v1"), text_.base_url("/v1")));
  auto opened = app::open_application(paths_);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_TRUE(command::save_media_api_key(*opened->state, "media-test-key"));
  ASSERT_TRUE(command::apply_key_change(*opened->state, command::ApiKeyKind::kModel, {.new_key = "text-test-key"}));
}

std::string ListingImagesHome::make_planned_draft(const PlannedDraftOptions& options) {
  configure_media();
  // The reply is built from the same counts that the plan request below asks for, so the briefs
  // match the images planned.
  text_.on("POST", "/chat/completions",
           FakeAnswer::chat(copy_answer(options.main_images, options.detail_images)));
  const std::string photos = options.with_photo ? fmt::format(R"(["{}"])", kSellerPhotoRef) : "[]";
  // Without a photo the first call names the product itself; with one, the name is left out until
  // the plan step.
  const std::string name = options.with_photo ? "" : R"(,"product_name":"象牌保温杯")";
  call("generate_listing_draft",
       fmt::format(R"({{"input":{{"id":"{}","store_id":"s1","source_images":{}{}}}}})", options.id, photos, name));
  // The second call uses the same id, now with the facts confirmed and the "plan" action, and
  // should leave the draft at STRATEGY_READY. The review reasons are printed if it does not.
  call("generate_listing_draft",
       fmt::format(R"({{"input":{{"id":"{}","store_id":"s1","workflow_action":"plan","facts_confirmed":true,)"
                   R"("product_name":"象牌保温杯","category":"保温杯","source_images":{},"main_image_count":{},)"
                   R"("detail_image_count":{},"scene_image_count":{},"target_platform":"{}"}}}})",
                   options.id, photos, options.main_images, options.detail_images, options.scene_images,
                   options.platform));
  EXPECT_EQ(column(options.id, "status"), "STRATEGY_READY") << column(options.id, "review_reasons_json");
  return options.id;
}

// Walks a draft through the real commands from STRATEGY_READY to SAMPLE_READY to SAMPLE_CONFIRMED,
// checking each stop, so a failure shows which step went wrong. The checks do not stop the walk,
// and the id is returned either way.
std::string ListingImagesHome::make_confirmed_draft(const PlannedDraftOptions& options) {
  const std::string id = make_planned_draft(options);
  generate(id, "sample");
  EXPECT_EQ(column(id, "status"), "SAMPLE_READY") << column(id, "review_reasons_json");
  call("confirm_listing_sample", json::to_text(json::Value::object(
                                     {{"input", json::Value::object({{"draft_id", id}})}})));
  EXPECT_EQ(column(id, "status"), "SAMPLE_CONFIRMED");
  return id;
}

// Encodes eight variants before taking the lock, then swaps them in together; if encoding fails,
// the earlier list stays. The arrival counter is not reset, so after three requests the next one
// gets index 3 of the new list.
void ListingImagesHome::answer_images(std::uint32_t width, std::uint32_t height) {
  std::vector<std::string> answers;
  for (std::uint32_t variant = 0; variant < 8; ++variant) {
    auto png = imaging::encode_png(lumora::testing::detailed_picture(width, height, variant));
    ASSERT_TRUE(png) << png.error();
    answers.push_back(std::move(*png));
  }
  std::lock_guard lock(answers_mutex_);
  image_answers_ = std::move(answers);
}

void ListingImagesHome::answer_image_bytes(std::string bytes) {
  std::lock_guard lock(answers_mutex_);
  // With a single entry, any arrival number gives index 0, so the same bytes answer each request
  // that finds no queued answer. They are not checked to be a picture.
  image_answers_ = {std::move(bytes)};
}

void ListingImagesHome::queue_image_answer(FakeAnswer answer) {
  std::lock_guard lock(answers_mutex_);
  queued_images_.push_back(std::move(answer));
}

// Arrivals count from 0 since the fixture was set up, not since this call.
void ListingImagesHome::delay_images(std::function<std::chrono::milliseconds(std::size_t arrival)> delay) {
  std::lock_guard lock(answers_mutex_);
  image_delay_ = std::move(delay);
}

void ListingImagesHome::delay_reviews(std::function<std::chrono::milliseconds(std::size_t arrival)> delay) {
  std::lock_guard lock(answers_mutex_);
  review_delay_ = std::move(delay);
}

// Reviews already queued are still served before the new standing one.
void ListingImagesHome::answer_reviews(FakeAnswer standing) {
  std::lock_guard lock(answers_mutex_);
  standing_review_ = std::move(standing);
}

void ListingImagesHome::queue_review(FakeAnswer answer) {
  std::lock_guard lock(answers_mutex_);
  queued_reviews_.push_back(std::move(answer));
}

std::size_t ListingImagesHome::image_requests() const {
  std::size_t count = 0;
  for (const auto& request : media_.requests()) {
    // Counts from the recorded requests, so those met with a queued answer are included. The
    // conditional applies to the whole "or".
    count += request.path.ends_with("/images/generations") || request.path.ends_with("/images/edits") ? 1 : 0;
  }
  return count;
}

std::string ListingImagesHome::image_answered_for(std::string_view text) const {
  std::lock_guard lock(answers_mutex_);
  // Searches newest first, so a repeated prompt yields its latest picture. The index is looked up
  // in the current list: call this before swapping the answers, or it may return another picture
  // or throw from at().
  for (auto answered = answered_images_.rbegin(); answered != answered_images_.rend(); ++answered) {
    if (answered->first.find(text) != std::string::npos) return image_answers_.at(answered->second);
  }
  return {};
}

std::size_t ListingImagesHome::review_requests() const {
  std::size_t count = 0;
  for (const auto& request : media_.requests()) {
    // The same test as in the handler; change both together or the count stops matching the
    // reviews served.
    count += request.path.ends_with("/chat/completions") && request.body.find(kImageReviewMarker) != std::string::npos;
  }
  return count;
}

std::string ListingImagesHome::column(std::string_view id, std::string_view name) {
  // A column name cannot be a bound parameter, so it is formatted into the statement, while the id
  // is bound. One trailing newline from rows() is then dropped.
  std::string value = rows(fmt::format("SELECT {} FROM listing_drafts WHERE id = ?1", name), {id});
  if (value.ends_with('\n')) value.pop_back();
  return value;
}

std::string ListingImagesHome::whole_row(std::string_view id) {
  // Taking all columns means that comparing two results notices a change in any of them.
  return rows("SELECT * FROM listing_drafts WHERE id = ?1", {id});
}

json::Value ListingImagesHome::plan_of(std::string_view id) {
  auto plan = json::parse(column(id, "image_plan_json"));
  // A column that does not hold JSON fails the test here, and the caller goes on with a default
  // Value.
  EXPECT_TRUE(plan);
  return plan ? *plan : json::Value();
}

json::Value ListingImagesHome::raw_input_of(std::string_view id) {
  auto raw = json::parse(column(id, "raw_input_json"));
  EXPECT_TRUE(raw);
  return raw ? *raw : json::Value();
}

json::Value ListingImagesHome::workflow_of(std::string_view id) {
  const json::Value raw = raw_input_of(id);
  const json::Value* workflow = raw.find("_listing_workflow");
  // A draft without workflow data gives a default Value and no test failure.
  return workflow ? *workflow : json::Value();
}

std::string ListingImagesHome::audit(std::string_view action) {
  // Ordering by rowid keeps the events in a fixed order that a test can compare as text.
  return rows("SELECT entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid", {action});
}

void ListingImagesHome::seed_draft(std::string_view id, std::string_view status, std::string_view raw_input,
                                   std::string_view plan, std::string_view reasons,
                                   std::string_view generation_mode) {
  // Writes the row directly, skipping the commands, so a test can start from any stored state. The
  // bound values follow the ?1 to ?6 numbering, not the parameter order: `status` is the second
  // argument but is bound as ?5.
  lumora::testing::exec_statement(
      db_,
      "INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, image_plan_json, "
      "review_reasons_json, status, generation_mode, created_at, updated_at) "
      "VALUES (?1, 's1', '象牌保温杯', ?2, ?3, ?4, ?5, ?6, 't0', 't0')",
      {id, raw_input, plan, reasons, status, generation_mode});
}

// Pass extra members without a leading comma: "a":1 yields "facts_confirmed":true,"a":1, and an
// empty text adds nothing.
std::string ListingImagesHome::workflow_raw_input(std::string_view extra_workflow_members) {
  return fmt::format(R"({{"source_images":["{}"],"_listing_workflow":{{"facts_confirmed":true{}{}}}}})",
                     kSellerPhotoRef, extra_workflow_members.empty() ? "" : ",", extra_workflow_members);
}

std::string ListingImagesHome::plan_item(std::string_view kind, std::int64_t index, std::string_view status,
                                         std::string_view extra_members) {
  // `extra_members` follows the same comma rule and lands after `status`, at the end of the item.
  // Texts are inserted without escaping, so they must already be valid inside JSON.
  return fmt::format(
      R"({{"kind":"{}","index":{},"width":800,"height":800,"prompt":"商品摄影","headline":"保温12小时",)"
      R"("supportingCopy":"316内胆","sourceRef":"{}","preserveSourcePixels":false,"status":"{}"{}{}}})",
      kind, index, kSellerPhotoRef, status, extra_members.empty() ? "" : ",", extra_members);
}

}  // namespace lumora::listing_images::testing
