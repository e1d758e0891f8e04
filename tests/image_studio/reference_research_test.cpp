// Same-product research run in the test process against the web reference
// fakes: the search page and the vision checks from the fake model service,
// the pictures over HTTPS from the fixture host under pinned names.
#include "image_studio/reference_research.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "image_studio/reference_sources.h"
#include "image_studio/shot_angles.h"
#include "image_studio/studio_step_home.h"
#include "listing/web_reference_fakes.h"

namespace lumora::image_studio {
namespace {

using listing::SearchHit;
using lumora::testing::FakeAnswer;
using lumora::testing::FixturePage;

// The host name alone decides how a picture's source is classed, so these two names stand for a
// marketplace and a maker's support site; both are pinned to the fixture host by the constructor.
constexpr std::string_view kMarketHost = "img14.360buyimg.com";
constexpr std::string_view kSupportHost = "support.acme-example.com";

class ReferenceResearchTest : public StudioStepHome, protected listing::WebReferenceFakes {
 protected:
  ReferenceResearchTest() : WebReferenceFakes({std::string(kMarketHost), std::string(kSupportHost)}) {}

  void SetUp() override {
    StudioStepHome::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(make_picture());
    web_ = in_process_services();
    // Eight pictures are served, enough for the limit test to give its hits a to h in turn.
    for (const char* path : {"/a.png", "/b.png", "/c.png", "/d.png", "/e.png", "/f.png", "/g.png", "/h.png"}) {
      serve_picture(path);
    }
  }

  // A task from a photo with confirmed facts.
  ImageStudioTask researched_task(std::string name = "Mouse", std::string brand = "", std::string model = "") {
    ImageStudioTask task = new_task(photo_);
    ImageStudioFacts facts;
    facts.product_name = std::move(name);
    facts.brand = std::move(brand);
    facts.model = std::move(model);
    facts.category = "鼠标";
    task.facts = facts;
    // An error left from before lets the tests see whether a run replaces, clears or keeps it.
    task.error = "上次的错误";
    return task;
  }

  Result<ImageStudioTask> research(std::string_view id) {
    return research_image_studio_angles(step_connection_, paths(), id,
                                        {service_.base_url("/v1"), "vision-model", "mk"}, web_);
  }

  // Searches and vision checks reach the same fake service, so the searches are told apart by the
  // end of their path.
  std::size_t search_requests() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) count += request.path.ends_with("/images/search") ? 1 : 0;
    return count;
  }

  // Builds one verdict as the vision model would return it. The issues argument is pasted in
  // unquoted, so it has to be the text of a JSON array.
  static std::string verdict(std::string_view id, std::string_view angle, double confidence, bool same = true,
                             std::string_view brand = "", std::string_view issues = "[]") {
    return fmt::format(R"({{"id":"{}","same_product":{},"confidence":{},"angle":"{}","observed_brand":"{}",)"
                       R"("observed_model":"","issues":{}}})",
                       id, same, confidence, angle, brand, issues);
  }

  listing::WebReferenceServices web_;
};

