// Identity discovery run against the fake search page and vision service and
// the HTTPS picture host (its name pinned to loopback, its certificate
// trusted): distinct results only, at most eight tried, refused pages and
// failed downloads dropped, the query and clues sent, and a verdict the
// vision model left out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <fstream>

#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "fakes/fixture_page_server.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "listing/identity_discovery.h"
#include "support/temp_dir.h"
#include "support/honoured_test_overrides.h"

namespace lumora::listing {
namespace {

using testing::FakeAnswer;

// The .test ending is reserved for testing and has no public DNS entry, so the downloads depend on
// the pin set in SetUp.
constexpr std::string_view kHost = "pictures.example.test";

// Wires one discovery request to local servers: service_ answers both the search and the vision
// call, pages_ serves the pictures over HTTPS. Tests script the answers, run
// discover_product_identity and then inspect the requests the servers recorded. honoured_ is
// declared first, so it is constructed before the servers and destroyed after them.
class IdentityDiscoveryRun : public ::testing::Test {
 protected:
  const testing::HonouredTestOverrides honoured_;

  void SetUp() override {
    services_.search_base = service_.url("");
    services_.download.ca_file = pages_.certificate_file().string();
    services_.download.host_pins = {{std::string(kHost), "127.0.0.1"}};
    ASSERT_TRUE(imaging::start_image_library());
    png_ = *imaging::encode_png(imaging::RgbaImage(100, 100, {10, 200, 10, 255}));
    request_.photo_path = folder_.path() / "photo.png";
    {
      // The inner block closes the stream, so the bytes are flushed to disk before discovery reads
      // the photo.
      std::ofstream photo(request_.photo_path, std::ios::binary);
      photo << png_;
    }
    request_.photo_name = "photo.png";
    request_.recognized.brand = "Acme";
    request_.recognized.product_type = "电动牙刷";
    // "Acme" repeats the brand on purpose: the search query drops the repeat, while the clues sent
    // to the vision model keep it.
    request_.recognized.visible_text = {"Acme", "X3 Pro"};
    request_.name_hint = "待识别商品";
    request_.vision = {service_.base_url("/v1"), "fake-vision", "key"};
    request_.listing_assets_dir = folder_.path() / "listing-assets";
    request_.draft_id = "draft.1";
  }

  // Registers the same PNG bytes under a path of its own per number, so results differ by address
  // and not by content. The port is part of the address because the server's port is known only at
  // run time.
  std::string picture(int n) {
    const std::string path = fmt::format("/i{}.png", n);
    pages_.set_page(path, testing::FixturePage{.content_type = "image/png", .body = png_});
    return "https://" + std::string(kHost) + ":" + std::to_string(pages_.port()) + path;
  }

  void answer_search(const std::vector<std::array<std::string, 3>>& hits) {
    std::string html;
    for (const auto& [title, page, image] : hits) {
      std::string meta = json::to_text(json::Value::object({{"t", title}, {"purl", page}, {"murl", image}}));
      std::string escaped;
      // The JSON sits inside a double-quoted attribute, so its quotes must become &quot; or the
      // first one would end the attribute. For example, {"t" is written as {&quot;t&quot;.
      for (char c : meta) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
      html += "<div m=\"" + escaped + "\"></div>";
    }
    service_.on("GET", "/images/search", FakeAnswer::text(200, html));
  }

