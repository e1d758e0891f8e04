// A draft's stored state on a real database: the single-row reads with their
// column orders and failures, the recognition cache (key, hit, miss, broken
// entries deleted, the upsert keeping its first time), and the workflow
// state read back through the gates of the correct and plan steps.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "listing/draft_rows.h"
#include "listing/recognition_cache.h"
#include "listing/workflow_state.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::listing {
namespace {

using lumora::testing::dump_joined_rows;
using lumora::testing::exec;

// Gives each test its own database file with the schema, one store and one draft, so a test may
// damage rows or drop tables without touching the others. connection_ is declared after dir_ and
// therefore destroyed first, so the folder outlives the connection that uses it.
class DraftState : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper returns from that helper alone. The wrapper also ends
    // SetUp, so the inserts do not run on a database that failed to open.
    ASSERT_NO_FATAL_FAILURE(lumora::testing::open_schema_database(dir_ / "db.sqlite3", connection_));
    // The text columns that the tests read hold different values, so two columns swapped in a
    // statement show up as a failed comparison.
    exec(connection_, R"(
      INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't');
      INSERT INTO listing_drafts (id, store_id, source_product_name, raw_input_json, image_plan_json, status,
        generation_mode, review_reasons_json, created_at, updated_at)
      VALUES ('d1', 's1', 'name', '{"r":1}', '[{"p":1}]', 'DRAFT', 'MODE', '["why"]', 't', 't');
    )");
  }

  lumora::testing::TempDir dir_;
  db::DbConnection connection_;
};

