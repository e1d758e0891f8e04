// A database with one store, one platform account and one of its
// conversations, for the reply queue and dispatch tests, at a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "support/schema_database.h"

namespace lumora::sessions::testing {

// The moment at which the fixed clock starts. Message and failure times in the tests are chosen
// relative to it.
inline constexpr std::string_view kQueueNow = "2026-03-01T10:00:00.000Z";

class ReplyQueueDatabase : public ::testing::Test {
 protected:
  // The second conversation shares store and account with the first, so a query that forgets the
  // conversation filter shows up. The text 't0' is no real time, which makes a rewritten timestamp
  // easy to spot.
  ReplyQueueDatabase() {
    db_.exec(R"sql(
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
VALUES ('s1', '美团', '药房', 1, 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', '美团', 'label-a1', 'profile-a1', 't0', 't0');
INSERT INTO conversations (id, store_id, customer_name, mode, status, last_activity, unread_count,
                           platform_account_id, external_conversation_id, created_at)
VALUES ('c1', 's1', '买家', 'AUTO', 'WAITING', 't0', 2, 'a1', 'ext-1', 't0'),
       ('c2', 's1', '别的买家', 'AUTO', 'WAITING', 't0', 1, 'a1', 'ext-2', 't0');
)sql");
  }

  db::DbConnection& connection() { return db_.connection(); }
  ::lumora::testing::SchemaDatabase& db() { return db_; }

  // Adds an outgoing AI reply; the defaults put it into the send queue of c1.
  void queue(std::string_view id, std::string_view text, std::string_view created_at,
             std::string_view conversation = "c1", std::string_view status = "QUEUED_PLATFORM") {
    const db::SqlValue params[] = {id, conversation, text, status, created_at};
    db_.exec(
        "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) "
        "VALUES (?1, ?2, 'OUTBOUND', 'AI', ?3, ?4, 'AI', ?5)",
        params);
  }

  std::string text_of(std::string_view sql) {
    auto value = db::query_single_row(connection(), sql, std::initializer_list<db::SqlValue>{}, db::text_column0);
    EXPECT_TRUE(value) << sql;
    return value ? *value : std::string("<none>");
  }

  // The id is pasted into the SQL text, so it must not contain a quote.
  std::string status_of(std::string_view message_id) {
    return text_of("SELECT status FROM messages WHERE id = '" + std::string(message_id) + "'");
  }

  // The stored events of one entity, each as "action detail", in order.
  std::string events_of(std::string_view entity_id) {
    // Over no rows group_concat gives NULL, which COALESCE turns into empty text; "" therefore
    // means no events.
    return text_of(
        "SELECT COALESCE(group_concat(action || ' ' || detail_json, char(10)), '') FROM "
        "(SELECT action, detail_json FROM audit_events WHERE entity_id = '" +
        std::string(entity_id) + "' ORDER BY id)");
  }

  // Backdates a failure without running a dispatch. The back-off looks at action, message id and
  // time, so the detail can stay empty.
  void failed_dispatch_at(std::string_view message_id, std::string_view created_at) {
    const db::SqlValue params[] = {message_id, created_at};
    db_.exec(
        "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
        "VALUES ('platform.reply_dispatch_failed', 'message', ?1, '{}', ?2)",
        params);
  }

  // Declared before the override that refers to it, since members are built in this order and
  // destroyed in reverse. The text must parse, because the result is dereferenced unchecked.
  FixedClock clock_{*parse_rfc3339(kQueueNow)};

 private:
  ScopedClockOverride clock_override_{clock_};
  ::lumora::testing::SchemaDatabase db_;
};

}  // namespace lumora::sessions::testing
