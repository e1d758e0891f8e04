// The two stores of the removal tests: store "101" stays, store "102"
// (accounts acct-a, acct-b, acct-c) goes. Rows named "gone-…" belong to
// store 102 by some path, rows named "kept-…" to store 101 or to no store;
// a few rows of store 101 name rows of store 102 and keep their row without
// that reference, and knowledge of store 102 written for store 101 as well
// moves there.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "support/db_probe.h"

namespace lumora::stores {

// Seeds a database with the rows of two stores and, once store 102 has been removed, tells where
// the result differs from what is expected. The order of use is to run the SQL on a database that
// already has the tables, run the removal, then call `removal_faults`. That function walks the id
// lists of `rows_by_table` for presence and absence, then compares a few rows by content with one
// joined query. The SQL and the lists share nothing but the id strings, so a row added or renamed
// in one needs the same change in the other. In the SQL, rows come after the rows they refer to,
// which matters wherever foreign keys are enforced.
inline constexpr std::string_view kTwoStoresSql = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
  ('101', 'taobao', '留下的店', 't', 't'), ('102', 'taobao', '删除的店', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) VALUES
  ('keep-acct', '101', '淘宝', 'k', 'keep-profile', 't', 't'),
  ('acct-a', '102', '淘宝', 'a', 'profile-a', 't', 't'),
  ('acct-b', '102', '淘宝', 'b', 'profile-b', 't', 't'),
  ('acct-c', '102', '淘宝', 'c', 'profile-c', 't', 't');
INSERT INTO workflow_tasks (id, task_type, store_id, created_at, updated_at) VALUES
  ('gone-wf', 'x', '102', 't', 't'), ('kept-wf', 'x', '101', 't', 't');
INSERT INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, created_at, updated_at) VALUES
  ('gone-task-store', 'l', 'd', '102', NULL, 'x', 's', 't', 't'),
  ('gone-task-account', 'l', 'd', NULL, 'acct-c', 'x', 's', 't', 't'),
  ('kept-task', 'l', 'd', '101', 'keep-acct', 'x', 's', 't', 't');
INSERT INTO task_events (id, task_id, event_type, created_at) VALUES
  ('gone-event', 'gone-task-store', 'x', 't'), ('kept-event', 'kept-task', 'x', 't');
INSERT INTO outbox_commands (id, task_id, command_type, created_at, updated_at) VALUES
  ('gone-outbox', 'gone-task-account', 'x', 't', 't'), ('kept-outbox', 'kept-task', 'x', 't', 't');
INSERT INTO customer_feedback (id, task_id, original_question, feedback_type, created_at) VALUES
  ('kept-feedback', 'gone-task-store', 'q', 'x', 't');
INSERT INTO inbox_messages (id, platform, external_message_id, account_id, payload_hash, created_at) VALUES
  ('gone-inbox', 'p', 'e1', 'acct-b', 'h', 't'), ('kept-inbox', 'p', 'e2', 'keep-acct', 'h', 't');
INSERT INTO knowledge (id, store_id, title, answer, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
  ('gone-knowledge', '102', 't', 'a', 0, '[]', 't', 't'),
  ('kept-knowledge', '101', 't', 'a', 0, '[]', 't', 't'),
  ('kept-knowledge-all', '', 't', 'a', 1, '[]', 't', 't'),
  ('kept-knowledge-list', '', 't', 'a', 0, '["101","102"]', 't', 't'),
  ('gone-knowledge-listed', '102', 't', 'a', 0, '["102","103"]', 't', 't'),
  ('gone-knowledge-unreadable-list', '102', 't', 'a', 0, '["101"', 't', 't'),
  ('kept-knowledge-shared', '102', 't', 'a', 0, '["102","101"]', 't', 't'),
  ('kept-knowledge-all-from-gone', '102', 't', 'a', 1, '["102"]', 't', 't');
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) VALUES
  ('gone-product', '102', 'p1', 'x', 't', 't'), ('kept-product', '101', 'p1', 'x', 't', 't');
INSERT INTO inventory (id, product_id, updated_at) VALUES
  ('gone-inventory', 'gone-product', 't'), ('kept-inventory', 'kept-product', 't');
INSERT INTO product_creative_tasks (id, store_id, product_id, status, created_at, updated_at) VALUES
  ('gone-ct-store', '102', '', 's', 't', 't'), ('gone-ct-product', '', 'gone-product', 's', 't', 't'),
  ('kept-ct', '101', 'kept-product', 's', 't', 't');
INSERT INTO product_creative_feedback (id, task_id, product_id, created_at) VALUES
  ('gone-cf-task', 'gone-ct-store', '', 't'), ('gone-cf-product', 'elsewhere', 'gone-product', 't'),
  ('kept-cf', 'kept-ct', 'kept-product', 't');
