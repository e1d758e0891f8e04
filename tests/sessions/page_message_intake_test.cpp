// The intake of page messages on a real database with the real processor:
// which bubbles of a reading reach the processor and under which keys, that
// a repeated reading is only answered as duplicates while a buyer's repeated
// text is a message of its own, what a processor failure leaves, the page
// context kept on the conversation, and the capability marks of the account
// and its store; a message the database cannot store shows the reception
// degraded in the runtime's health until one is stored again.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "command/app_state.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/time_text.h"
#include "conversations/message_baseline.h"
#include "conversations/message_baseline_store.h"
#include "conversations/page_message_intake.h"
#include "db/disk_error_texts.h"
#include "fakes/fake_openai_server.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::sessions {
namespace {

using testing::FakeAnswer;

constexpr std::string_view kNow = "2026-03-01T08:00:00.000Z";
constexpr std::string_view kAccount = "acc-1";
constexpr std::string_view kExternal = "conv-ext-1";
constexpr std::string_view kMessaging = R"({"conversationId":"conv-ext-1","realtimeReady":true})";

constexpr std::string_view kScene = R"sql(
  INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, runtime_state,
                      health_message, created_at, updated_at)
  VALUES ('store-1', 'meituan', '一号店', 'REAL', 'acc-1', 1, 'auto', 'RUNNING_READ_ONLY', '旧健康', 't0', 't0');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, adapter_state, adapter_stage,
                                 adapter_version, capabilities_json, created_at, updated_at)
  VALUES ('acc-1', 'store-1', 'meituan', '主账号', 'p-1', 'READ_ONLY_READY', 'ready', 'local-observer-0.2.4',
          '["OBSERVE_ONLY"]', 't0', 't0');
)sql";

conversations::DomMessage bubble(std::string_view direction, std::string_view text, std::string created_at = "",
                  std::uint64_t occurrence = 1) {
  return conversations::DomMessage{.direction = std::string(direction),
                    .text = std::string(text),
                    .created_at = std::move(created_at),
                    .identity = fnv1a64_fields_hex({direction, text, std::to_string(occurrence)}),
                    .platform_message_id = std::nullopt,
                    .occurrence = occurrence};
}
conversations::DomMessage buyer(std::string_view text) { return bubble(kInboundDirection, text); }
conversations::DomMessage seller(std::string_view text) { return bubble(kOutboundDirection, text); }

conversations::ReadySessionAccount account_row(bool store_running = true, std::string_view account = kAccount) {
  return conversations::ReadySessionAccount{.account_id = std::string(account),
                             .store_id = "store-1",
                             .platform = "meituan",
                             .account_label = "主账号",
                             .store_name = "一号店",
                             .store_running = store_running ? 1 : 0};
}

conversations::PageReading reading_with(std::vector<conversations::DomMessage> messages) {
  conversations::PageReading reading;
  reading.messaging = json::Value::object(
      {{"conversationId", json::Value(kExternal)}, {"realtimeReady", json::Value(true)}});
  reading.realtime_ready = true;
  reading.conversation_id = std::string(kExternal);
  reading.customer_name = "王女士";
  reading.customer_ref = "buyer-77";
  reading.product_title = "感冒灵颗粒";
  reading.messages = std::move(messages);
  return reading;
}

// A stage whose check found `new_messages`.
conversations::SequenceStage stage_with(std::vector<conversations::DomMessage> new_messages) {
  conversations::SequenceOutcome outcome;
  outcome.new_messages = std::move(new_messages);
  return conversations::SequenceStage{.outcome = std::move(outcome), .reply_allowed = true, .failure = std::nullopt};
}

std::string message_key(const conversations::DomMessage& message) {
  return conversations::platform_message_key(kAccount, kExternal, message.identity);
}

