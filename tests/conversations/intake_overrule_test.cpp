// The seller's switch wins while the model is answering. A platform message
// is planned while the fake model holds its answer until the test lets it
// go; meanwhile the seller acts through lumora-invoke in another process:
// switches the store to semi-automatic or drafts, answers by hand and sets
// the conversation back to automatic, or stops the store. The run's commit
// withdraws its reply with the event that says why, writes no outbox
// command for it, and the reply step afterwards clicks nothing. A switch
// made and taken back before the message arrived overrules nothing.
// Knowledge the reply drew on, deleted or edited meanwhile, leaves it for a
// person; a key or address saved meanwhile does not count the call as one
// of the new settings; other settings saved meanwhile decide the reply.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai_model_center/customer_model_status.h"
#include "ai_model_center/settings_command.h"
#include "conversations/fake_model_settings.h"
#include "conversations/incoming_message.h"
#include "conversations/reply_attempt.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::conversations {
namespace {

using namespace std::chrono_literals;
using testing::CapturedRequest;
using testing::FakeAnswer;

// The model's chat answers wait until the test releases them. Shared with
// the server's rule, so a request that comes late finds it released.
struct HeldAnswers {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
  std::string answer = "可以的，您放心。";

  // Holds the next call's answer until release.
  void hold() {
    std::lock_guard lock(mutex);
    arrived = 0;
    released = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  bool wait_for_call(std::chrono::seconds within) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, within, [this] { return arrived > 0; });
  }
};

class IntakeOverruleTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec("PRAGMA foreign_keys = OFF");
    exec(kRunningStore);
    server_.on_request([held = held_](const CapturedRequest& request) -> std::optional<FakeAnswer> {
      if (!request.path.ends_with("/chat/completions")) return std::nullopt;
      std::unique_lock lock(held->mutex);
      ++held->arrived;
      held->changed.notify_all();
      held->changed.wait(lock, [&] { return held->released; });
      return FakeAnswer::chat(held->answer, 30, 8);
    });
    auto saved = ai_model_center::save_settings(state(), fake_model_settings(server_.base_url("/v1"), "sk-overrule"));
    ASSERT_TRUE(saved) << saved.error();
  }

  void TearDown() override { held_->release(); }

  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // The seller's command in a lumora-invoke process of its own.
  void seller(std::string_view command, std::string arguments) {
    const auto done = testing::run_process(
        {LUMORA_INVOKE_PATH, "--home", home_.path().string(), std::string(command), std::move(arguments)});
    ASSERT_EQ(done.exit_code, 0) << command << ": " << done.err;
  }

  Result<IncomingMessageOutcome> platform_message(const std::string& conversation_id,
                                                  std::string text = "随便问问") {
    SimulateIncomingInput input;
    input.store_id = "s1";
    input.conversation_id = conversation_id;
    input.customer_name = "小王";
    input.text = std::move(text);
    input.idempotency_key = "key-" + conversation_id;
    input.account_id = "a1";
    return process_incoming_message(state(), std::move(input), /*from_platform=*/true);
  }

  // A message the seller sends from the test box.
  Result<IncomingMessageOutcome> test_message(const std::string& conversation_id, std::string text) {
    SimulateIncomingInput input;
    input.store_id = "s1";
    input.conversation_id = conversation_id;
    input.customer_name = "小王";
    input.text = std::move(text);
    return process_incoming_message(state(), std::move(input), /*from_platform=*/false);
  }

  std::shared_ptr<HeldAnswers> held_ = std::make_shared<HeldAnswers>();
  testing::FakeOpenAiServer server_;
};

