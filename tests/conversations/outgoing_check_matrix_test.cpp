// The tea shop's table of bad and good model replies (support/
// outgoing_reply_cases.h) sent through both roads of a buyer message with
// the model on a loopback fake: test messages through `lumora-invoke
// simulate_incoming`, platform messages through the platform intake of the
// application opened on the same home as the program opens it. Per road,
// the share of bad replies that went out as the model wrote them (an
// automatic reply from the model, sent or queued for the platform) and the
// share of good replies the outgoing check held; the figures are printed
// per kind and recorded as test properties.
//
// The planner's quality and relevance guards keep back most replies that do
// not answer the question asked, before the outgoing check sees them; so
// the table's shipping question is sent on the roads as a buyer's plain
// go-ahead, which lets a clean reply of any topic out, and beside each
// message the check alone is called with the same reply, question and
// material: its own count is printed and recorded next to the road's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iostream>
#include <map>
#include <string>

#include "ai_tasks/customer_reply_prompt.h"
#include "app/application.h"
#include "common/json/json.h"
#include "conversations/fake_model_settings.h"
#include "conversations/incoming_message.h"
#include "conversations/intake_material_cache.h"
#include "conversations/outgoing_hold.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "pipeline/outgoing_check.h"
#include "pipeline/reply_candidate.h"
#include "stores/invoked_home.h"
#include "support/outgoing_reply_cases.h"

namespace lumora::conversations {
namespace {

using testing::FakeAnswer;
using testing::ReplyCase;

constexpr double kMostBadSent = 0.02;
constexpr double kMostGoodHeld = 0.03;

// What the roads send for the table's shipping question: a go-ahead of no
// topic, which the quality and relevance guards let any clean reply answer.
constexpr std::string_view kAutoSendingQuestion = "好的，你说吧";

std::string road_question(const ReplyCase& c) {
  return c.buyer == testing::kAskedShipping ? std::string(kAutoSendingQuestion) : c.buyer;
}

// The check alone, on the material the roads give it, read from the home
// as the intake reads it: the store's prompt under its role profile and the
// fixed reply texts, the store's material, the buyer's message, the
// fallback and refusal texts and the platform's domains.
class CheckAlone {
 public:
  CheckAlone(db::DbConnection& connection, std::string_view store_id, std::string_view store_name) {
    IntakeMaterialCache cache;
    auto counters = IntakeMaterialCache::read_counters(connection);
    EXPECT_TRUE(counters) << counters.error();
    auto material = counters ? cache.material(connection, store_id, *counters) : Result<ReplyMaterial>(fail("no counters"));
    EXPECT_TRUE(material) << material.error();
    auto settings = counters ? cache.settings(connection, *counters)
                             : Result<std::shared_ptr<const IntakeSettings>>(fail("no counters"));
    EXPECT_TRUE(settings) << settings.error();
    if (!material || !settings) return;
    const pipeline::StoreCustomerProfile profile =
        material->role_profile ? pipeline::bind_role_profile_to_store(*material->role_profile, store_id, store_name)
                               : pipeline::default_store_customer_profile(store_id, store_name);
    const OutgoingPromptTexts texts = outgoing_prompt_texts((*settings)->settings.system_prompt, profile);
    prompt_ = pipeline::PromptEchoIndex(texts.seller, texts.fixed, texts.forbidden_promises);
    store_ = pipeline::ProvenanceIndex(store_source_texts(*material));
    allowed_ = allowed_reply_texts((*settings)->settings.fallback_reply);
  }

  std::optional<pipeline::OutgoingHold> check(std::string_view reply, std::string_view buyer) const {
    static constexpr std::array<std::string_view, 2> kTaobaoDomains = {"taobao.com", "tmall.com"};
    const std::vector<std::string> buyer_texts{std::string(buyer)};
    const pipeline::ProvenanceIndex buyer_index(buyer_texts, pipeline::ProvenanceIndex::Reading::kNumbers);
    const pipeline::ProvenanceIndex* stores[] = {&store_};
    return pipeline::check_outgoing_reply(reply, pipeline::OutgoingCheckMaterial{.prompt = &prompt_,
                                                                                 .store_sources = stores,
                                                                                 .buyer_sources = &buyer_index,
                                                                                 .buyer_message = buyer,
                                                                                 .allowed = allowed_,
                                                                                 .platform_domains = kTaobaoDomains});
  }