TEST_F(DraftState, RowReadsFollowTheirStatementsAndTellMissingFromBroken) {
  auto stage = read_listing_image_stage_row(connection_, "d1");
  // The reads have two layers: the outer result tells whether the query worked, the inner optional
  // whether a row was found. Both must be checked before the double dereference.
  ASSERT_TRUE(stage && *stage) << (stage ? "no row" : stage.error());
  EXPECT_EQ(**stage, (RowTexts<6>{"name", R"({"r":1})", R"([{"p":1}])", "DRAFT", "MODE", R"(["why"])"}));
  auto adjust = read_listing_adjust_row(connection_, "d1");
  ASSERT_TRUE(adjust && *adjust);
  // Here the image plan comes before the raw input, the reverse of the image stage row. The fields
  // are plain texts told apart by position, so the compiler would not notice a mix-up.
  EXPECT_EQ(**adjust, (RowTexts<5>{"name", R"([{"p":1}])", R"({"r":1})", "MODE", R"(["why"])"}));
  EXPECT_EQ(**read_listing_review_row(connection_, "d1"), (RowTexts<2>{"DRAFT", R"({"r":1})"}));
  EXPECT_EQ(**read_listing_sample_row(connection_, "d1"), (RowTexts<3>{R"({"r":1})", R"([{"p":1}])", "DRAFT"}));

  // An unknown id is a successful read with an empty optional, which leaves the wording of the
  // message to the caller.
  auto missing = read_listing_retry_row(connection_, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(draft_missing_text("nope"), "商品草稿 nope 不存在");
  EXPECT_EQ(reviewed_draft_missing_text("nope"), "商品内容草稿 nope 不存在");

  // A blob where text belongs is the database layer's error, not "no row".
  exec(connection_, "UPDATE listing_drafts SET status = x'00ff' WHERE id = 'd1'");
  auto broken = read_listing_review_row(connection_, "d1");
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
  // The blob sits in the status column, which this read does not depend on, so the raw input still
  // comes back. Its return type is a bare optional, with no room for an error text.
  EXPECT_EQ(read_draft_raw_input(connection_, "d1"), std::optional<std::string>(R"({"r":1})"));
  EXPECT_FALSE(read_draft_raw_input(connection_, "nope"));

  exec(connection_, "DROP TABLE listing_drafts");
  EXPECT_FALSE(read_draft_raw_input(connection_, "d1")) << "an unreadable table reads as nothing";
}

TEST_F(DraftState, RecognitionCacheKeysHitsMissesAndBrokenEntries) {
  const std::string digest(64, 'a');
  // Digest and model are trimmed and lower-cased, then joined by colons with the prompt version.
  // Spelling variants of one model therefore share an entry, while another model gets its own.
  EXPECT_EQ(recognition_cache_key(" " + std::string(64, 'A') + " ", "  Qwen/VL-Max "),
            digest + ":qwen/vl-max:recognition-and-identity-v1");
  EXPECT_EQ(recognition_cache_key(digest, "Qwen/VL-Max"), recognition_cache_key(digest, " qwen/vl-max"));
  EXPECT_NE(recognition_cache_key(digest, "other"), recognition_cache_key(digest, "qwen/vl-max"));

  const std::string key = recognition_cache_key(digest, "M");
  auto miss = read_recognition_cache(connection_, key);
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);

  ai_tasks::RecognizedListingPhoto product;
  product.brand = "B";
  ASSERT_TRUE(write_recognition_cache(connection_, key, digest, "M", product, std::nullopt));
  // Fixed marker texts replace the real times, so the later check can tell a kept time from a
  // rewritten one without relying on the clock advancing between two writes.
  exec(connection_, "UPDATE listing_recognition_cache SET created_at = 'first', updated_at = 'first'");
  auto hit = read_recognition_cache(connection_, key);
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->recognized_product, product);
  EXPECT_FALSE((*hit)->identity_discovery) << "stored null is no discovery";

  // A second write keeps the first time and the stored digest and model texts.
  product.model = "X1";
  // The key is the same, so this updates the existing row. "OTHER" and "m2" differ from the stored
  // texts on purpose, to show that the update leaves those columns alone.
  ASSERT_TRUE(write_recognition_cache(connection_, key, "OTHER", "m2", product,
                                      json::Value::object({{"status", "VERIFIED_MODEL"}})));
  // The last selected column is a comparison, so the closing 1 means updated_at has moved on while
  // created_at still reads "first".
  EXPECT_EQ(dump_joined_rows(connection_,
                             "SELECT source_sha256, vision_model, prompt_version, identity_discovery_json, created_at, "
                             "updated_at != 'first' FROM listing_recognition_cache"),
            digest + "|M|recognition-and-identity-v1|{\"status\":\"VERIFIED_MODEL\"}|first|1\n");
  hit = read_recognition_cache(connection_, key);
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->recognized_product.model, "X1");
  EXPECT_EQ((*hit)->identity_discovery, json::Value::object({{"status", "VERIFIED_MODEL"}}));

  // "{}" reads (every field has a default); what does not read is deleted.
  const struct {
    std::string recognition;
    std::string discovery;
    bool hit;
  } rows[] = {{"{}", "null", true},
              {"not json", "null", false},
              {R"({"brand":null})", "null", false},
              {"{} x", "null", false},
              {"{}", "{broken", false}};
  for (const auto& row : rows) {
    // This is an update and needs a row to be there; the write at the end of the loop restores it
    // after a deletion.
    lumora::testing::exec_statement(connection_,
                                    "UPDATE listing_recognition_cache SET recognition_json = ?1, "
                                    "identity_discovery_json = ?2",
                                    {row.recognition, row.discovery});
    auto read = read_recognition_cache(connection_, key);
    // A broken entry is reported as a miss, not as an error, so a caller handles it like a picture
    // not seen before.
    ASSERT_TRUE(read) << read.error();
    // An absent member takes its default, but an explicit null brand does not read. Text after the
    // closing brace also fails, and a broken discovery discards the entry even when its
    // recognition is readable.
    EXPECT_EQ(read->has_value(), row.hit) << row.recognition << " / " << row.discovery;
    EXPECT_EQ(dump_joined_rows(connection_, "SELECT count(*) FROM listing_recognition_cache"), row.hit ? "1\n" : "0\n");
    // Without the restored row the next update would change nothing, and the read would be a plain
    // miss. The remaining broken cases would then pass without being tested.
    if (!row.hit) {
      ASSERT_TRUE(write_recognition_cache(connection_, key, digest, "M", product, std::nullopt));
    }
  }
}