TEST_F(IntakeOverruleTest, ASellersSwitchDuringTheModelCallWithdrawsTheReplyAndNothingIsClicked) {
  struct Case {
    const char* name;
    // The seller's commands before the message arrives, and while the
    // model answers; {c} stands for the conversation.
    std::vector<std::pair<std::string, std::string>> before;
    std::vector<std::pair<std::string, std::string>> during;
    std::string withdrawn_because;  // "" when the reply goes out
    bool new_conversation = false;    // the message starts the conversation
  };
  const Case cases[] = {
      {"semi-automatic", {}, {{"set_store_reply_mode", R"({"storeId":"s1","mode":"semi_auto"})"}},
       "REPLY_MODE_CHANGED"},
      {"drafts", {}, {{"set_store_reply_mode", R"({"storeId":"s1","mode":"draft"})"}}, "REPLY_MODE_CHANGED"},
      {"answered by hand, then automatic again",
       {},
       {{"send_manual_reply", R"({"conversationId":"{c}","text":"今天就能发，我来安排。"})"},
        {"set_conversation_mode", R"({"conversationId":"{c}","mode":"AUTO"})"}},
       "MANUAL_REPLY"},
      {"store stopped", {}, {{"toggle_store", R"({"storeId":"s1"})"}}, "STORE_STOPPED", true},
      {"switched and back before the message",
       {{"set_store_reply_mode", R"({"storeId":"s1","mode":"semi_auto"})"},
        {"set_store_reply_mode", R"({"storeId":"s1","mode":"auto"})"}},
       {},
       ""},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conversation = "c" + std::to_string(++number);
    exec("UPDATE stores SET running = 1, reply_mode = 'auto'");
    if (!c.new_conversation) {
      exec("INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, created_at) "
           "VALUES ('" + conversation + "', 's1', '小王', 'AUTO', 'READY', 't', 't')");
    }
    const auto with_conversation = [&](std::string arguments) {
      if (const auto at = arguments.find("{c}"); at != std::string::npos) arguments.replace(at, 3, conversation);
      return arguments;
    };
    for (const auto& [command, arguments] : c.before) ASSERT_NO_FATAL_FAILURE(seller(command, with_conversation(arguments)));

    held_->hold();
    std::optional<Result<IncomingMessageOutcome>> outcome;
    std::thread run([&] { outcome = platform_message(conversation); });
    const bool called = held_->wait_for_call(60s);
    if (called) {
      for (const auto& [command, arguments] : c.during) seller(command, with_conversation(arguments));
    }
    held_->release();
    run.join();
    ASSERT_TRUE(called) << "the model was never asked";
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");

    const std::string reply = rows(
        "SELECT id FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' AND source <> 'MANUAL'",
        {conversation});
    ASSERT_FALSE(reply.empty());
    const std::string reply_id = reply.substr(0, reply.size() - 1);
    const std::string outbox = rows(
        "SELECT COUNT(*) FROM outbox_commands WHERE command_type = 'platform_reply' "
        "AND json_extract(payload_json, '$.conversation_id') = ?1",
        {conversation});

    // The reply step of the page afterwards.
    int clicks = 0;
    const ReplyDispatchTarget target{.account_id = "a1",
                                     .platform = "taobao",
                                     .conversation_id = conversation,
                                     .external_conversation_id = "ext-" + conversation,
                                     .customer_ref = "小王"};
    const ReplySender send = [&](const PageReplyTarget& page, std::string_view) -> Result<PageSendResult> {
      if (page.before_send) LUMORA_TRY(page.before_send());
      ++clicks;
      return PageSendResult{.receipt = json::Value::object(), .clicked = true, .verified = true};
    };
    attempt_queued_reply(connection_, kPageReplyChannel, target, send, [](std::chrono::milliseconds) {});

    if (c.withdrawn_because.empty()) {
      EXPECT_EQ(outbox, "1\n");
      EXPECT_EQ(clicks, 1);
      EXPECT_EQ(rows("SELECT status FROM messages WHERE id = ?1", {reply_id}), "SENT\n");
      continue;
    }
    EXPECT_EQ(outbox, "0\n");
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(rows("SELECT status FROM messages WHERE id = ?1", {reply_id}), "WITHDRAWN\n");
    EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.reason') || '|' || "
                   "json_extract(detail_json, '$.conversationId') FROM audit_events "
                   "WHERE action = 'platform.reply_withdrawn' AND entity_id = ?1",
                   {reply_id}),
              c.withdrawn_because + "|" + conversation + "\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM audit_events WHERE action = 'platform.reply_send_started' AND entity_id = ?1",
                   {reply_id}),
              "0\n");
    // The buyer's message is kept, and the conversation says why no reply
    // went out.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE conversation_id = ?1 AND direction = 'INBOUND'", {conversation}),
              "1\n");
    EXPECT_EQ(rows("SELECT mode || '|' || status || '|' || (instr(decision_source, '已撤回') > 0) "
                   "FROM conversations WHERE id = ?1",
                   {conversation}),
              "AUTO|READY|1\n");
  }
}

