// A home for the reference commands run through lumora-invoke, with the
// web reference fakes (web_reference_fakes.h) set as its services and
// drafts seeded by SQL.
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
#include "listing/web_reference_fakes.h"
#include "stores/invoked_home.h"
#include "support/file_probe.h"
#include "support/run_process.h"

namespace lumora::listing {

// Runs a command of the tool in its own process with its service addresses pointed at the fakes,
// and turns the result into parsed JSON or a bare error text. SetUp writes the addresses to a file
// in the home; run_with_services hands that file over through an environment variable. Drafts go
// in through SQL and come out through SQL, so a test sees what was stored and not just what was
// answered. Media settings and key are left to use_fake_vision, so a test can also run without
// them.
class ReferenceCommandsHome : public stores::InvokedHome, protected WebReferenceFakes {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    // A fatal failure in the base returns from that function alone, so it has to be checked before
    // the database is used.
    if (HasFatalFailure()) return;
    // With a window of 0 equal events are not folded together, so tests can count one event for
    // each run.
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't')");
    overrides_ = home_.path() / "services.json";
    testing::write_bytes(overrides_, json::to_text(service_overrides()));
    ASSERT_NO_FATAL_FAILURE(make_picture());
  }

  testing::ProcessResult run_with_services(std::string_view command, std::string_view arguments) {
    return testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command),
                                 std::string(arguments)},
                                {"LUMORA_SERVICE_OVERRIDES=" + overrides_.string()});
  }
  // A failed exit or unreadable answer is reported with its text, and the test goes on with a null
  // value.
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
    // Takes off one newline, so callers compare the bare message.
    if (result.err.ends_with('\n')) result.err.pop_back();
    return result.err;
  }
  static std::string draft_input(std::string_view draft_id) {
    // The id passes through the JSON writer, so quotes or odd characters in it arrive escaped.
    return fmt::format(R"({{"input":{{"draft_id":{}}}}})", json::to_text(json::Value(draft_id)));
  }

  // The fake service as the media service with a vision model, and a media
  // key kept in the home's key file.
  void use_fake_vision() {
    exec(fmt::format("UPDATE settings SET media_base_url = '{}', vision_model = ' fake-vision ' WHERE id = 1",
                     service_.base_url("/v1")));
    // The key is saved through the application itself, in this process; the opened state is gone
    // again when this function returns.
    auto opened = app::open_application(paths_);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(command::save_media_api_key(*opened->state, "media-test-key"));
  }

  // Mind the order: reasons come before the plan here, while the statement binds the plan first.
  // The fixed times t0 make any later write visible.
  void seed_draft(std::string_view id, std::string_view raw_input, std::string_view reasons = "[]",
                  std::string_view plan = "[]", std::string_view status = "FACTS_READY") {
    testing::exec_statement(db_,
                            "INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, "
                            "image_plan_json, review_reasons_json, status, created_at, updated_at) "
                            "VALUES (?1, 's1', '牙刷', ?2, ?3, ?4, ?5, 't0', 't0')",
                            {id, raw_input, plan, reasons, status});
  }

  json::Value raw_input_of(std::string_view id) {
    auto parsed = json::parse(rows("SELECT raw_input_json FROM listing_drafts WHERE id = ?1", {id}));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value();
  }
  json::Value workflow_of(std::string_view id) {
    // Kept in a local because the pointer found next points into it; the result is returned by
    // value for the same reason.
    const json::Value raw = raw_input_of(id);
    const json::Value* workflow = raw.find("_listing_workflow");
    return workflow ? *workflow : json::Value();
  }
  std::string audit(std::string_view action) {
    return rows("SELECT entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid", {action});
  }

  std::filesystem::path overrides_;
};

}  // namespace lumora::listing