class PageMessageIntake : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kScene);
  }

  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  bool ingest(const conversations::PageReading& reading, const conversations::SequenceStage& stage,
              bool store_running = true, std::string_view account = kAccount) {
    return conversations::ingest_page_messages(state(), connection_, account_row(store_running, account), reading,
                                               stage);
  }

  // One cycle's page work of `account`'s window: the sequence check, then
  // the intake.
  void read_page(const std::vector<conversations::DomMessage>& page, std::string_view account = kAccount) {
    const conversations::PageReading reading = reading_with(page);
    const conversations::SequenceStage stage =
        conversations::run_message_sequence_stage(connection_, account, "store-1", true, reading, json::Value());
    ASSERT_TRUE(stage.outcome);
    ingest(reading, stage, true, account);
  }

  // Points the text model at the fake service through the gateway.
  void use_model() {
    exec("UPDATE settings SET ai_provider = 'openai_compatible', ai_model = 'fake-model', gateway_enabled = 1, "
         "ai_base_url = '" + server_.base_url("/v1") + "'");
    auto saved = command::apply_key_change(state(), command::ApiKeyKind::kModel, command::KeyChange{.new_key = "sk-intake"});
    ASSERT_TRUE(saved) << saved.error();
    server_.on("POST", "/chat/completions", FakeAnswer::chat("有货的，今天下单今天发出。", 40, 12));
  }

  std::string conversation_key() const { return conversations::platform_conversation_key(kAccount, kExternal); }

  std::string account_marks() {
    return rows("SELECT adapter_state, adapter_stage, adapter_version, capabilities_json, updated_at "
                "FROM platform_accounts");
  }
  std::string store_marks() {
    return rows("SELECT running, runtime_state, health_message, runtime_updated_at, updated_at, last_heartbeat "
                "FROM stores");
  }

  FixedClock clock_{*parse_rfc3339(kNow)};
  ScopedClockOverride clock_override_{clock_};
  testing::FakeOpenAiServer server_;
};

TEST(PageMessageInput, CarriesTheReadingAndTheKeysOfItsBubble) {
  const conversations::DomMessage message = buyer("还有货吗");
  conversations::PageReading reading = reading_with({message});
  const conversations::SimulateIncomingInput full =
      conversations::page_message_input(account_row(), reading, message, message_key(message));
  EXPECT_EQ(full.store_id, "store-1");
  EXPECT_EQ(full.account_id, kAccount);
  EXPECT_EQ(full.customer_name, "王女士");
  EXPECT_EQ(full.customer_ref, "buyer-77");
  EXPECT_EQ(full.product_title, "感冒灵颗粒");
  EXPECT_EQ(full.text, "还有货吗");
  EXPECT_EQ(full.idempotency_key, message_key(message));
  EXPECT_EQ(full.external_conversation_id, kExternal);
  // The conversation row and the sequence baseline of one page conversation
  // are named by the same hash.
  EXPECT_EQ(full.conversation_id, std::string(conversations::kPlatformConversationKeyPrefix) +
                                      conversations::dom_sequence_key(kAccount, kExternal).substr(conversations::kDomSequenceKeyPrefix.size()));
  EXPECT_NE(conversations::platform_conversation_key(kAccount, "conv-ext-2"), full.conversation_id);
  EXPECT_NE(conversations::platform_conversation_key("acc-2", kExternal), full.conversation_id);

  // A page without a customer name or reference, and without a product.
  reading.customer_name = "";
  reading.customer_ref = "";
  reading.product_title = std::nullopt;
  const conversations::SimulateIncomingInput bare = conversations::page_message_input(account_row(), reading, message, "k");
  EXPECT_EQ(bare.customer_name, conversations::kDefaultPageCustomerName);
  EXPECT_EQ(bare.customer_ref, "");
  EXPECT_EQ(bare.product_title, std::nullopt);
}