INSERT INTO product_image_verifications (id, task_id, asset_ref, status, created_at) VALUES
  ('gone-iv', 'gone-ct-product', 'a', 's', 't'), ('kept-iv', 'kept-ct', 'a', 's', 't');
INSERT INTO product_creative_decisions (id, task_id, stage, reason, created_at) VALUES
  ('gone-cd', 'gone-ct-store', 's', 'r', 't'), ('kept-cd', 'kept-ct', 's', 'r', 't');
INSERT INTO product_tasks (id, product_id, task_type, status, created_at, updated_at) VALUES
  ('gone-pt', 'gone-product', 'x', 's', 't', 't'), ('kept-pt', 'kept-product', 'x', 's', 't', 't');
INSERT INTO product_agent_feedback (id, product_task_id, product_id, agent_name, field_path, original_json,
                                    corrected_json, created_at) VALUES
  ('gone-af-product', 'elsewhere', 'gone-product', 'a', 'f', '{}', '{}', 't'),
  ('gone-af-task', 'gone-pt', '', 'a', 'f', '{}', '{}', 't'),
  ('kept-af', 'kept-pt', 'kept-product', 'a', 'f', '{}', '{}', 't');
INSERT INTO product_agent_runs (id, request_id, product_task_id, current_agent, status, created_at, updated_at) VALUES
  ('gone-ar', 'r', 'gone-pt', 'a', 's', 't', 't'), ('kept-ar', 'r', 'kept-pt', 'a', 's', 't', 't');
INSERT INTO product_strategy_feedback (id, product_task_id, product_id, feedback_type, before_json, after_json,
                                       created_at) VALUES
  ('gone-sf-product', 'elsewhere', 'gone-product', 'x', '{}', '{}', 't'),
  ('gone-sf-task', 'gone-pt', '', 'x', '{}', '{}', 't'),
  ('kept-sf', 'kept-pt', 'kept-product', 'x', '{}', '{}', 't');
INSERT INTO product_knowledge (id, product_id, name, created_at, updated_at) VALUES
  ('gone-pk', 'gone-product', 'n', 't', 't'), ('kept-pk', 'kept-product', 'n', 't', 't');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content) VALUES
  ('gone-pki', 'gone-pk', 'x', 'c'), ('kept-pki', 'kept-pk', 'x', 'c');
INSERT INTO product_knowledge_feedback (id, knowledge_id, feedback_type, created_at) VALUES
  ('gone-pkf', 'gone-pk', 'x', 't'), ('kept-pkf', 'kept-pk', 'x', 't');
INSERT INTO account_profiles (id, platform, store_id, account_id, created_at, updated_at) VALUES
  ('gone-ap', 'p', '102', 'acct-a', 't', 't'), ('kept-ap', 'p', '101', 'keep-acct', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) VALUES
  ('gone-conv', '102', 'c', 't', 't'), ('kept-conv', '101', 'c', 't', 't');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at) VALUES
  ('gone-msg', 'gone-conv', 'in', 's', 'x', 's', 's', 't'), ('kept-msg', 'kept-conv', 'in', 's', 'x', 's', 's', 't');
-- Both conversations once held a platform buyer's message (the intake's
-- triggers mark them so).
INSERT INTO platform_buyer_conversations (conversation_id) VALUES ('gone-conv'), ('kept-conv');
INSERT INTO execution_receipts (id, task_id, executor, status, created_at) VALUES
  ('gone-receipt', 'gone-task-account', 'e', 's', 't'), ('kept-receipt', 'kept-task', 'e', 's', 't');
INSERT INTO task_runtime_logs (id, task_id, event_type, created_at) VALUES
  ('gone-runtime-log', 'gone-task-store', 'x', 't'), ('kept-runtime-log', 'kept-task', 'x', 't');
INSERT INTO outbox_execution_logs (id, command_id, task_id, owner, status, created_at) VALUES
  ('gone-outbox-log', 'gone-outbox', 'gone-task-account', 'o', 's', 't'),
  ('kept-outbox-log', 'kept-outbox', 'kept-task', 'o', 's', 't');
INSERT INTO reply_plans (id, task_id, customer_intent, risk_level, created_at) VALUES
  ('gone-plan', 'gone-task-store', 'i', 'LOW', 't'), ('kept-plan', 'kept-task', 'i', 'LOW', 't');
INSERT INTO customer_reply_quality (id, plan_id, task_id, outcome, created_at) VALUES
  ('gone-quality', 'gone-plan', 'gone-task-store', 'o', 't'), ('kept-quality', 'kept-plan', 'kept-task', 'o', 't');