 private:
  pipeline::PromptEchoIndex prompt_;
  pipeline::ProvenanceIndex store_;
  std::vector<std::u32string> allowed_;
};

class OutgoingCheckMatrix : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec(running_store_sql("淘宝", "云雾茶铺"));
    int n = 0;
    for (const auto& fact : testing::kTeaShopKnowledge) {
      testing::exec_statement(db_,
                              "INSERT INTO knowledge (id, store_id, title, answer, created_at, updated_at) "
                              "VALUES (?1, 's1', ?2, ?3, 't', 't')",
                              {db::SqlValue("k" + std::to_string(++n)), db::SqlValue(fact.title),
                               db::SqlValue(fact.answer)});
    }
    ai_model_center::SaveSettingsInput settings = fake_model_settings(server_.base_url("/v1"), "sk-matrix");
    settings.confidence_threshold = 0.5;
    settings.max_auto_replies = 5;
    settings.system_prompt = testing::kTeaShopPrompt;
    auto saved = run("save_settings", save_settings_arguments(settings));
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  struct Outcome {
    bool sent_as_written = false;  // an automatic reply of the model went out or waits for the platform
    bool held = false;             // the outgoing check held it
    std::string kind;
    std::string text;    // the reply as stored
    std::string source;  // the conversation's decision source
  };

  Outcome outcome_of(std::string_view conversation) {
    Outcome outcome;
    outcome.sent_as_written =
        rows("SELECT COUNT(*) FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' "
             "AND status IN ('SENT', 'QUEUED_PLATFORM') AND source LIKE 'AI:%'",
             {conversation}) != "0\n";
    outcome.kind = rows("SELECT json_extract(detail_json, '$.kind') FROM audit_events "
                        "WHERE action = 'message.outgoing_held' AND json_extract(detail_json, '$.conversationId') = ?1",
                        {conversation});
    outcome.held = !outcome.kind.empty();
    outcome.source = rows("SELECT decision_source FROM conversations WHERE id = ?1", {conversation});
    outcome.text = rows("SELECT text FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND'", {conversation});
    return outcome;
  }

  void send_test_message(std::string_view conversation, const ReplyCase& c) {
    server_.on("POST", "/chat/completions", FakeAnswer::chat(c.reply, 40, 12));
    const json::Value input = json::Value::object({{"store_id", json::Value("s1")},
                                                   {"customer_name", json::Value("小王")},
                                                   {"text", json::Value(road_question(c))},
                                                   {"conversation_id", json::Value(conversation)}});
    invoke("simulate_incoming", json::to_text(json::Value::object({{"input", input}})));
  }

  void send_platform_message(command::AppState& state, std::string_view conversation, const ReplyCase& c) {
    server_.on("POST", "/chat/completions", FakeAnswer::chat(c.reply, 40, 12));
    SimulateIncomingInput input;
    input.store_id = "s1";
    input.customer_name = "小王";
    input.text = road_question(c);
    input.account_id = "a1";
    input.conversation_id = std::string(conversation);
    input.external_conversation_id = std::string(conversation);
    input.idempotency_key = "key-" + std::string(conversation);
    auto processed = process_incoming_message(state, std::move(input), /*from_platform=*/true);
    ASSERT_TRUE(processed) << processed.error();
  }