// A test message's reply is recorded as the answer its buyer got. The
// seller takes the conversation over, answers it by hand or pauses it while
// the model answers: the reply is stored withdrawn with the reason, never
// as sent, and the buyer's message stays unread. Nothing meanwhile: sent.
TEST_F(IntakeOverruleTest, ATestMessagesReplyOverruledDuringTheModelCallIsWithdrawnNotSent) {
  const struct Case {
    const char* name;
    std::string command;  // "" for none
    std::string arguments;  // {c} stands for the conversation
    std::string withdrawn_because;  // "" when the reply counts as sent
  } cases[] = {
      {"nothing meanwhile", "", "", ""},
      {"taken over", "set_conversation_mode", R"({"conversationId":"{c}","mode":"HUMAN"})", "CONVERSATION_MODE_CHANGED"},
      {"answered by hand", "send_manual_reply", R"({"conversationId":"{c}","text":"在的，我是店长。"})", "MANUAL_REPLY"},
      {"paused", "set_conversation_mode", R"({"conversationId":"{c}","mode":"PAUSED"})", "CONVERSATION_PAUSED"},
  };
  {
    std::lock_guard lock(held_->mutex);
    held_->answer = "您好，在的，请问有什么可以帮您？";
  }
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conversation = "t" + std::to_string(++number);
    exec("INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count, "
         "created_at) VALUES ('" + conversation + "', 's1', '小王', 'AUTO', 'READY', 't', 0, 't')");
    held_->hold();
    std::optional<Result<IncomingMessageOutcome>> outcome;
    std::thread run([&] { outcome = test_message(conversation, "在吗"); });
    const bool called = held_->wait_for_call(60s);
    if (called && !c.command.empty()) {
      std::string arguments = c.arguments;
      arguments.replace(arguments.find("{c}"), 3, conversation);
      seller(c.command, arguments);
    }
    held_->release();
    run.join();
    ASSERT_TRUE(called) << "the model was never asked";
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");

    const std::string reply = rows(
        "SELECT id || '|' || status FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' "
        "AND source <> 'MANUAL'",
        {conversation});
    const std::string unread = rows("SELECT unread_count FROM conversations WHERE id = ?1", {conversation});
    if (c.withdrawn_because.empty()) {
      EXPECT_TRUE(reply.ends_with("|SENT\n")) << reply;
      EXPECT_EQ(unread, "0\n");
      continue;
    }
    ASSERT_TRUE(reply.ends_with("|WITHDRAWN\n")) << reply;
    const std::string reply_id = reply.substr(0, reply.find('|'));
    EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.reason') FROM audit_events "
                   "WHERE action = 'platform.reply_withdrawn' AND entity_id = ?1",
                   {reply_id}),
              c.withdrawn_because + "\n");
    EXPECT_EQ(unread, "1\n");
    EXPECT_EQ(rows("SELECT instr(decision_source, '已撤回') > 0 FROM conversations WHERE id = ?1", {conversation}),
              "1\n");
  }
}