  testing::FakeOpenAiServer service_;
  // The host name is handed to the server so that its certificate can cover the name the pictures
  // are requested under.
  testing::FixturePageServer pages_{{std::string(kHost)}};
  testing::TempDir folder_;
  WebReferenceServices services_;
  IdentityDiscoveryRequest request_;
  std::string png_;
};

TEST_F(IdentityDiscoveryRun, TriesEightDistinctResultsAndChoosesByTitle) {
  std::vector<std::array<std::string, 3>> hits;
  hits.push_back({"Acme X3 Pro", "https://10.1.2.3/page", picture(0)});  // an IP page host: dropped
  for (int n = 1; n <= 9; ++n) {
    hits.push_back({fmt::format("Acme X3 Pro 款 {}", n), fmt::format("https://shop.example/{}", n), picture(n)});
    if (n <= 3) hits.push_back({"again", "https://shop.example/again", picture(n)});  // a repeated picture
  }
  // hits[2] is the repeat of picture 1, after the IP page at 0 and picture 1 at 1. With a new
  // address it is no longer a repeat and uses up one of the eight tries with a 404.
  hits[2][2] = "https://" + std::string(kHost) + ":" + std::to_string(pages_.port()) + "/missing.png";
  answer_search(hits);
  // Verdicts refer to candidates by id. Candidates 2, 5 and 6 get none, and candidate 4 has the
  // highest confidence but names Y9, while its title says X3 Pro.
  service_.on("POST", "/chat/completions",
              FakeAnswer::chat(R"({"candidates":[)"
                               R"({"id":"identity-candidate-1","same_product":true,"confidence":0.95,)"
                               R"("observed_brand":" Acme ","observed_model":"X3 Pro","angle":"front"},)"
                               R"({"id":"identity-candidate-3","same_product":true,"confidence":0.95,)"
                               R"("observed_brand":"ACME","observed_model":" x3-pro ","angle":"side"},)"
                               R"({"id":"identity-candidate-4","same_product":true,"confidence":0.99,)"
                               R"("observed_brand":"Acme","observed_model":"Y9","angle":"side"}]})"));
  auto discovery = discover_product_identity(services_, request_);
  ASSERT_TRUE(discovery) << discovery.error();
  EXPECT_EQ(discovery->query, "Acme 电动牙刷 X3 Pro 商品型号 多角度图");
  // Eight distinct pictures tried: the IP page (never fetched), the 404 and
  // six downloads; the repeats of pictures 2 and 3 are passed over.
  std::vector<std::string> fetched;
  for (const auto& request : pages_.requests()) fetched.push_back(request.target);
  // The address that failed and the dropped IP page both count towards the eight, so pictures 7 to
  // 9 are not requested.
  EXPECT_EQ(fetched, (std::vector<std::string>{"/i1.png", "/missing.png", "/i2.png", "/i3.png", "/i4.png",
                                               "/i5.png", "/i6.png"}));
  ASSERT_EQ(discovery->candidates.size(), 6u);
  EXPECT_EQ(discovery->candidates[0].title, "Acme X3 Pro 款 1");
  // Ids number the successful downloads without gaps, so the sixth belongs to picture 6 although
  // it was the eighth result tried.
  EXPECT_EQ(discovery->candidates[5].id, "identity-candidate-6");
  // The draft id "draft.1" becomes the folder name draft_1, with the dot replaced.
  EXPECT_TRUE(discovery->candidates[0].resource_ref.starts_with("asset://listing-assets/references/draft_1/"));
  // The later of two at 0.95 wins; a model absent from its title never does.
  EXPECT_EQ(discovery->selected_model, "x3-pro");
  EXPECT_EQ(discovery->selected_brand, "ACME");
  EXPECT_EQ(discovery->confidence, 0.95);
  EXPECT_FALSE(discovery->candidates[3].same_product);
  EXPECT_EQ(discovery->candidates[1].issues, std::vector<std::string>{"视觉核验没有返回此候选，已拒绝使用"});

  // The vision request holds the clues and every downloaded candidate.
  const auto requests = service_.requests();
  // The first request is the search and the second the vision call, which makes index 1 the body
  // to inspect.
  ASSERT_EQ(requests.size(), 2u);
  const std::string& body = requests[1].body;
  EXPECT_NE(body.find("Acme；电动牙刷；Acme；X3 Pro"), std::string::npos);
  EXPECT_NE(body.find("identity-candidate-6"), std::string::npos);
  EXPECT_EQ(body.find("identity-candidate-7"), std::string::npos);
}

TEST_F(IdentityDiscoveryRun, NothingDownloadedIsAnEmptyAnswerAndFailuresPassThrough) {
  // One page is on a loopback address and the other uses plain http; both results are refused,
  // although their picture addresses would work.
  answer_search({{"Acme X3", "https://127.0.0.1/p", picture(1)}, {"Acme X3", "http://shop.example/p", picture(2)}});
  auto empty = discover_product_identity(services_, request_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->candidates.empty());
  EXPECT_EQ(empty->selected_model, "");
  EXPECT_EQ(service_.request_count(), 1u) << "no vision call";

  service_.on("GET", "/images/search", FakeAnswer::text(502, "bad gateway"));
  auto search_failed = discover_product_identity(services_, request_);
  ASSERT_FALSE(search_failed);
  EXPECT_EQ(search_failed.error(), "在线图片检索返回 HTTP 502");

  answer_search({{"Acme X3", "https://shop.example/p", picture(1)}});
  // A model name of spaces counts as not configured, and this ends in an error instead of an empty
  // answer.
  request_.vision.model = " ";
  auto no_model = discover_product_identity(services_, request_);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error(), "尚未配置随拍图识别模型");

  // A blank visible text is still a clue.
  ai_tasks::RecognizedListingPhoto blank_only;
  blank_only.visible_text = {" "};
  request_.recognized = blank_only;
  request_.vision.model = "fake-vision";
  service_.on("POST", "/chat/completions", FakeAnswer::chat(R"({"candidates":[]})"));
  auto searched = discover_product_identity(services_, request_);
  ASSERT_TRUE(searched) << searched.error();
  // The blank clue adds no words, so the query consists of the fixed ending alone; the name hint
  // from SetUp does not appear in it either.
  EXPECT_EQ(searched->query, "商品型号 多角度图");
  // The vision answer has no verdicts, yet the downloaded picture stays in the list: a missing
  // verdict marks a candidate and does not remove it.
  EXPECT_EQ(searched->candidates.size(), 1u);
}

}  // namespace
}  // namespace lumora::listing
