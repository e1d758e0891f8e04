// The poll's kept pieces follow the intake: after every step of a random
// (seeded) run of buyer messages (new and existing conversations, keyed
// repeats, a stopped store; model answers, platform and test messages) and
// the seller's conversation commands (mode, read, reviewed), messages
// deleted or changed in place (mostly older ones than the snapshot carries)
// and stores added (which only a full answer can follow), the poll answers
// what a full build answers, and the front end's poll with the revision it
// holds gives "unchanged" or what changed: merged into what the front end
// holds, the full answer of the new state. The front end polls after a
// random number of steps, so a delta may span several. Beside the snapshots,
// a message pane per conversation holds all its messages, as one the seller
// paged back to the start: after every answer it holds what is stored, each
// message as stored, and a full answer has it read again what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai_model_center/settings_command.h"
#include "app/poll_answer.h"
#include "conversations/conversation_message.h"
#include "conversations/conversation_state_commands.h"
#include "conversations/fake_model_settings.h"
#include "conversations/incoming_message.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "fakes/fake_openai_server.h"
#include "sessions/poll_platform_sessions.h"
#include "support/opened_home.h"
#include "support/poll_delta_merge.h"
#include "common/json/writer.h"

namespace lumora::conversations {
namespace {

using testing::FakeAnswer;

// A running store with a rule that may send by itself, and a stopped one;
// activity from before, so the activity list is full and new rows push
// older ones off its end.
constexpr std::string_view kStores = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 95)
INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at)
SELECT 'store.started', 'store', 's1', '{}', '2026-01-01T00:00:00.000Z' FROM n;
PRAGMA foreign_keys = OFF;
INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, created_at,
                    updated_at)
VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'auto', 't', 't'),
       ('s2', 'jd', '停业铺', 'REAL', 'a2', 0, 'auto', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', 'taobao', '号', 'p1', 't', 't'),
       ('a2', 's2', 'jd', '号二', 'p2', 't', 't');
INSERT INTO rules (id, name, match_type, pattern, response, auto_send, created_at, updated_at)
VALUES ('r1', '发货', 'contains', '发货', '48 小时内发货，请放心。', 1, 't', 't');
)sql";

// Texts for the rule, the model, small talk, and a risk keyword.
constexpr std::string_view kTexts[] = {"什么时候发货", "这个适合送人吗", "你好", "我要投诉你们"};

class IntakeSnapshotTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kStores);
    server_.on("POST", "/chat/completions", FakeAnswer::chat("可以的，您放心。", 30, 8));
    ai_model_center::SaveSettingsInput settings = fake_model_settings(server_.base_url("/v1"), "sk-intake-snapshot");
    settings.risk_keywords = "投诉";
    auto saved = ai_model_center::save_settings(state(), settings);
    ASSERT_TRUE(saved) << saved.error();
  }

  std::string poll(bool cached) {
    auto connection = db::open_database(state().db_path());
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return {};
    auto answer = cached ? app::cached_poll_answer(answers().poll_cache(), state(), *connection) : app::full_poll_answer(state(), *connection);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? std::move(*answer) : std::string{};
  }

  std::string front_end_poll(std::string revision) {
    command::CommandContext context(state().paths(), &state(), nullptr, &answers());
    auto answer = sessions::poll_platform_sessions(context, std::move(revision));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? std::move(answer->text) : std::string{};
  }

  testing::FakeOpenAiServer server_;
};

// A conversation's stored messages, as the commands read them.
std::vector<ConversationMessage> stored_rows(db::DbConnection& connection, const std::string& conversation) {
  auto stored = db::query_rows(
      connection,
      "SELECT id, conversation_id, COALESCE(idempotency_key, id), direction, sender, text, status, source, "
      "confidence, created_at FROM messages WHERE conversation_id = ?1",
      {conversation}, map_message_row);
  EXPECT_TRUE(stored) << stored.error();
  return stored ? std::move(*stored) : std::vector<ConversationMessage>{};
}