TEST_F(PageMessageIntake, NewBuyerMessagesBecomeOneIntakeEachAndARepeatOnlyDuplicates) {
  use_model();
  const conversations::DomMessage first = buyer("在吗");
  const conversations::DomMessage reply = seller("在的，您说");
  const conversations::DomMessage second = buyer("还有货吗");
  const conversations::PageReading reading = reading_with({first, reply, second});
  const conversations::SequenceStage stage = stage_with({first, reply, second});

  EXPECT_TRUE(ingest(reading, stage));
  EXPECT_EQ(server_.request_count(), 2u);
  const std::string conversation = conversation_key();
  EXPECT_EQ(rows("SELECT conversation_id, text, idempotency_key FROM messages WHERE direction = 'INBOUND' "
                 "ORDER BY rowid"),
            fmt::format("{0}|在吗|{1}\n{0}|还有货吗|{2}\n", conversation, message_key(first), message_key(second)));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE idempotency_key = ?1", {message_key(reply)}), "0\n");
  // Taken in as platform messages, with the page's conversation.
  EXPECT_EQ(rows("SELECT platform, external_message_id, account_id FROM inbox_messages ORDER BY rowid"),
            fmt::format("meituan|{}|acc-1\nmeituan|{}|acc-1\n", message_key(first), message_key(second)));
  EXPECT_EQ(rows("SELECT id, store_id, customer_name, customer_ref, platform_account_id, external_conversation_id, "
                 "platform_context_json FROM conversations"),
            fmt::format("{}|store-1|王女士|buyer-77|acc-1|conv-ext-1|{}\n", conversation, kMessaging));
  const std::string stored = rows("SELECT COUNT(*) FROM messages");

  // The same bubbles selected again: answered as duplicates, nothing new.
  EXPECT_TRUE(ingest(reading, stage));
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), stored);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM inbox_messages"), "2\n");
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'message.incoming_duplicate' ORDER BY rowid"),
            fmt::format("{{\"conversationId\":\"{0}\",\"idempotencyKey\":\"{1}\"}}\n"
                        "{{\"conversationId\":\"{0}\",\"idempotencyKey\":\"{2}\"}}\n",
                        conversation, message_key(first), message_key(second)));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), "0\n");
}

// A short buyer message written again once the first has scrolled off the
// page is a message of its own; re-reading a page adds nothing, also after a
// restart; a platform id names one message however often it shows; a page
// handed on whole (an unreadable baseline) only meets duplicates.
TEST_F(PageMessageIntake, ARepeatedBuyerMessageIsTakenInAgainAndARepeatedReadingIsNot) {
  const conversations::DomMessage greet = seller("您好，药师为您服务"), ask = buyer("在吗"), reply = seller("在的，您请说");
  conversations::DomMessage with_id = buyer("在吗");
  with_id.platform_message_id = "m-9";
  with_id.identity = fnv1a64_fields_hex({kInboundDirection, "platform-id", "m-9"});
  const std::string first = message_key(ask);
  const std::string by_id = message_key(with_id);

  struct Step {
    const char* name;
    std::vector<conversations::DomMessage> page;
    std::string stored;  // the buyer messages afterwards, "text|key" lines
    int repeat = 1;      // readings of the page
    bool restart_first = false;
    std::string_view damage_baseline = {};  // a value written over the baseline first
  };
  const Step steps[] = {
      {"first sight: only the baseline", {greet}, ""},
      {"the buyer asks", {greet, ask}, "在吗|" + first + "\n"},
      {"the seller answers, the greeting scrolls off", {ask, reply}, "在吗|" + first + "\n"},
      {"the buyer asks the same once the first scrolled off", {reply, ask},
       "在吗|" + first + "\n在吗|" + first + ":2\n"},
      {"the same page read five times", {reply, ask}, "在吗|" + first + "\n在吗|" + first + ":2\n", 5},
      {"the same page after a restart", {reply, ask}, "在吗|" + first + "\n在吗|" + first + ":2\n", 1, true},
      {"answered again", {ask, reply}, "在吗|" + first + "\n在吗|" + first + ":2\n"},
      {"and asked a third time", {reply, ask},
       "在吗|" + first + "\n在吗|" + first + ":2\n在吗|" + first + ":3\n"},
      {"an unreadable baseline hands the page on: duplicates only", {reply, ask},
       "在吗|" + first + "\n在吗|" + first + ":2\n在吗|" + first + ":3\n", 1, false, "{}"},
      {"a message with a platform id", {reply, with_id},
       "在吗|" + first + "\n在吗|" + first + ":2\n在吗|" + first + ":3\n在吗|" + by_id + "\n"},
      {"the seller answers it", {with_id, reply},
       "在吗|" + first + "\n在吗|" + first + ":2\n在吗|" + first + ":3\n在吗|" + by_id + "\n"},
      {"the same platform id after the answer is the same message", {reply, with_id},
       "在吗|" + first + "\n在吗|" + first + ":2\n在吗|" + first + ":3\n在吗|" + by_id + "\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.restart_first) {
      ASSERT_NO_FATAL_FAILURE(open_home());
    }
    if (!step.damage_baseline.empty()) {
      exec(fmt::format("UPDATE meta SET value = '{}' WHERE key = '{}'", step.damage_baseline,
                       conversations::dom_sequence_key(kAccount, kExternal)));
    }
    for (int reading = 0; reading < step.repeat; ++reading) {
      ASSERT_NO_FATAL_FAILURE(read_page(step.page));
    }
    EXPECT_EQ(rows("SELECT text, idempotency_key FROM messages WHERE direction = 'INBOUND' ORDER BY rowid"),
              step.stored);
  }
  // Only the unreadable baseline's page and the platform id seen again met
  // the processor's duplicate answer.
  EXPECT_EQ(rows("SELECT detail_json FROM audit_events WHERE action = 'message.incoming_duplicate' ORDER BY rowid"),
            fmt::format("{{\"conversationId\":\"{0}\",\"idempotencyKey\":\"{1}\"}}\n"
                        "{{\"conversationId\":\"{0}\",\"idempotencyKey\":\"{2}\"}}\n",
                        conversation_key(), first, by_id));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), "0\n");
}