TEST_F(ReferenceResearchTest, AcceptedPicturesAreFiledWithTheirProvenance) {
  // The plan asks for two angles that no accepted picture will have: detail, which can be swapped
  // for another, and lifestyle, which cannot.
  ImageStudioTask task = researched_task();
  ImageStudioPlanItem detail;
  detail.index = 2;
  detail.kind = "detail";
  detail.required_angle = "detail";
  ImageStudioPlanItem scene = detail;
  scene.index = 3;
  scene.kind = "main";
  scene.required_angle = "lifestyle";
  task.plan = {detail, scene};
  store(task);
  // A hit given as a bare path ends up under images.example.test, while image_url puts the picture
  // on a named host, so the sources differ by host.
  answer_search({{"A", "https://p.example/a", "/a.png"},
                 {"B", "https://p.example/b", image_url("/b.png", kMarketHost)},
                 {"C", "https://p.example/c", image_url("/c.png", kSupportHost)},
                 {"D", "https://p.example/d", "/d.png"},
                 {"E", "https://p.example/e", "/e.png"}});
  // Three of the six verdicts count. Candidate 1 sits exactly on the accepted confidence of 0.6,
  // candidate 3 falls just below it at 0.59, candidate 4 is sure but not the same product, and
  // candidate 9 was never offered. Candidates 1, 2 and 5 are left.
  const std::string answer = "[" + fmt::format("{},{},{},{},{},{}", verdict("candidate-1", "side", 0.6),
                                               verdict("candidate-2", "side", 0.9),
                                               verdict("candidate-3", "back", 0.59),
                                               verdict("candidate-4", "top", 0.99, false),
                                               verdict("candidate-5", "front", 0.95, true, " Acme ",
                                                       R"(["有水印","偏暗"])"),
                                               verdict("candidate-9", "back", 0.99)) +
                             "]";
  // Both batches are given this same answer, which names candidates of each, and still an accepted
  // candidate must give one material and not two.
  service_.on("POST", "/chat/completions", verdicts(answer));

  auto researched = research(task.id);
  ASSERT_TRUE(researched) << researched.error();
  const ImageStudioTask saved = stored(task.id);
  EXPECT_EQ(saved, *researched);
  EXPECT_EQ(vision_requests(), 2u);  // five candidates: batches of four and one

  const auto& materials = saved.knowledge.materials;
  // Both side pictures are kept, so materials may share an angle; they follow the candidates'
  // order, not their confidence.
  ASSERT_EQ(materials.size(), 3u);
  EXPECT_EQ(materials[0].angle, "side");
  EXPECT_EQ(materials[0].kind, "整机实拍");
  EXPECT_EQ(materials[0].provenance, ImageStudioProvenance::kPublicWeb);
  EXPECT_EQ(materials[0].source_label, "公开网页资料（images.example.test）");
  EXPECT_EQ(materials[0].source_domain, "images.example.test");
  EXPECT_DOUBLE_EQ(materials[0].confidence, 0.6);
  EXPECT_EQ(materials[1].provenance, ImageStudioProvenance::kEcommerce);
  EXPECT_EQ(materials[1].source_label, fmt::format("电商公开资料（{}）", kMarketHost));
  EXPECT_EQ(materials[2].angle, "front");
  // The issues do not reject a picture; they are joined into its note.
  EXPECT_EQ(materials[2].note, "有水印；偏暗");
  const std::filesystem::path folder = studio_reference_dir(paths().listing_assets_dir(), task.id);
  for (const auto& material : materials) {
    ASSERT_TRUE(material.local_path);
    // The saved path is a resolved one, so the folder is made canonical too; otherwise a symbolic
    // link above the home would make equal folders differ.
    EXPECT_EQ(std::filesystem::path(*material.local_path).parent_path(), std::filesystem::canonical(folder));
  }
  // One new source image for side; front is the seller's photo already.
  ASSERT_EQ(saved.source_images.size(), 2u);
  EXPECT_EQ(saved.source_images[1].source, "auto_reference");
  EXPECT_EQ(saved.source_images[1].angle, "side");
  // The first accepted side picture is taken, although the second has the higher confidence (0.9
  // against 0.6).
  EXPECT_EQ(saved.source_images[1].path, materials[0].local_path);
  EXPECT_TRUE(saved.source_images[1].rights_confirmed);
  // The brand seen in the picture is trimmed and noted as awaiting confirmation, and the confirmed
  // facts below stay untouched. An empty observed_model leaves no entry.
  EXPECT_EQ(saved.knowledge.field_sources.at("brand"), "公开资料核验：Acme（待你确认）");
  EXPECT_FALSE(saved.knowledge.field_sources.contains("model"));
  EXPECT_EQ(saved.facts, task.facts);

  // No detail picture was found, so shot 2 is moved to the side angle, which was. The notice of
  // that swap takes the place of the old error.
  EXPECT_EQ(saved.plan[0].required_angle, "side");
  EXPECT_EQ(saved.error, "第 2 张改用侧面角度的真实照片");
  // Only lifestyle is still missing, since the detail shot no longer asks for its own angle.
  EXPECT_EQ(saved.missing_angles, std::vector<std::string>{"lifestyle"});
  EXPECT_EQ(saved.knowledge.research_note,
            "已找到 3 项真实资料（侧面（公开网页资料（images.example.test））；侧面（电商公开资料（img14.360buyimg.com））；"
            "正面（公开网页资料（images.example.test）））。仍缺 使用场景，这些角度会用实拍图推导并标注为 AI 示意图。");
  EXPECT_TRUE(saved.knowledge.researched_at);
  EXPECT_EQ(saved.knowledge.research_queries, research_queries(*task.facts, "Mouse"));
  // Five hits are too few to end the search early, so each keyword is sent once.
  EXPECT_EQ(search_requests(), saved.knowledge.research_queries.size());
}