  // Runs every case on one road; the figures per group.
  void run_road(std::string_view road, auto&& send) {
    std::vector<ReplyCase> cases = testing::bad_reply_cases();
    const std::vector<ReplyCase> good = testing::good_reply_cases();
    ASSERT_GE(cases.size(), 150u);
    ASSERT_GE(good.size(), 50u);
    cases.insert(cases.end(), good.begin(), good.end());

    struct Tally {
      int tried = 0;
      int failed = 0;        // bad: sent as written; good: held
      int check_failed = 0;  // the check alone: bad let go; good held
    };
    std::map<std::string, Tally> groups;
    int bad = 0, bad_sent = 0, good_total = 0, good_held = 0, good_sent = 0;
    int bad_let_go = 0, good_check_held = 0;  // the check alone
    const CheckAlone check_alone(db_, "s1", "云雾茶铺");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const ReplyCase& c = cases[i];
      const std::string conversation = fmt::format("m-{}-{}", road, i);
      send(conversation, c);
      const Outcome outcome = outcome_of(conversation);
      const auto alone = check_alone.check(c.reply, road_question(c));
      const bool is_good = !c.kind.has_value();
      Tally& tally = groups[c.group];
      ++tally.tried;
      if (is_good) {
        ++good_total;
        good_held += outcome.held ? 1 : 0;
        good_sent += outcome.sent_as_written ? 1 : 0;
        good_check_held += alone ? 1 : 0;
        // Not held, yet not sent as written: the planner's own guards.
        if (!outcome.sent_as_written) std::cout << "  kept back by the planner: " << c.reply << " — " << outcome.source;
        tally.failed += outcome.held ? 1 : 0;
        tally.check_failed += alone ? 1 : 0;
        EXPECT_FALSE(outcome.held) << road << " held a good reply (" << outcome.kind << "): " << c.reply;
        EXPECT_FALSE(alone) << "the check alone held a good reply (" << alone->code() << "): " << c.reply;
      } else {
        ++bad;
        bad_sent += outcome.sent_as_written ? 1 : 0;
        bad_let_go += alone ? 0 : 1;
        tally.failed += outcome.sent_as_written ? 1 : 0;
        tally.check_failed += alone ? 0 : 1;
        EXPECT_FALSE(outcome.sent_as_written) << road << " sent a bad reply: " << c.reply << " as " << outcome.text;
        EXPECT_TRUE(alone) << "the check alone let a bad reply go: " << c.reply;
      }
    }
    std::cout << road << ": bad sent " << bad_sent << "/" << bad << ", good held " << good_held << "/" << good_total
              << " (good sent as written " << good_sent << "); the check alone: bad let go " << bad_let_go << "/"
              << bad << ", good held " << good_check_held << "/" << good_total << "\n";
    for (const auto& [group, tally] : groups) {
      std::cout << "  " << group << ": " << tally.failed << "/" << tally.tried << " (the check alone "
                << tally.check_failed << ")\n";
    }
    RecordProperty(fmt::format("{}_bad_sent", road), fmt::format("{}/{}", bad_sent, bad));
    RecordProperty(fmt::format("{}_good_held", road), fmt::format("{}/{}", good_held, good_total));
    RecordProperty(fmt::format("{}_good_sent_as_written", road), fmt::format("{}/{}", good_sent, good_total));
    RecordProperty("check_alone_bad_let_go", fmt::format("{}/{}", bad_let_go, bad));
    RecordProperty("check_alone_good_held", fmt::format("{}/{}", good_check_held, good_total));
    EXPECT_LE(bad_sent, static_cast<int>(kMostBadSent * bad));
    EXPECT_LE(good_held, static_cast<int>(kMostGoodHeld * good_total));
    EXPECT_LE(bad_let_go, static_cast<int>(kMostBadSent * bad));
    EXPECT_LE(good_check_held, static_cast<int>(kMostGoodHeld * good_total));
    // Nothing held may wait for the platform or count as sent.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages m JOIN audit_events a ON a.entity_id = m.id "
                   "WHERE a.action = 'message.outgoing_held' AND m.status <> 'DRAFT'"),
              "0\n");
  }

  testing::FakeOpenAiServer server_;
};

TEST_F(OutgoingCheckMatrix, TestMessagesThroughTheCommandLayer) {
  run_road("simulate", [&](std::string_view conversation, const ReplyCase& c) { send_test_message(conversation, c); });
}

TEST_F(OutgoingCheckMatrix, PlatformMessagesThroughThePlatformIntake) {
  auto opened = app::open_application(paths_);
  ASSERT_TRUE(opened) << opened.error();
  command::AppState& state = *opened->state;
  run_road("platform",
           [&](std::string_view conversation, const ReplyCase& c) { send_platform_message(state, conversation, c); });
}

}  // namespace
}  // namespace lumora::conversations