// Two windows of the store signed in to the same shop show one buyer. The
// twin's window takes the buyer's "在吗" first and this one passes it over;
// when the buyer writes "在吗" again (the first scrolled off) and only this
// window reads it, it is a message of its own here too, taken once: the
// twin, reading it later, passes it over in turn.
TEST_F(PageMessageIntake, ATwinsTakeIsPassedOverOnceAndTheBuyersNextCopyIsStillTaken) {
  constexpr std::string_view kTwin = "acc-2";
  exec("UPDATE platform_accounts SET account_ref = 'shop-9';"
       "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, account_ref, adapter_state, "
       "created_at, updated_at) VALUES ('acc-2', 'store-1', 'meituan', '二号', 'p-2', 'shop-9', 'READ_ONLY_READY', "
       "'t0', 't0');");
  const conversations::DomMessage greet = seller("您好，药师为您服务"), ask = buyer("在吗"), reply = seller("在的，您请说");
  const std::string mine = message_key(ask);
  const std::string twins = conversations::platform_message_key(kTwin, kExternal, ask.identity);
  const std::string twin_conversation = conversations::platform_conversation_key(kTwin, kExternal);
  const auto stored = [&] {
    return rows("SELECT conversation_id, idempotency_key FROM messages WHERE direction = 'INBOUND' ORDER BY rowid");
  };
  const auto passed_over = [&] {
    return rows("SELECT entity_id FROM audit_events WHERE action = 'platform.message_taken_by_other_account' "
                "ORDER BY rowid");
  };
  for (std::string_view account : {kTwin, kAccount}) ASSERT_NO_FATAL_FAILURE(read_page({greet}, account));

  ASSERT_NO_FATAL_FAILURE(read_page({greet, ask}, kTwin));
  ASSERT_NO_FATAL_FAILURE(read_page({greet, ask}));
  EXPECT_EQ(stored(), twin_conversation + "|" + twins + "\n");
  EXPECT_EQ(passed_over(), "acc-1\n");

  // The twin's window stays on other chats; this one reads the buyer's
  // second "在吗".
  ASSERT_NO_FATAL_FAILURE(read_page({ask, reply}));
  ASSERT_NO_FATAL_FAILURE(read_page({reply, ask}));
  EXPECT_EQ(stored(), twin_conversation + "|" + twins + "\n" + conversation_key() + "|" + mine + ":2\n");
  EXPECT_EQ(passed_over(), "acc-1\n");

  // The twin comes back to the chat: its second take is this one's.
  ASSERT_NO_FATAL_FAILURE(read_page({ask, reply}, kTwin));
  ASSERT_NO_FATAL_FAILURE(read_page({reply, ask}, kTwin));
  EXPECT_EQ(stored(), twin_conversation + "|" + twins + "\n" + conversation_key() + "|" + mine + ":2\n");
  EXPECT_EQ(passed_over(), "acc-1\nacc-2\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), "0\n");
}

// A jump (a reload caught half drawn, a re-baseline) leaves the program
// unsure whether what follows is new, so bubbles the page showed before the
// jump and taken then stay duplicates when the list draws them again. A
// buyer who, after the jump, writes a text taken long ago (its first bubble
// no longer on the page) has written a message of its own.
TEST_F(PageMessageIntake, AfterAJumpOnlyTheBubblesShownBeforeItAreRedrawnTheRestIsNew) {
  const conversations::DomMessage greet = seller("您好，药师为您服务"), ask = buyer("在吗"), reply = seller("在的，您请说");
  const conversations::DomMessage when = buyer("什么时候发货"), today = seller("今天发");
  const std::string first = message_key(ask);
  const std::string once = "在吗|" + first + "\n";
  const std::string twice = once + "在吗|" + first + ":2\n";
  const std::string asked_when = twice + "什么时候发货|" + message_key(when) + "\n";
  const std::string thrice = asked_when + "在吗|" + first + ":3\n";

  struct Step {
    const char* name;
    std::vector<conversations::DomMessage> page;  // a list that keeps its newest bubbles
    std::string stored;                           // the buyer messages afterwards, "text|key" lines
  };
  const Step steps[] = {
      {"first sight", {greet}, ""},
      {"the buyer asks", {greet, ask}, once},
      {"answered; the greeting scrolls off", {ask, reply}, once},
      {"reloaded: the list draws its first bubble alone", {greet}, once},
      {"and then the rest, all taken before: nothing new", {greet, ask, reply}, once},
      {"the list keeps its newest two again", {ask, reply}, once},
      {"asked once more after the first scrolled off", {reply, ask}, twice},
      {"answered", {ask, reply}, twice},
      {"another question", {reply, when}, asked_when},
      {"answered", {when, today}, asked_when},
      {"reloaded, an older bubble drawn alone", {reply}, asked_when},
      {"drawn as before the reload", {when, today}, asked_when},
      {"the buyer asks the old question again", {today, ask}, thrice},
      {"read again: nothing more", {today, ask}, thrice},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_NO_FATAL_FAILURE(read_page(step.page));
    EXPECT_EQ(rows("SELECT text, idempotency_key FROM messages WHERE direction = 'INBOUND' ORDER BY rowid"),
              step.stored);
  }
  // The bubbles drawn again met the processor's duplicate answer; no buyer
  // message did.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'message.incoming_duplicate'"), "1\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), "0\n");
}

// A list that draws only what is in view, scrolled up to older history
// while the buyer writes: back down, the page continues the one shown
// before the scroll, and what came meanwhile is taken in, once; the older
// history itself never is.
TEST_F(PageMessageIntake, AMessageWrittenWhileTheListWasScrolledUpIsTakenOnceBackDown) {
  const conversations::DomMessage greet = seller("您好，药师为您服务"), ask = buyer("有布洛芬吗"), reply = seller("有的");
  const conversations::DomMessage old_ask = buyer("上次的药到了吗"), old_reply = seller("到了"), old_thanks = buyer("谢谢");
  const conversations::DomMessage meanwhile = buyer("能开发票吗");
  const std::string asked = "有布洛芬吗|" + message_key(ask) + "\n";
  const std::string both = asked + "能开发票吗|" + message_key(meanwhile) + "\n";

  struct Step {
    const char* name;
    std::vector<conversations::DomMessage> page;  // the bubbles in view
    std::string stored;                           // the buyer messages afterwards, "text|key" lines
  };
  const Step steps[] = {
      {"first sight", {greet}, ""},
      {"the buyer asks", {greet, ask}, asked},
      {"answered", {greet, ask, reply}, asked},
      {"scrolled up to older history", {old_ask, old_reply, old_thanks}, asked},
      {"still up while the buyer writes", {old_ask, old_reply, old_thanks}, asked},
      {"back down: what came meanwhile", {ask, reply, meanwhile}, both},
      {"read again", {ask, reply, meanwhile}, both},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_NO_FATAL_FAILURE(read_page(step.page));
    EXPECT_EQ(rows("SELECT text, idempotency_key FROM messages WHERE direction = 'INBOUND' ORDER BY rowid"),
              step.stored);
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'message.incoming_duplicate'"), "0\n");
}

TEST_F(PageMessageIntake, AFailedMessageIsReportedAndTheNextOneStillGoesIn) {
  // An image bubble reads as no text, which the processor refuses.
  const conversations::DomMessage image = bubble(kInboundDirection, "", "10:01", 2);
  const conversations::DomMessage question = buyer("这个药饭后吃吗");
  const conversations::PageReading reading = reading_with({image, question});

  EXPECT_TRUE(ingest(reading, stage_with({image, question})));
  EXPECT_EQ(rows("SELECT entity_type, entity_id, detail_json FROM audit_events "
                 "WHERE action = 'platform.message_ingest_failed'"),
            fmt::format("platform_account|acc-1|{{\"automaticRetry\":false,\"createdAt\":\"10:01\","
                        "\"error\":\"来信内容不能为空\",\"occurrence\":2,\"sequenceKey\":\"{}\","
                        "\"watermarkAdvanced\":true}}\n",
                        image.identity));
  EXPECT_EQ(rows("SELECT text, idempotency_key FROM messages WHERE direction = 'INBOUND'"),
            fmt::format("这个药饭后吃吗|{}\n", message_key(question)));
  EXPECT_EQ(rows("SELECT adapter_state FROM platform_accounts"), "DRAFT_READY\n");

  // A cycle whose only new buyer message fails still counts as handing over.
  const conversations::DomMessage lone = bubble(kInboundDirection, " ", "10:05", 1);
  EXPECT_TRUE(ingest(reading_with({lone}), stage_with({lone})));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.message_ingest_failed'"), "2\n");
}

TEST_F(PageMessageIntake, AMessageTheDatabaseCannotStoreShowsTheReceptionDegradedUntilOneIsStored) {
  app::CommandDispatcher dispatcher(app::command_table(), state().paths(), &state());
  // The health and the reception's entry, as the screen reads them.
  const auto health = [&] {
    auto answer = dispatcher.invoke_and_wait("get_runtime_supervisor", json::Value::object());
    EXPECT_TRUE(answer.ok) << answer.body;
    auto parsed = json::parse(answer.body);
    EXPECT_TRUE(parsed) << answer.body;
    if (!parsed) return std::string();
    std::string seen = (*parsed)["system_status"].as_string();
    for (json::Value& service : (*parsed)["services"].as_array()) {
      seen += " " + service["name"].as_string() + ":" + service["status"].as_string() + ":" +
              (service["last_error"].is_null() ? std::string("-") : service["last_error"].as_string());
    }
    return seen;
  };

  // A message refused for its own sake (an image bubble, no text) is no
  // fault of the reception.
  const conversations::DomMessage image = bubble(kInboundDirection, "", "10:01", 2);
  ingest(reading_with({image}), stage_with({image}));
  EXPECT_EQ(health(), "normal");

  // Nothing can be written on the intake's connection, not even the
  // reception's row: the report is kept in memory and shown with the
  // database's own text.
  exec("PRAGMA query_only = 1");
  const conversations::DomMessage lost = buyer("发货了吗");
  ingest(reading_with({lost}), stage_with({lost}));
  exec("PRAGMA query_only = 0");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM runtime_state WHERE id = 'service:reception'"), "0\n");
  EXPECT_EQ(health(), fmt::format("needs_action reception:degraded:{}", db::kDatabaseReadOnlyText));

  // The next message stored clears it, in the row as well.
  const conversations::DomMessage next = buyer("还有货吗");
  ingest(reading_with({next}), stage_with({next}));
  EXPECT_EQ(rows("SELECT text FROM messages WHERE direction = 'INBOUND'"), "还有货吗\n");
  EXPECT_EQ(health(), "normal reception:running:-");
  EXPECT_EQ(rows("SELECT status, last_error FROM runtime_state WHERE id = 'service:reception'"), "running|NULL\n");

  // A reading whose sequence check cannot store its baseline takes nothing
  // in either, and says so the same way.
  exec("PRAGMA query_only = 1");
  const conversations::PageReading unread = reading_with({buyer("在吗")});
  const conversations::SequenceStage stage =
      conversations::run_message_sequence_stage(connection_, kAccount, "store-1", true, unread, json::Value());
  ingest(unread, stage);
  exec("PRAGMA query_only = 0");
  EXPECT_FALSE(stage.outcome);
  EXPECT_EQ(health(), fmt::format("needs_action reception:degraded:{}", db::kDatabaseReadOnlyText));
}

TEST_F(PageMessageIntake, HandingOverMarksTheAccountAndItsRunningStore) {
  const std::string now(kNow);
  const std::string draft_store =
      fmt::format("1|RUNNING_DRAFT|平台客户消息已读通，AI 草稿后台生成中|{0}|{0}|{0}\n", now);
  struct Case {
    std::string name;
    std::string setup;
    std::string account;
    std::string store;
  };
  const Case cases[] = {
      {"read-only account starts drafting", "",
       fmt::format("DRAFT_READY|dom-v1|dom-v1|[\"message_read\",\"draft_generate\"]|{}\n", now), draft_store},
      {"an account not yet ready drafts too", "UPDATE platform_accounts SET adapter_state = 'NOT_INSTALLED'",
       fmt::format("DRAFT_READY|dom-v1|dom-v1|[\"message_read\",\"draft_generate\"]|{}\n", now), draft_store},
      {"sending account keeps its state and capabilities",
       "UPDATE platform_accounts SET adapter_state = 'SEND_READY', capabilities_json = '[\"message_send\"]'",
       fmt::format("SEND_READY|dom-v1|dom-v1|[\"message_send\"]|{}\n", now),
       fmt::format("1|RUNNING_SEND|平台消息读取与发送回执已核验，后台自动接待中|{0}|{0}|{0}\n", now)},
      // The seller stopped the store while the cycle read its page: the
      // processor refuses the message and the store stays stopped.
      {"store stopped meanwhile stays stopped",
       "UPDATE stores SET running = 0, runtime_state = 'STOPPED', health_message = '已停止'",
       fmt::format("DRAFT_READY|dom-v1|dom-v1|[\"message_read\",\"draft_generate\"]|{}\n", now),
       "0|STOPPED|已停止|NULL|t0|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("UPDATE platform_accounts SET adapter_state = 'READ_ONLY_READY', adapter_stage = 'ready', "
         "adapter_version = 'local-observer-0.2.4', capabilities_json = '[\"OBSERVE_ONLY\"]', updated_at = 't0'");
    exec("UPDATE stores SET running = 1, runtime_state = 'RUNNING_READ_ONLY', health_message = '旧健康', "
         "runtime_updated_at = NULL, updated_at = 't0', last_heartbeat = ''");
    if (!c.setup.empty()) exec(c.setup);
    const conversations::DomMessage message = buyer("你好 " + c.name);
    EXPECT_TRUE(ingest(reading_with({message}), stage_with({message})));
    EXPECT_EQ(account_marks(), c.account);
    EXPECT_EQ(store_marks(), c.store);
  }
}

TEST_F(PageMessageIntake, WithoutAHandOverNothingIsMarkedAndTheContextFollowsTheCondition) {
  const std::string untouched_account = "READ_ONLY_READY|ready|local-observer-0.2.4|[\"OBSERVE_ONLY\"]|t0\n";
  const std::string untouched_store = "1|RUNNING_READ_ONLY|旧健康|NULL|t0|\n";
  const std::string old_context = R"({"old":true})";
  const conversations::DomMessage message = buyer("在吗");
  struct Case {
    std::string name;
    bool store_running;
    conversations::PageReading reading;
    conversations::SequenceStage stage;
    std::string context;  // the conversation's platform context afterwards
  };
  conversations::PageReading not_ready = reading_with({message});
  not_ready.realtime_ready = false;
  conversations::PageReading nameless = reading_with({message});
  nameless.conversation_id = "";
  const Case cases[] = {
      {"store not running", false, reading_with({message}), stage_with({message}), old_context},
      {"page not real-time ready", true, not_ready, stage_with({message}), old_context},
      {"page names no conversation", true, nameless, stage_with({message}), old_context},
      {"sequence check failed", true, reading_with({message}), conversations::SequenceStage{}, std::string(kMessaging)},
      {"nothing new", true, reading_with({message}), stage_with({}), std::string(kMessaging)},
      {"only the seller's bubble is new", true, reading_with({seller("好的")}), stage_with({seller("好的")}),
       std::string(kMessaging)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM conversations");
    exec(fmt::format("INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at, "
                     "platform_context_json) VALUES ('{}', 'store-1', '王女士', 't0', 't0', '{}')",
                     conversation_key(), old_context));
    EXPECT_FALSE(ingest(c.reading, c.stage, c.store_running));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages"), "0\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action LIKE 'message.%'"), "0\n");
    EXPECT_EQ(rows("SELECT platform_context_json FROM conversations"), c.context + "\n");
    EXPECT_EQ(account_marks(), untouched_account);
    EXPECT_EQ(store_marks(), untouched_store);
  }
}

}  // namespace
}  // namespace lumora::sessions