// The price the reply quotes comes from a knowledge entry, and only that
// entry lets it go out unseen. The seller deletes or edits the entry while
// the model answers: the reply waits for a person as a draft, with the
// reason on the conversation and no outbox command. A change to another
// entry lets it go.
TEST_F(IntakeOverruleTest, KnowledgeDeletedOrEditedDuringTheModelCallHoldsTheReplyForAPerson) {
  const std::string price_entry =
      R"({"store_id":"s1","knowledge_type":"FREEFORM","title":"云雾绿茶价格","category":"价格",)"
      R"("question":"云雾绿茶多少钱","keywords":"多少钱,价格","approved":true,"applies_to_all_stores":false)";
  const struct Case {
    const char* name;
    std::string during;  // the seller's command and its arguments, {k} for the entry's id
    std::string arguments;
    bool held;
  } cases[] = {
      {"deleted", "delete_knowledge", R"({"knowledgeId":"{k}"})", true},
      {"edited", "upsert_knowledge", R"({"input":{"id":"{k}","answer":"云雾绿茶69元一盒",)" + price_entry.substr(1) + "}}",
       true},
      {"another entry added", "upsert_knowledge",
       R"({"input":{"store_id":"s1","knowledge_type":"FREEFORM","title":"发货","category":"物流","question":"几天发货",)"
       R"("answer":"48小时内发货","keywords":"发货","approved":true,"applies_to_all_stores":false}})",
       false},
  };
  {
    std::lock_guard lock(held_->mutex);
    held_->answer = "这款云雾绿茶59元一盒，欢迎您选购。";
  }
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conversation = "k" + std::to_string(++number);
    exec("DELETE FROM knowledge");
    ASSERT_NO_FATAL_FAILURE(seller("upsert_knowledge", R"({"input":{"answer":"云雾绿茶59元一盒",)" + price_entry.substr(1) + "}}"));
    const std::string listed = rows("SELECT id FROM knowledge WHERE title = '云雾绿茶价格'");
    ASSERT_FALSE(listed.empty());
    const std::string entry = listed.substr(0, listed.size() - 1);
    std::string arguments = c.arguments;
    if (const auto at = arguments.find("{k}"); at != std::string::npos) arguments.replace(at, 3, entry);
    held_->hold();
    std::optional<Result<IncomingMessageOutcome>> outcome;
    std::thread run([&] { outcome = platform_message(conversation, "云雾绿茶多少钱"); });
    const bool called = held_->wait_for_call(60s);
    if (called) seller(c.during, arguments);
    held_->release();
    run.join();
    ASSERT_TRUE(called) << "the model was never asked";
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");

    const std::string outbox = rows(
        "SELECT COUNT(*) FROM outbox_commands WHERE command_type = 'platform_reply' "
        "AND json_extract(payload_json, '$.conversation_id') = ?1",
        {conversation});
    const std::string reply =
        rows("SELECT status || '|' || text FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND'",
             {conversation});
    const std::string state = rows(
        "SELECT mode || '|' || status || '|' || decision_source FROM conversations WHERE id = ?1", {conversation});
    const std::string reminder = rows(
        "SELECT json_extract(detail_json, '$.reason') FROM audit_events "
        "WHERE action = 'customer.human_review_reminder_created' AND entity_id = ?1",
        {conversation});
    if (!c.held) {
      EXPECT_EQ(outbox, "1\n");
      EXPECT_EQ(reply, "QUEUED_PLATFORM|这款云雾绿茶59元一盒，欢迎您选购。\n");
      EXPECT_EQ(reminder, "");
      continue;
    }
    EXPECT_EQ(outbox, "0\n");
    EXPECT_EQ(reply, "DRAFT|这款云雾绿茶59元一盒，欢迎您选购。\n");
    EXPECT_EQ(state, "HUMAN|HUMAN_HANDLING|回复依据的知识在生成期间已被修改或删除，已转人工审核\n");
    EXPECT_EQ(reminder, "回复依据的知识在生成期间已被修改或删除，已转人工审核\n");
    EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.decision') FROM audit_events "
                   "WHERE action = 'message.incoming_processed' AND entity_id = ?1",
                   {conversation}),
              "HUMAN_QUEUE\n");
  }
}