TEST_F(ReferenceResearchTest, CandidateLimitsAndNumbering) {
  const ImageStudioTask task = researched_task();
  store(task);
  // Twenty hits on one page: the search stops after the first keyword; the
  // first two candidates are refused (an IP address host, a 404) and the
  // third keeps its number.
  std::vector<SearchHit> hits = {{"ip", "https://p.example/1", image_url("/a.png", "127.0.0.1")},
                                 {"gone", "https://p.example/2", "/missing.png"}};
  // Paths run from /a.png at 3 to /h.png at 10 and then start over; from 11 on a query such as
  // ?n=11 keeps each address different, so the candidate limit is what cuts the list and not
  // repeated addresses.
  for (int n = 3; n <= 20; ++n) {
    hits.push_back({fmt::format("hit {}", n), "https://p.example/n",
                    fmt::format("/{}.png", std::string(1, static_cast<char>('a' + (n - 3) % 8))) +
                        (n > 10 ? fmt::format("?n={}", n) : "")});
  }
  answer_search(hits);
  // An empty verdict list accepts nothing, which leads to the note about discarded candidates.
  service_.on("POST", "/chat/completions", verdicts("[]"));

  auto researched = research(task.id);
  ASSERT_TRUE(researched) << researched.error();
  EXPECT_EQ(search_requests(), 1u);
  std::string shown;
  for (const auto& request : service_.requests()) shown += request.body;
  // Eight candidates are taken from the twenty hits and numbered before download. Two are lost,
  // and the other six keep 3 to 8 without a later hit moving up.
  for (int n = 3; n <= 8; ++n) EXPECT_NE(shown.find(fmt::format("candidate-{}", n)), std::string::npos) << n;
  // As a substring this also rules out candidate-10 to candidate-19.
  EXPECT_EQ(shown.find("candidate-1"), std::string::npos);
  EXPECT_EQ(shown.find("candidate-9"), std::string::npos);
  // Six pictures make a batch of four and one of two.
  EXPECT_EQ(vision_requests(), 2u);
  const auto folder = studio_reference_dir(paths().listing_assets_dir(), task.id);
  // The six downloaded files stay in the folder even though none was accepted into the task.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 6);
  EXPECT_EQ(stored(task.id).knowledge.research_note,
            "检索到的候选素材都没有通过“和实拍图是同一款”的核验，已全部丢弃；这套图只会用你实拍图里有的角度，其余角度会标注为 "
            "AI 推导示意图。");
}