TEST_F(DraftState, GatesReadThePreviousStateLeniently) {
  GenerateListingDraftInput correct;
  correct.workflow_action = "correct";
  GenerateListingDraftInput plan;
  plan.facts_confirmed = true;

  // Stores the text in the draft row and reads it back through read_previous_raw_input, so the
  // gates see what a real step would get from the database.
  const auto stored = [&](std::string raw_input) {
    lumora::testing::exec_statement(connection_, "UPDATE listing_drafts SET raw_input_json = ?1 WHERE id = 'd1'",
                                    {raw_input});
    return read_previous_raw_input(connection_, std::string("d1"));
  };

  EXPECT_EQ(check_correction_allowed(correct, stored("{}")).error(), kCorrectionsMissing);
  // Default-constructed corrections are enough here: the gate asks whether they are present, and
  // their content is left to validate_fact_corrections.
  correct.fact_corrections.emplace();
  EXPECT_TRUE(check_correction_allowed(correct, stored("{}")));
  // Unreadable JSON, an unknown draft and no draft id at all end in the same refusal, while a
  // stored "{}" passed above. The gate needs a readable earlier state, not a particular stage.
  EXPECT_EQ(check_correction_allowed(correct, stored("not json")).error(), kCorrectionNeedsIdentification);
  EXPECT_EQ(check_correction_allowed(correct, read_previous_raw_input(connection_, std::string("nope"))).error(),
            kCorrectionNeedsIdentification);
  EXPECT_EQ(check_correction_allowed(correct, read_previous_raw_input(connection_, std::nullopt)).error(),
            kCorrectionNeedsIdentification);

  const struct {
    std::string raw_input;
    bool confirmed;
    std::string outcome;
  } plans[] = {
      {R"({"_listing_workflow":{"stage":"FACTS_READY"}})", false, std::string(kPlanNeedsConfirmedFacts)},
      {R"({"_listing_workflow":{"stage":"FACTS_READY"}})", true, "ok"},
      {R"({"_listing_workflow":{"stage":"STRATEGY_BLOCKED"}})", true, "ok"},
      {R"({"_listing_workflow":{"stage":"STRATEGY_READY"}})", true, "ok"},
      {R"({"_listing_workflow":{"stage":"REFERENCE_REVIEW"}})", true, std::string(kPlanNeedsFactsStage)},
      {R"({"_listing_workflow":{"stage":"SAMPLE_CONFIRMED"}})", true, std::string(kPlanNeedsFactsStage)},
      {R"({"_listing_workflow":{"stage":"IDENTIFICATION_BLOCKED"}})", true, std::string(kPlanNeedsFactsStage)},
      {R"({"_listing_workflow":{"stage":null}})", true, std::string(kPlanNeedsFactsStage)},
      {R"({"_listing_workflow":{"stage":3}})", true, std::string(kPlanNeedsFactsStage)},
      {"{}", true, std::string(kPlanNeedsFactsStage)},
  };
  // Three stages let planning go ahead: FACTS_READY, STRATEGY_BLOCKED and STRATEGY_READY. A null,
  // numeric or absent stage is refused like a wrong one instead of raising a parse error, and a
  // fitting stage still needs the confirmation flag.
  for (const auto& c : plans) {
    plan.facts_confirmed = c.confirmed;
    auto allowed = check_plan_allowed(plan, stored(c.raw_input));
    // Success carries no text of its own, so "ok" stands for it and one column can describe both
    // outcomes.
    EXPECT_EQ(allowed ? "ok" : allowed.error(), c.outcome) << c.raw_input;
  }
}

}  // namespace
}  // namespace lumora::listing
