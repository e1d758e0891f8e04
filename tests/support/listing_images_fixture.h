// A home for the listing image commands run through lumora-invoke: two fake
// OpenAI-compatible services on loopback, the media one (the image model's
// PNGs, the vision model's recognition and image reviews told apart by their
// prompts) and the text one (the copy and storyboard plan); the tiny
// segmentation model as the installed cut-out model; and planned drafts made
// by the real listing-draft commands, so the image commands start from what
// the seller's own steps leave behind. Odd rows are seeded by SQL.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "fakes/fake_openai_server.h"
#include "stores/invoked_home.h"
#include "support/run_process.h"

namespace lumora::listing_images::testing {

using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;

// The seller's photo in listing-assets: a dark bottle on a light wall, what
// the tiny segmentation model cuts out.
inline constexpr std::string_view kSellerPhotoRef = "asset://listing-assets/photo.png";

// The start of the system prompt of each vision request kind.
inline constexpr std::string_view kImageReviewMarker = "你是严格的电商成品图质检员";
inline constexpr std::string_view kRecognitionMarker = "你是专业的商品视觉识别";

// The text model's copy plan: a title, selling points and one image brief
// per main and detail image.
std::string copy_answer(std::int64_t main_count, std::int64_t detail_count);

// A review answer whose verdict passes the hard gate (every fusion score 90).
std::string passing_review();

// What the planned draft is made of.
struct PlannedDraftOptions {
  std::string id = "draft-1";
  std::int64_t main_images = 5;
  std::int64_t detail_images = 3;  // the third is the dimension screen: the seller's cut-out composited
  std::int64_t scene_images = 0;
  std::string platform = "jd";
  bool with_photo = true;
};

class ListingImagesHome : public stores::InvokedHome {
 protected:
  void SetUp() override;

  // The command's JSON answer; an error fails the test.
  json::Value call(std::string_view command, std::string_view arguments);
  // The error text of a command that must fail (without the final newline).
  std::string call_error(std::string_view command, std::string_view arguments);
  lumora::testing::ProcessResult run_command(std::string_view command, std::string_view arguments);

  // {"input":{"draft_id":id,"stage":stage}}
  static std::string stage_input(std::string_view draft_id, std::string_view stage);
  // generate_listing_images of one stage; the answer.
  json::Value generate(std::string_view draft_id, std::string_view stage);
  std::string generate_error(std::string_view draft_id, std::string_view stage);

  // Media and vision settings with the media key (the image model
  // "fake-image", the vision model "fake-vision").
  void configure_media();
  // Identify (the recognition through the media fake) and plan (the copy
  // through the text fake) a draft with the real listing-draft command. The
  // draft ends STRATEGY_READY; the media settings are configured first.
  std::string make_planned_draft(const PlannedDraftOptions& options = {});
  // make_planned_draft, a sample run and the seller's confirmation.
  std::string make_confirmed_draft(const PlannedDraftOptions& options = {});

  // The image model answers distinct, detailed PNGs of this size (a few
  // variants, in turn); or these bytes for every request.
  void answer_images(std::uint32_t width, std::uint32_t height);
  void answer_image_bytes(std::string bytes);
  // One image request answered with `answer` (a server error, say) before
  // the pictures above; queued answers go first, in order.
  void queue_image_answer(FakeAnswer answer);
  // Each image answer waits what `delay` says for its arrival number (0 for
  // the home's first image request).
  void delay_images(std::function<std::chrono::milliseconds(std::size_t arrival)> delay);
  // The vision model's review of an image: one-shot answers first, in
  // order, then the standing one (passing_review() to begin with).
  void answer_reviews(FakeAnswer standing);
  void queue_review(FakeAnswer answer);
  // Each review answer waits what `delay` says for its arrival number (0
  // for the home's first image review).
  void delay_reviews(std::function<std::chrono::milliseconds(std::size_t arrival)> delay);

  // Requests the media fake got for images (generations and edits), and
  // for image reviews.
  std::size_t image_requests() const;
  std::size_t review_requests() const;
  // The PNG bytes answered to the last image request whose body holds
  // `text` (a plan item's prompt, say); empty when none did.
  std::string image_answered_for(std::string_view text) const;

  // One text column of the draft (without the final line feed); the whole
  // row as "|"-joined text for before/after comparisons.
  std::string column(std::string_view id, std::string_view name);
  std::string whole_row(std::string_view id);
  json::Value plan_of(std::string_view id);
  json::Value raw_input_of(std::string_view id);
  json::Value workflow_of(std::string_view id);
  // "entity_id|detail_json" lines of an audit action, oldest first.
  std::string audit(std::string_view action);

  // Inserts a draft row as an odd state needs it (store "s1", product name
  // "象牌保温杯", timestamps "t0").
  void seed_draft(std::string_view id, std::string_view status, std::string_view raw_input,
                  std::string_view plan, std::string_view reasons = "[]",
                  std::string_view generation_mode = "TEXT_MODEL");
  // A raw input of the workflow: facts confirmed, the seller's photo, and
  // the extra workflow members given as JSON object text.
  static std::string workflow_raw_input(std::string_view extra_workflow_members = "");
  // A plan item object (kind, index, size 800x800, the seller's photo as
  // reference, the status) with extra members as JSON object text.
  static std::string plan_item(std::string_view kind, std::int64_t index, std::string_view status,
                               std::string_view extra_members = "");

  // The listing-assets folder of the home.
  std::filesystem::path assets_dir() const { return paths_.listing_assets_dir(); }

  FakeOpenAiServer media_;
  FakeOpenAiServer text_;
  std::filesystem::path resources_;
  std::filesystem::path overrides_;

 private:
  mutable std::mutex answers_mutex_;  // guards the answers below, read by the fakes' threads
  std::vector<std::string> image_answers_;
  std::size_t next_image_ = 0;
  std::vector<std::pair<std::string, std::size_t>> answered_images_;  // request body, index in image_answers_
  std::deque<FakeAnswer> queued_images_;
  std::function<std::chrono::milliseconds(std::size_t)> image_delay_;
  std::deque<FakeAnswer> queued_reviews_;
  FakeAnswer standing_review_;
  std::size_t next_review_ = 0;
  std::function<std::chrono::milliseconds(std::size_t)> review_delay_;
};

}  // namespace lumora::listing_images::testing