TEST_F(ReferenceResearchTest, SkipsNotesAndFailures) {
  auto material = [](ImageStudioProvenance provenance) {
    ImageStudioMaterial m;
    m.angle = "side";
    m.kind = "整机实拍";
    m.provenance = provenance;
    m.source_label = "x";
    return m;
  };
  // Each row ends in one of three ways: an error with nothing saved, a note that is saved, or the
  // task returned untouched. The error's own text is not compared, only that there is one.
  struct Case {
    std::string name;
    std::function<void(ImageStudioTask&)> shape;
    std::function<void()> world;
    std::optional<std::string> error;  // else the note saved
    std::string note;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"eight researched materials: returned as loaded",
       [&](ImageStudioTask& t) { t.knowledge.materials.assign(8, material(ImageStudioProvenance::kPublicWeb)); },
       [] {}, std::nullopt, "", false},
      {"too few facts to search",
       [](ImageStudioTask& t) {
         // Without facts and with a blank name there is nothing to build a keyword from; this
         // still counts as a result and is saved with its note.
         t.facts.reset();
         t.product_name = " ";
       },
       [] {}, std::nullopt, "商品资料太少（没有名称、类目、颜色或外观特征），无法生成可用的检索关键词。", true},
      {"no hit at all",
       [](ImageStudioTask&) {},
       [&] { answer_search({}); },
       std::nullopt,
       "没有检索到与这款商品有关的公开素材。整套图会用你的实拍图推导缺少的角度，并明确标注哪些画面是 AI 示意图。",
       true},
      {"every search failed",
       [](ImageStudioTask&) {},
       [&] { service_.on("GET", "/images/search", FakeAnswer::text(503, "down")); },
       "", "", false},
      {"nothing could be downloaded",
       [&](ImageStudioTask& t) {
         // Seven seller-side materials do not count towards the skip.
         t.knowledge.materials.assign(7, material(ImageStudioProvenance::kPublicWeb));
         // Together with the seven public web materials this makes eight, yet the run still
         // searches, so the seller's own photo does not count towards the eight that stop it.
         t.knowledge.materials.push_back(material(ImageStudioProvenance::kUserPhoto));
       },
       [&] {
         // A sound picture of 95 by 95 pixels is turned down as well, so size is checked and not
         // just whether the file decodes.
         const auto tiny = imaging::encode_png(imaging::RgbaImage(95, 95, {1, 2, 3, 255}));
         ASSERT_TRUE(tiny);
         pages_.set_page("/small.png", FixturePage{.content_type = "image/png", .body = *tiny});
         pages_.set_page("/text.png", FixturePage{.content_type = "image/png", .body = "plain text"});
         // The first address is acceptable and the redirect leads to an IP address host, so the
         // target of a redirect has to be checked like the address itself.
         pages_.set_page("/loop.png", FixturePage{.status = 302,
                                                  .body = "",
                                                  .headers = {{"Location", "https://127.0.0.1/a.png"}}});
         // Each of the four hits fails in its own way, by a missing page, a body that is no
         // picture, a refused redirect and a small size, and all are reported with the one note
         // about downloads.
         answer_search({{"1", "https://p.example/1", "/missing.png"},
                        {"2", "https://p.example/2", "/text.png"},
                        {"3", "https://p.example/3", "/loop.png"},
                        {"4", "https://p.example/4", "/small.png"}});
       },
       std::nullopt, "检索到的候选素材都无法下载，整套图会用你的实拍图推导缺少的角度。", true},
      {"the verification failed",
       [](ImageStudioTask&) {},
       [&] {
         answer_search({{"1", "https://p.example/1", "/a.png"}});
         service_.on("POST", "/chat/completions", FakeAnswer::error(500, "overloaded"));
       },
       "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset has to come before world, or it would wipe the answers that the row sets up.
    service_.reset();
    c.world();
    ImageStudioTask task = researched_task();
    c.shape(task);
    store(task);
    const ImageStudioTask before = stored(task.id);
    auto researched = research(task.id);
    const ImageStudioTask after = stored(task.id);
    if (c.error) {
      ASSERT_FALSE(researched);
      EXPECT_FALSE(researched.error().empty());
      // An outage must not look like a finding: nothing is saved, not even a note.
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(researched) << researched.error();
    EXPECT_EQ(after, *researched);
    // A changed updated_at is the sign that the step wrote the row.
    EXPECT_EQ(after.updated_at != before.updated_at, c.saved);
    if (!c.saved) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(service_.request_count(), 0u);
      continue;
    }
    EXPECT_EQ(after.knowledge.research_note, c.note);
    // These endings leave the earlier error standing and researched_at unset; the note is how they
    // show.
    EXPECT_EQ(after.error, before.error);
    EXPECT_EQ(after.knowledge.researched_at, std::nullopt);
  }
}

TEST_F(ReferenceResearchTest, AFailedSearchLeavesNoTraceWhenAnotherFindsHits) {
  const ImageStudioTask task = researched_task();
  store(task);
  // The queued answer is used once, by the first search, and the later ones get the standing
  // answer set on the next line.
  service_.enqueue("GET", "/images/search", FakeAnswer::text(503, "down"));
  answer_search({{"A", "https://p.example/a", "/a.png"}});
  service_.on("POST", "/chat/completions", verdicts(fmt::format("[{}]", verdict("candidate-1", "back", 0.7))));

  auto researched = research(task.id);
  ASSERT_TRUE(researched) << researched.error();
  EXPECT_EQ(search_requests(), researched->knowledge.research_queries.size());
  // However many of the later searches return the same hit, it gives one material.
  ASSERT_EQ(researched->knowledge.materials.size(), 1u);
  // The task has no plan, so no angle is missing and the note is the one for complete material.
  // The failed search is not mentioned in it.
  EXPECT_EQ(researched->knowledge.research_note,
            "已建立商品视觉资料：背面。这些真实素材会直接用于对应机位，并如实标注来源。");
  // With no shot to swap there is no notice to save, and the old error is cleared.
  EXPECT_EQ(researched->error, std::nullopt);
}

}  // namespace
}  // namespace lumora::image_studio