INSERT INTO listing_drafts (id, store_id, product_id, source_product_name, created_at, updated_at) VALUES
  ('gone-draft', '102', 'gone-product', 'n', 't', 't'), ('kept-draft', '101', 'kept-product', 'n', 't', 't');
INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url, created_at,
                                        updated_at) VALUES
  ('gone-channel', 'acct-a', '102', 'p', 'd', 'u', 't', 't'),
  ('kept-channel', 'keep-acct', '101', 'p', 'd', 'u', 't', 't');
INSERT INTO store_customer_profiles (store_id, service_name, created_at, updated_at) VALUES
  ('102', 's', 't', 't'), ('101', 's', 't', 't');
-- Rows of store 101 that name rows of store 102: they stay, without the
-- reference.
INSERT INTO workflow_tasks (id, task_type, store_id, conversation_id, account_id, created_at, updated_at) VALUES
  ('kept-wf-naming-gone', 'x', '101', 'gone-conv', 'acct-a', 't', 't');
INSERT INTO listing_drafts (id, store_id, product_id, source_product_name, created_at, updated_at) VALUES
  ('kept-draft-naming-gone', '101', 'gone-product', 'n', 't', 't');
)sql";

// The fixture's rows of every table, by whether store 102's removal takes
// them (the seeds' own rows are no concern here).
struct TableRows {
  // Pasted unquoted into a SELECT of `id`, so it must be a plain table name whose table has an
  // `id` column. `store_customer_profiles` is seeded by `store_id` without an id, so it has no
  // entry here and is checked by the joined query of `removal_faults`. The view points into a
  // string literal, which outlives it.
  std::string_view table;
  // Ids that must be absent after the removal. Before the removal has run, each of them still
  // counts as a fault.
  std::vector<std::string> gone;
  // Ids that must be present exactly once after the removal. They also keep an empty or unseeded
  // database from passing, since the `gone` lists alone would be satisfied there.
  std::vector<std::string> kept;
};

// The list is built on the first call and lives until the program ends, so callers may hold the
// reference. Table order has no effect on the verdict, only on the order of the fault lines. In an
// entry, keep one pair of braces around each id list: with two pairs around exactly two literals,
// they would be taken as the iterator pair of a single string.
inline const std::vector<TableRows>& rows_by_table() {
  // Several gone rows can be reached by one path only, so a removal that misses that path leaves
  // them behind. `gone-task-account` has a null store and hangs on `acct-c` alone, and
  // `gone-inbox` hangs on `acct-b`, so handling just the first account is not enough.
  // `gone-ct-product` has an empty store and is found through `gone-product`, and `gone-iv` one
  // step further through that creative task. `gone-cf-product` names a task that does not exist,
  // while `gone-cf-task` has an empty product. Both products carry the platform id `p1`, so
  // matching on that id would take `kept-product` too.
  static const std::vector<TableRows> kRows = {
      {"stores", {"102"}, {"101"}},
      {"platform_accounts", {"acct-a", "acct-b", "acct-c"}, {"keep-acct"}},
      {"workflow_tasks", {"gone-wf"}, {"kept-wf", "kept-wf-naming-gone"}},
      {"tasks", {"gone-task-account", "gone-task-store"}, {"kept-task"}},
      {"task_events", {"gone-event"}, {"kept-event"}},
      {"outbox_commands", {"gone-outbox"}, {"kept-outbox"}},
      {"inbox_messages", {"gone-inbox"}, {"kept-inbox"}},
      // Homed in store 102 but written for store 101 too, or for every store:
      // kept, and moved to store 101. Store 103 is gone already.
      {"knowledge",
       {"gone-knowledge", "gone-knowledge-listed", "gone-knowledge-unreadable-list"},
       {"kept-knowledge", "kept-knowledge-all", "kept-knowledge-list", "kept-knowledge-shared",
        "kept-knowledge-all-from-gone"}},
      {"products", {"gone-product"}, {"kept-product"}},
      {"inventory", {"gone-inventory"}, {"kept-inventory"}},
      {"product_creative_feedback", {"gone-cf-product", "gone-cf-task"}, {"kept-cf"}},
      {"product_image_verifications", {"gone-iv"}, {"kept-iv"}},
      {"product_creative_decisions", {"gone-cd"}, {"kept-cd"}},
      {"product_creative_tasks", {"gone-ct-product", "gone-ct-store"}, {"kept-ct"}},
      {"product_agent_feedback", {"gone-af-product", "gone-af-task"}, {"kept-af"}},
      {"product_agent_runs", {"gone-ar"}, {"kept-ar"}},
      {"product_strategy_feedback", {"gone-sf-product", "gone-sf-task"}, {"kept-sf"}},
      {"product_tasks", {"gone-pt"}, {"kept-pt"}},
      {"product_knowledge_feedback", {"gone-pkf"}, {"kept-pkf"}},
      {"product_knowledge_items", {"gone-pki"}, {"kept-pki"}},
      {"product_knowledge", {"gone-pk"}, {"kept-pk"}},
      {"account_profiles", {"gone-ap"}, {"kept-ap"}},
      {"conversations", {"gone-conv"}, {"kept-conv"}},
      {"messages", {"gone-msg"}, {"kept-msg"}},
      {"execution_receipts", {"gone-receipt"}, {"kept-receipt"}},
      {"task_runtime_logs", {"gone-runtime-log"}, {"kept-runtime-log"}},
      {"outbox_execution_logs", {"gone-outbox-log"}, {"kept-outbox-log"}},
      {"reply_plans", {"gone-plan"}, {"kept-plan"}},
      {"customer_reply_quality", {"gone-quality"}, {"kept-quality"}},
      {"listing_drafts", {"gone-draft"}, {"kept-draft", "kept-draft-naming-gone"}},
      {"platform_approval_channels", {"gone-channel"}, {"kept-channel"}},
  };
  return kRows;
}