// A message's JSON text as the pane holds it, parsed from an answer.
std::string as_held(const ConversationMessage& message) {
  auto parsed = json::parse(json::to_text(message));
  EXPECT_TRUE(parsed);
  return parsed ? json::to_text(*parsed) : std::string{};
}

// The same as the pane shows them: id to JSON text.
std::map<std::string, std::string> stored_messages(db::DbConnection& connection, const std::string& conversation) {
  std::map<std::string, std::string> out;
  for (const auto& message : stored_rows(connection, conversation)) out[message.id] = as_held(message);
  return out;
}

// The message pane's rule over what it holds of one conversation
// (frontend/src/features/customer-service/service-view/message-history.ts):
// the ids a delta names as removed go, those it names as changed take their
// new version (or leave for another conversation), the snapshot's messages
// of the conversation join or replace theirs, and a held one later than the
// oldest of those and not among them is gone. After a full answer it reads
// again, back to its oldest, what it holds before the snapshot's oldest.
struct HeldPane {
  struct Held {
    std::string created_at;
    std::string text;  // the message's JSON
  };
  std::map<std::string, Held> held;  // by id

  void merge(const json::Array& snapshot_messages, const json::Array* removed, const json::Array* updated,
             const std::string& conversation) {
    if (removed != nullptr) {
      for (const auto& id : *removed) held.erase(std::string(*id.string_if()));
    }
    if (updated != nullptr) {
      for (const auto& message : *updated) {
        auto at = held.find(std::string(*message.find("id")->string_if()));
        if (at == held.end()) continue;
        if (message.find("conversation_id")->string_if() != conversation) {
          held.erase(at);
        } else {
          at->second = {std::string(*message.find("created_at")->string_if()), json::to_text(message)};
        }
      }
    }
    std::set<std::string> carried;
    std::optional<std::string> oldest;
    for (const auto& message : snapshot_messages) {
      if (message.find("conversation_id")->string_if() != conversation) continue;
      const std::string id(*message.find("id")->string_if());
      const std::string at(*message.find("created_at")->string_if());
      carried.insert(id);
      held[id] = {at, json::to_text(message)};
      if (!oldest || at < *oldest) oldest = at;
    }
    if (!oldest) return;
    std::erase_if(held, [&](const auto& kept) { return kept.second.created_at > *oldest && !carried.contains(kept.first); });
  }

  // After a full answer: the snapshot's messages taken, and every held one
  // before the oldest of them read again back to the oldest held; with none
  // carried the pane starts afresh (empty).
  void read_again(db::DbConnection& connection, const json::Array& snapshot_messages, const std::string& conversation,
                  int& ranges_read) {
    merge(snapshot_messages, nullptr, nullptr, conversation);
    std::vector<std::string> carried;
    for (const auto& message : snapshot_messages) {
      if (message.find("conversation_id")->string_if() == conversation) {
        carried.emplace_back(*message.find("id")->string_if());
      }
    }
    if (carried.empty()) {
      held.clear();
      return;
    }
    std::optional<std::string> through;
    for (const auto& [id, kept] : held) {
      if (std::find(carried.begin(), carried.end(), id) == carried.end() && (!through || kept.created_at < *through)) {
        through = kept.created_at;
      }
    }
    if (!through) return;
    auto page = load_older_messages(connection, conversation, carried.front(), kOlderMessagesPage, *through);
    ASSERT_TRUE(page) << page.error();
    ++ranges_read;
    std::erase_if(held, [&](const auto& kept) {
      return std::find(carried.begin(), carried.end(), kept.first) == carried.end();
    });
    for (const auto& message : page->messages) held[message.id] = {message.created_at, as_held(message)};
  }

  std::map<std::string, std::string> shown() const {
    std::map<std::string, std::string> out;
    for (const auto& [id, kept] : held) out[id] = kept.text;
    return out;
  }
};