// The seller saves the settings while the model answers: the reply is
// decided under what was saved, not under what the run read before the
// call. A risk word added for the buyer's words hands the platform message
// to a person as a draft with no outbox command; quiet hours switched on
// over now hold a test message's reply as a draft; a switch the decision
// does not read lets the reply go as before.
TEST_F(IntakeOverruleTest, SettingsSavedDuringTheModelCallDecideTheReply) {
  const auto hours_around_now = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const auto clock_text = [](int hour) {
      const int wrapped = (hour + 24) % 24;
      return std::string(wrapped < 10 ? "0" : "") + std::to_string(wrapped) + ":00";
    };
    return std::pair{clock_text(local.tm_hour - 1), clock_text(local.tm_hour + 2)};
  };
  const struct Case {
    const char* name;
    bool from_platform;
    std::string text;
    void (*change)(ai_model_center::SaveSettingsInput&, std::pair<std::string, std::string>);
    std::string reply;   // the reply's status
    std::string state;   // the conversation's mode and status
    std::string outbox;  // platform reply commands
    std::string answer = "可以的，您放心。";  // the model's
  } cases[] = {
      {"risk word added", true, "随便问问",
       [](ai_model_center::SaveSettingsInput& s, std::pair<std::string, std::string>) { s.risk_keywords = "退款,随便"; },
       "DRAFT", "HUMAN|HUMAN_HANDLING", "0"},
      {"quiet hours switched on", false, "在吗",
       [](ai_model_center::SaveSettingsInput& s, std::pair<std::string, std::string> hours) {
         s.quiet_hours_enabled = true;
         s.quiet_hours_start = hours.first;
         s.quiet_hours_end = hours.second;
       },
       "DRAFT", "DRAFT_WAIT|WAITING_REVIEW", "0"},
      {"another switch", true, "随便问问",
       [](ai_model_center::SaveSettingsInput& s, std::pair<std::string, std::string>) { s.redact_logs = !s.redact_logs; },
       "QUEUED_PLATFORM", "AUTO|WAITING_PLATFORM", "1"},
      // A price the seller's entries never gave: the holding reply goes out
      // and a person is called, decided again as first decided.
      {"another switch, a reply held back", true, "云雾绿茶多少钱",
       [](ai_model_center::SaveSettingsInput& s, std::pair<std::string, std::string>) { s.redact_logs = !s.redact_logs; },
       "QUEUED_PLATFORM", "HUMAN|HUMAN_HANDLING", "1", "这款云雾绿茶59元一盒，欢迎您选购。"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conversation = "s" + std::to_string(++number);
    {
      std::lock_guard lock(held_->mutex);
      held_->answer = c.answer;
    }
    ai_model_center::SaveSettingsInput settings = fake_model_settings(server_.base_url("/v1"), "sk-overrule");
    auto saved = ai_model_center::save_settings(state(), settings);
    ASSERT_TRUE(saved) << saved.error();
    exec("INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, created_at) "
         "VALUES ('" + conversation + "', 's1', '小王', 'AUTO', 'READY', 't', 't')");
    held_->hold();
    std::optional<Result<IncomingMessageOutcome>> outcome;
    std::thread run([&] { outcome = c.from_platform ? platform_message(conversation, c.text) : test_message(conversation, c.text); });
    const bool called = held_->wait_for_call(60s);
    if (called) {
      settings.api_key.reset();
      c.change(settings, hours_around_now());
      seller("save_settings", save_settings_arguments(settings));
    }
    held_->release();
    run.join();
    ASSERT_TRUE(called) << "the model was never asked";
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");

    EXPECT_EQ(rows("SELECT status FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND'", {conversation}),
              c.reply + "\n");
    EXPECT_EQ(rows("SELECT mode || '|' || status FROM conversations WHERE id = ?1", {conversation}), c.state + "\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM outbox_commands WHERE command_type = 'platform_reply' "
                   "AND json_extract(payload_json, '$.conversation_id') = ?1",
                   {conversation}),
              c.outbox + "\n");
  }
}

// A key or address saved while the model answers: the answer came with the
// old one, so it is no last call of the new settings; the next message's
// call is.
TEST_F(IntakeOverruleTest, AKeyOrAddressSavedDuringTheModelCallLeavesNoLastCallOfTheNewSettings) {
  testing::FakeOpenAiServer moved;
  moved.on("POST", "/chat/completions", FakeAnswer::chat("可以的，您放心。", 30, 8));
  const struct Case {
    const char* name;
    std::string address;
    std::string key;
  } cases[] = {
      {"another key", server_.base_url("/v1"), "sk-overrule-new"},
      {"another address", moved.base_url("/v1"), "sk-overrule"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = ai_model_center::save_settings(state(), fake_model_settings(server_.base_url("/v1"), "sk-overrule"));
    ASSERT_TRUE(saved) << saved.error();
    held_->hold();
    std::optional<Result<IncomingMessageOutcome>> outcome;
    std::thread run([&] { outcome = platform_message("m" + std::to_string(++number)); });
    const bool called = held_->wait_for_call(60s);
    if (called) saved = ai_model_center::save_settings(state(), fake_model_settings(c.address, c.key));
    held_->release();
    run.join();
    ASSERT_TRUE(called) << "the model was never asked";
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ai_model_call_records WHERE operation = 'customer_incoming'"),
              std::to_string(number) + "\n");
    auto status = ai_model_center::get_customer_ai_model_status(state());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->last_call_status, std::nullopt);

    auto next = platform_message("m" + std::to_string(++number) + "-next");
    ASSERT_TRUE(next) << next.error();
    status = ai_model_center::get_customer_ai_model_status(state());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->last_call_status, std::optional<std::string>("success"));
  }
}

}  // namespace
}  // namespace lumora::conversations