// Where the store's rows are not as `rows_by_table` has them after the
// removal, one line per fault; empty when every gone row is gone, every kept
// row stays, and the rows that named store 102 lost only that reference.
inline std::string removal_faults(db::DbConnection& connection) {
  // Faults are collected rather than stopping at the first, so one run shows each table that went
  // wrong.
  std::string faults;
  for (const TableRows& table : rows_by_table()) {
    // Reads the ids of the whole table once and checks both lists against that one snapshot. Rows
    // the database already had are read as well but match no listed id, so they raise no fault.
    // The table name is turned into a `std::string` first because a string and a view do not join
    // with `+` here.
    const auto ids = testing::column0(connection, "SELECT id FROM " + std::string(table.table));
    // Counts instead of merely finding, so that the kept check below can insist on exactly one. It
    // holds `ids` by reference and must not outlive this pass of the loop.
    const auto count = [&ids](const std::string& id) { return std::count(ids.begin(), ids.end(), id); };
    for (const std::string& id : table.gone) {
      if (count(id) != 0) faults += std::string(table.table) + " keeps " + id + "\n";
    }
    for (const std::string& id : table.kept) {
      // A count of zero means the removal took too much. A count above one is reported with the
      // same word, "lost", although the row would then be there more than once.
      if (count(id) != 1) faults += std::string(table.table) + " lost " + id + "\n";
    }
  }
  // Checks content where the presence of an id is not enough: references that must be cleared, and
  // knowledge that must change its home store. SQLite's `quote` turns a null into the text NULL;
  // without it, one null in a `||` chain would make the whole value null and hide a reference left
  // in the other column. A row that is missing altogether drops its line from the dump, except for
  // `profiles`, where the aggregate still gives one row.
  const std::string references = testing::dump_joined_rows(
      connection,
      "SELECT 'feedback', task_id FROM customer_feedback WHERE id = 'kept-feedback' "
      "UNION ALL SELECT 'approval', quote(conversation_id) || quote(account_id) FROM workflow_tasks "
      "WHERE id = 'kept-wf-naming-gone' "
      "UNION ALL SELECT 'draft', quote(product_id) FROM listing_drafts WHERE id = 'kept-draft-naming-gone' "
      "UNION ALL SELECT 'profiles', group_concat(store_id) FROM store_customer_profiles "
      "UNION ALL SELECT id, store_id || ' ' || store_ids_json FROM knowledge WHERE id = 'kept-knowledge-shared' "
      "UNION ALL SELECT id, store_id || ' ' || store_ids_json FROM knowledge WHERE id = 'kept-knowledge-all-from-gone'");
  // The text must match exactly, including the order of the query's parts, the `|` between columns
  // and the newline after each row. `approval|NULLNULL` means both references are cleared; with
  // only the conversation cleared it would read `approval|NULL'acct-a'`. `kept-knowledge-shared`
  // starts in store 102 with the list `["102","101"]` and must end in store 101 with `["101"]`.
  // `kept-knowledge-all-from-gone` starts with `["102"]`, so its list ends empty, and it moves to
  // store 101 because it applies to all stores.
  if (references != "feedback|NULL\napproval|NULLNULL\ndraft|NULL\nprofiles|101\n"
                    "kept-knowledge-shared|101 [\"101\"]\nkept-knowledge-all-from-gone|101 []\n") {
    // Adds the whole dump, not just the differing row, so correct lines appear beside the wrong
    // one. To find the fault, compare them with the expected text above: a draft that kept its
    // product, for example, shows as `draft|'gone-product'`.
    faults += references;
  }
  return faults;
}

}  // namespace lumora::stores
