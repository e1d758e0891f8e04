// A home for the reference commands run through lumora-invoke: the fake
// model service answers both the image search page (the search base
// setting) and the vision checks, the loopback HTTPS fixture host serves
// the pictures under a pinned name with its certificate trusted (the test
// tools' download settings), and drafts are seeded by SQL.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "fakes/fixture_page_server.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "stores/invoked_home.h"
#include "support/file_probe.h"
#include "support/run_process.h"

namespace lumora::listing {

inline constexpr std::string_view kImageHost = "images.example.test";

struct SearchHit {
  std::string title;
  std::string page_url;
  std::string image_path_or_url;  // a path on the image host, or a whole address
};

class ReferenceCommandsHome : public stores::InvokedHome {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    if (HasFatalFailure()) return;
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't')");
    overrides_ = home_.path() / "services.json";
    testing::write_bytes(overrides_, json::to_text(json::Value::object(
                                         {{"webImageSearchBase", service_.url("")},
                                          {"referenceDownloadCaFile", pages_.certificate_file().string()},
                                          {"referenceDownloadHostPins", std::string(kImageHost) + "=127.0.0.1"}})));
    ASSERT_TRUE(imaging::start_image_library());
    const auto png = imaging::encode_png(imaging::RgbaImage(120, 120, {200, 30, 30, 255}));
    ASSERT_TRUE(png) << png.error();
    png_ = *png;
  }

  testing::ProcessResult run_with_services(std::string_view command, std::string_view arguments) {
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command),
                                 std::string(arguments)},
                                {"LUMORA_SERVICE_OVERRIDES=" + overrides_.string()});
  }
  json::Value call(std::string_view command, std::string_view arguments) {
    auto result = run_with_services(command, arguments);
    EXPECT_EQ(result.exit_code, 0) << command << " " << arguments << ": " << result.err;
    auto answer = json::parse(result.out);
    EXPECT_TRUE(answer) << result.out;
    return answer ? *answer : json::Value();
  }
  std::string call_error(std::string_view command, std::string_view arguments) {
    auto result = run_with_services(command, arguments);
    EXPECT_EQ(result.exit_code, 1) << command << " " << arguments << ": " << result.out;
    if (result.err.ends_with('\n')) result.err.pop_back();
    return result.err;
  }
  static std::string draft_input(std::string_view draft_id) {
    return fmt::format(R"({{"input":{{"draft_id":{}}}}})", json::to_text(json::Value(draft_id)));
  }

  // The fake service as the media service with a vision model, and a media
  // key kept in the home's key file.
  void use_fake_vision() {
    exec(fmt::format("UPDATE settings SET media_base_url = '{}', vision_model = ' fake-vision ' WHERE id = 1",
                     service_.base_url("/v1")));
    auto opened = app::open_application(paths_);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::save_media_api_key(*opened->state, "media-test-key"));
  }

  void seed_draft(std::string_view id, std::string_view raw_input, std::string_view reasons = "[]",
                  std::string_view plan = "[]", std::string_view status = "FACTS_READY") {
    testing::exec_statement(db_,
                            "INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, "
                            "image_plan_json, review_reasons_json, status, created_at, updated_at) "
                            "VALUES (?1, 's1', '牙刷', ?2, ?3, ?4, ?5, 't0', 't0')",
                            {id, raw_input, plan, reasons, status});
  }

  std::string image_url(std::string_view path) const {
    return "https://" + std::string(kImageHost) + ":" + std::to_string(pages_.port()) + std::string(path);
  }
  void serve_picture(std::string path) {
    pages_.set_page(std::move(path), testing::FixturePage{.content_type = "image/png", .body = png_});
  }

  // The search page with one result attribute per hit, as the page escapes them.
  void answer_search(const std::vector<SearchHit>& hits) {
    std::string html = "<html><body>";
    for (const SearchHit& hit : hits) {
      const std::string image = hit.image_path_or_url.starts_with("/") ? image_url(hit.image_path_or_url)
                                                                       : hit.image_path_or_url;
      std::string meta = json::to_text(
          json::Value::object({{"t", hit.title}, {"purl", hit.page_url}, {"murl", image}}));
      std::string escaped;
      for (char c : meta) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
      html += "<a class=\"iusc\" m=\"" + escaped + "\" href=\"#\"></a>";
    }
    html += "</body></html>";
    service_.on("GET", "/images/search", testing::FakeAnswer::text(200, html));
  }

  // One vision answer holding these verdicts (a JSON array text).
  static testing::FakeAnswer verdicts(std::string_view array) {
    return testing::FakeAnswer::chat(fmt::format(R"({{"candidates":{}}})", array));
  }

  json::Value raw_input_of(std::string_view id) {
    auto parsed = json::parse(rows("SELECT raw_input_json FROM listing_drafts WHERE id = ?1", {id}));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value();
  }
  json::Value workflow_of(std::string_view id) {
    const json::Value raw = raw_input_of(id);
    const json::Value* workflow = raw.find("_listing_workflow");
    return workflow ? *workflow : json::Value();
  }
  std::string audit(std::string_view action) {
    return rows("SELECT entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid", {action});
  }
  std::size_t vision_requests() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) count += request.path.ends_with("/chat/completions") ? 1 : 0;
    return count;
  }

  testing::FakeOpenAiServer service_;
  testing::FixturePageServer pages_{{std::string(kImageHost)}};
  std::filesystem::path overrides_;
  std::string png_;
};

}  // namespace lumora::listing