// A pane opened on the conversation and paged back to its first message.
HeldPane opened_pane(db::DbConnection& connection, const std::string& conversation) {
  HeldPane pane;
  for (const auto& message : stored_rows(connection, conversation)) {
    pane.held[message.id] = {message.created_at, as_held(message)};
  }
  return pane;
}

// The revision at the end of a front-end poll answer that carries
// `snapshots`; empty (and a failure) when the answer is something else.
std::string revision_after(const std::string& answer, const std::string& snapshots) {
  constexpr std::string_view kMember = R"(,"revision":")";
  const std::size_t body = snapshots.size() - 1;  // without the closing brace
  if (answer.compare(0, body, snapshots, 0, body) != 0 || answer.compare(body, kMember.size(), kMember) != 0 ||
      !answer.ends_with("\"}")) {
    ADD_FAILURE() << "not the snapshots with a revision: " << answer.substr(0, 120);
    return {};
  }
  return answer.substr(body + kMember.size(), answer.size() - 2 - body - kMember.size());
}

TEST_F(IntakeSnapshotTest, PollMatchesAFullBuildAfterEveryIntakeStep) {
  enum Kind {
    kNewConversation,
    kExistingConversation,
    kRepeatedKey,
    kStoppedStore,
    kSetMode,
    kMarkRead,
    kMarkReviewed,
    kDeleteMessage,
    kUpdateMessage,
    kAddStore,
    kKinds
  };
  constexpr std::string_view kKindNames[] = {"new conversation", "existing conversation", "repeated key",
                                             "stopped store", "set mode", "mark read", "mark reviewed",
                                             "delete a message", "change a message", "add a store"};
  // What a late receipt, a withdrawal, a failed or handed-over send write over a message.
  constexpr std::string_view kStatuses[] = {"SENT", "WITHDRAWN", "SEND_UNCONFIRMED", "CANCELLED", "SUPERSEDED"};
  constexpr ConversationMode kModes[] = {ConversationMode::kAuto, ConversationMode::kSemiAuto,
                                         ConversationMode::kDraftWait, ConversationMode::kHuman,
                                         ConversationMode::kPaused};
  const unsigned seed = 1217;
  std::mt19937 random(seed);
  auto pick = [&random](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };

  std::vector<std::string> conversations;
  std::vector<SimulateIncomingInput> keyed;  // every keyed message sent, to repeat
  std::set<std::string> platform_conversations;  // those a platform message went into
  std::string previous = poll(true);
  ASSERT_EQ(previous, poll(false));
  std::string revision = revision_after(front_end_poll(""), previous);
  json::Value held = *lumora::testing::poll_snapshots(previous);
  std::string held_text = previous;  // the full answer of the state the front end holds
  int processed = 0;
  int deltas = 0;
  int removals_sent = 0;
  int updates_sent = 0;
  int ranges_read = 0;
  int activity_by_item = 0;
  // A pane per listed conversation, opened with every stored message (paged
  // back to the start); a conversation newly listed gets one so opened.
  std::map<std::string, HeldPane> panes;
  for (const auto& conversation : held.find("app")->find("conversations")->as_array()) {
    const std::string id(*conversation.find("id")->string_if());
    panes[id] = opened_pane(connection_, id);
  }

  for (int step = 0; step < 90; ++step) {
    Kind kind = step == 0 ? kNewConversation : static_cast<Kind>(pick(kKinds));
    if (kind == kRepeatedKey && keyed.empty()) kind = kNewConversation;
    if (kind >= kSetMode && conversations.empty()) kind = kNewConversation;
    bool from_platform = pick(2) == 0;
    // A test message is refused in a conversation a platform buyer wrote
    // in: there the step is the buyer's own message.
    std::optional<std::string> existing;
    if (kind == kExistingConversation) {
      existing = conversations[pick(conversations.size())];
      from_platform = from_platform || platform_conversations.contains(*existing);
    }
    SCOPED_TRACE(fmt::format("seed {}, step {}: {}{}", seed, step, kKindNames[kind],
                             from_platform ? " from the platform" : ""));

    bool changed = false;  // a message was stored: the snapshots must show it
    if (kind == kAddStore) {
      auto added = db::execute_sql(connection_,
                                   "INSERT INTO stores (id, platform, name, integration_kind, running, reply_mode, "
                                   "created_at, updated_at) VALUES (?1, 'jd', '新铺', 'REAL', 0, 'auto', 't', 't')",
                                   {fmt::format("store-{}", step)});
      ASSERT_TRUE(added) << db::db_error_text(added.error());
    } else if (kind == kDeleteMessage || kind == kUpdateMessage) {
      // Mostly one below the conversation's two newest, which the snapshot
      // does not carry: a reply row taken back after later messages came,
      // a purge.
      const std::string& conversation = conversations[pick(conversations.size())];
      auto ids = db::query_rows(connection_,
                                "SELECT id FROM messages WHERE conversation_id = ?1 ORDER BY created_at, rowid",
                                {conversation}, db::text_column0);
      ASSERT_TRUE(ids) << ids.error();
      if (!ids->empty()) {
        const std::size_t older = ids->size() > 2 ? ids->size() - 2 : 0;
        const std::size_t at = older > 0 && pick(4) != 0 ? pick(older) : pick(ids->size());
        auto written =
            kind == kDeleteMessage
                ? db::execute_sql(connection_, "DELETE FROM messages WHERE id = ?1", {(*ids)[at]})
                : db::execute_sql(connection_, "UPDATE messages SET status = ?2, text = text || '。' WHERE id = ?1",
                                  {(*ids)[at], std::string(kStatuses[pick(std::size(kStatuses))])});
        ASSERT_TRUE(written) << db::db_error_text(written.error());
      }
    } else if (kind >= kSetMode) {
      command::CommandContext context(state().paths(), &state(), nullptr, &answers());
      const std::string& conversation = conversations[pick(conversations.size())];
      if (kind == kSetMode) {
        const ConversationMode mode = kModes[pick(std::size(kModes))];
        SCOPED_TRACE(json::enum_text(mode));
        auto done = set_conversation_mode(context, conversation, mode);
        ASSERT_TRUE(done) << done.error();
      } else if (kind == kMarkRead) {
        auto done = mark_conversation_read(context, conversation);
        ASSERT_TRUE(done) << done.error();
      } else {
        auto done = mark_conversation_reviewed(context, conversation);
        ASSERT_TRUE(done || done.error() == kNothingToReviewText) << done.error();
      }
    } else {
      SimulateIncomingInput input;
      if (kind == kRepeatedKey) {
        input = keyed[pick(keyed.size())];
      } else {
        input.store_id = kind == kStoppedStore ? "s2" : "s1";
        input.customer_name = fmt::format("买家{}", step);
        input.text = std::string(kTexts[pick(std::size(kTexts))]);
        input.conversation_id = existing;
        if (pick(4) != 0) input.idempotency_key = fmt::format("snapshot-{}", step);
        if (from_platform) input.account_id = input.store_id == "s1" ? "a1" : "a2";
      }
      // A repeat of a key whose message was deleted since is a new message.
      bool key_stored = false;
      if (kind == kRepeatedKey) {
        auto found = db::query_rows(connection_, "SELECT id FROM messages WHERE idempotency_key = ?1",
                                    {*input.idempotency_key}, db::text_column0);
        ASSERT_TRUE(found) << found.error();
        key_stored = !found->empty();
      }
      auto outcome = process_incoming_message(state(), input, from_platform);
      ASSERT_TRUE(outcome) << outcome.error();
      const IncomingMessageResult expected = kind == kStoppedStore ? IncomingMessageResult::kStoreStopped
                                             : key_stored          ? IncomingMessageResult::kDuplicate
                                                                   : IncomingMessageResult::kProcessed;
      ASSERT_EQ(outcome->result, expected);
      if (kind == kNewConversation) conversations.push_back(outcome->conversation_id);
      if (from_platform && outcome->result == IncomingMessageResult::kProcessed) {
        platform_conversations.insert(outcome->conversation_id);
      }
      if (kind != kRepeatedKey && kind != kStoppedStore && input.idempotency_key) keyed.push_back(input);
      changed = outcome->result == IncomingMessageResult::kProcessed;
      if (changed) ++processed;
    }

    const std::string cached = poll(true);
    ASSERT_EQ(cached, poll(false));
    if (changed) {
      EXPECT_NE(cached, previous) << "the message shows";
    }
    EXPECT_EQ(poll(true), cached) << "a second poll answers the same";

    previous = cached;
    if (pick(3) == 0 && step != 89) continue;  // the front end polls later
    const std::string answer = front_end_poll(revision);
    const std::string before = revision;
    auto applied = lumora::testing::apply_poll_answer(answer, held, revision);
    ASSERT_TRUE(applied) << applied.error() << ": " << answer.substr(0, 200);
    if (*applied == lumora::testing::PollAnswerKind::kUnchanged) {
      EXPECT_EQ(cached, held_text) << "unchanged only when nothing changed";
    } else {
      EXPECT_NE(revision, before);
      if (*applied == lumora::testing::PollAnswerKind::kDelta) ++deltas;
    }
    EXPECT_EQ(json::to_text(held), json::to_text(*lumora::testing::poll_snapshots(cached)))
        << "what the front end holds is the full answer";
    if (*applied != lumora::testing::PollAnswerKind::kUnchanged) {
      const bool whole = *applied == lumora::testing::PollAnswerKind::kFull;
      std::optional<json::Value> delta;
      if (!whole) {
        auto parsed = json::parse(answer);
        ASSERT_TRUE(parsed);
        delta = std::move(*parsed);
        if (delta->find("lists")->find("audit") != nullptr) ++activity_by_item;
        removals_sent += static_cast<int>(delta->find("removed_messages")->as_array().size());
        updates_sent += static_cast<int>(delta->find("updated_messages")->as_array().size());
      }
      const json::Array& shown = held.find("app")->find("messages")->as_array();
      std::map<std::string, HeldPane> listed;
      for (const auto& conversation : held.find("app")->find("conversations")->as_array()) {
        const std::string id(*conversation.find("id")->string_if());
        HeldPane& pane = listed[id];
        auto open = panes.find(id);
        if (open == panes.end()) {  // newly listed: opened and paged back to the start
          pane = opened_pane(connection_, id);
          continue;
        }
        pane = std::move(open->second);
        if (whole) {
          ASSERT_NO_FATAL_FAILURE(pane.read_again(connection_, shown, id, ranges_read));
        } else {
          pane.merge(shown, &delta->find("removed_messages")->as_array(), &delta->find("updated_messages")->as_array(),
                     id);
        }
      }
      panes = std::move(listed);
    }
    for (const auto& [conversation, pane] : panes) {
      EXPECT_EQ(pane.shown(), stored_messages(connection_, conversation))
          << "the pane of " << conversation << " holds what is stored";
    }
    held_text = cached;
  }
  EXPECT_GT(processed, 10);
  EXPECT_GT(deltas, 10) << "the front end was answered with what changed";
  EXPECT_GT(removals_sent, 3) << "deltas named deleted messages";
  EXPECT_GT(updates_sent, 2) << "deltas carried messages changed in place";
  EXPECT_GT(ranges_read, 1) << "panes read again what they held after a full answer";
  EXPECT_GT(activity_by_item, 10) << "the activity list came by item";
  EXPECT_GT(held.find("app")->find("audit")->as_array().size(), 99u) << "its end was passed";
  EXPECT_GT(server_.request_count(), 0u) << "some replies came from the model";
}

}  // namespace
}  // namespace lumora::conversations
