#include "cloud_client/knowledge_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud_client/cloud_pass.h"
#include "cloud_client/shared_image_service.h"
#include "cloud_client/shared_service_refresh.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/clock.h"
#include "common/system_error.h"
#include "common/time_text.h"
#include "db/meta_values.h"
#include "db/row_list.h"
#include "db/transaction_writes.h"

namespace lumora::cloud_client {
namespace {

namespace fs = std::filesystem;

// A name as an SQL identifier: between double quotes, a quote doubled.
// Only names the database itself listed for the table ever get here.
std::string sql_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The table's columns in table order, as the database describes it.
Result<std::vector<std::string>> table_columns(db::DbConnection& connection, std::string_view table) {
  return db::query_rows(connection, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table},
                        db::text_column0);
}

// The columns of integer affinity (a declared type containing "INT").
Result<std::set<std::string, std::less<>>> integer_columns(db::DbConnection& connection, std::string_view table) {
  auto names = LUMORA_TRY(db::query_rows(
      connection, "SELECT name FROM pragma_table_info(?1) WHERE upper(type) LIKE '%INT%'", {table},
      db::text_column0));
  return std::set<std::string, std::less<>>(names.begin(), names.end());
}

// "0", "-12": what an integer column may take from a text.
bool is_integer_text(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One pulled row, checked: its columns (member names, in byte order) and
// their texts.
struct CheckedRow {
  std::vector<std::string> columns;
  std::vector<db::SqlValue> values;
};

Result<std::vector<CheckedRow>> check_table_rows(db::DbConnection& connection, std::string_view table,
                                                 const json::Value& payload) {
  const json::Value* rows = payload.find(table);
  if (rows == nullptr || !rows->is_array()) return fail(fmt::format(fmt::runtime(kSyncTableMissing), table));
  const std::vector<std::string> listed = LUMORA_TRY(table_columns(connection, table));
  const std::set<std::string, std::less<>> columns(listed.begin(), listed.end());
  const auto integers = LUMORA_TRY(integer_columns(connection, table));
  std::vector<CheckedRow> checked;
  checked.reserve(rows->size());
  for (const json::Value& row : rows->as_array()) {
    if (!row.is_object()) return fail(std::string(kSyncRowNotObject));
    CheckedRow& out = checked.emplace_back();
    for (const auto& [name, value] : row.as_object()) {
      if (!columns.contains(name)) return fail(fmt::format(fmt::runtime(kSyncUnknownColumn), table));
      const auto text = value.string_if();
      if (!text) return fail(fmt::format(fmt::runtime(kSyncValueNotText), fmt::format("{}.{}", table, name)));
      // A text an integer column would keep as text, which no reader of
      // these tables expects.
      if (integers.contains(name) && !is_integer_text(*text)) {
        return fail(fmt::format(fmt::runtime(kSyncValueNotInteger), fmt::format("{}.{}", table, name)));
      }
      out.columns.push_back(name);
      out.values.emplace_back(*text);
    }
  }
  return checked;
}

std::string insert_sql(std::string_view table, const std::vector<std::string>& columns) {
  std::string names;
  std::string places;
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (index > 0) {
      names += ", ";
      places += ", ";
    }
    names += sql_identifier(columns[index]);
    places += fmt::format("?{}", index + 1);
  }
  if (columns.empty()) return fmt::format("INSERT INTO {} DEFAULT VALUES", sql_identifier(table));
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", sql_identifier(table), names, places);
}

// Sets the columns a row names, by key; the columns it does not name keep
// their values.
std::string update_sql(std::string_view table, const std::vector<std::string>& columns, std::string_view key) {
  std::string sets;
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (index > 0) sets += ", ";
    sets += fmt::format("{} = ?{}", sql_identifier(columns[index]), index + 1);
  }
  return fmt::format("UPDATE {} SET {} WHERE {} = ?{}", sql_identifier(table), sets, sql_identifier(key),
                     columns.size() + 1);
}

// The table's primary-key column (each of the four has exactly one).
Result<std::string> key_column(db::DbConnection& connection, std::string_view table) {
  auto names = LUMORA_TRY(db::query_rows(connection, "SELECT name FROM pragma_table_info(?1) WHERE pk = 1", {table},
                                         db::text_column0));
  if (names.size() != 1) return fail(fmt::format("同步表 {} 没有唯一的主键列", table));
  return names.front();
}

// The text of a checked row's column; none when the row does not name it.
std::optional<std::string> row_text(const CheckedRow& row, std::string_view column) {
  for (std::size_t index = 0; index < row.columns.size(); ++index) {
    if (row.columns[index] == column) return std::get<std::string>(row.values[index].storage());
  }
  return std::nullopt;
}

// Whether the time text `a` is later than `b`: as instants when both read
// as RFC 3339, else as plain texts.
bool later_than(std::string_view a, std::string_view b) {
  const auto at = parse_rfc3339(a);
  const auto bt = parse_rfc3339(b);
  if (at && bt) return *at > *bt;
  return a > b;
}

// Whether the cloud's copy of a row both sides hold replaces the local one:
// its time is later. A time past `latest` (now and a few minutes of another
// machine's clock running fast) was never an edit's, and a text that is no
// time cannot be later than one: either would win every merge to come, each
// one undoing the seller's newer edit.
bool cloud_copy_is_newer(std::string_view cloud, std::string_view local, TimePoint latest) {
  const auto cloud_time = parse_rfc3339(cloud);
  if (cloud_time && *cloud_time > latest) return false;
  if (!cloud_time && parse_rfc3339(local)) return false;
  return later_than(cloud, local);
}

// Whether a local row's time tells of an edit after the merge at
// `merged_at`. A time past `latest` was never an edit's.
bool changed_since(std::string_view updated, std::string_view merged_at, TimePoint latest) {
  const auto updated_time = parse_rfc3339(updated);
  if (updated_time && *updated_time > latest) return false;
  return later_than(updated, merged_at);
}

// Per table, the keys of the rows a push the cloud accepted sent.
using KeySets = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// What this home knows of the last merge with `partner`'s copy: its time,
// and the keys of the rows its push sent (none on a home merged before the
// keys were noted, or when the noted text does not read).
struct LastMerge {
  std::optional<std::string> at;
  std::optional<KeySets> keys;
};

std::optional<KeySets> read_key_sets(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  KeySets sets;
  for (std::string_view table : kKnowledgeTables) {
    const json::Value* keys = parsed->find(table);
    if (keys == nullptr || !keys->is_array()) return std::nullopt;
    auto& set = sets[std::string(table)];
    for (const json::Value& key : keys->as_array()) {
      if (!key.is_string()) return std::nullopt;
      set.insert(key.as_string());
    }
  }
  return sets;
}

// A merge with another cloud copy (another address, customer code or
// customer) says nothing of this one: its rows' absence there is no
// deletion.
Result<LastMerge> last_merge(db::DbConnection& connection, std::string_view partner) {
  const auto merged_with = LUMORA_TRY(db::read_meta_text(connection, kKnowledgeMergedWithKey));
  // A home merged before the partner was noted holds only the time, and
  // which copy that was is unknown: taken for this one, a copy the seller
  // switched to would delete every row it lacks. A deletion made since may
  // come back once instead.
  if (merged_with != partner) return LastMerge{};
  LastMerge merge;
  merge.at = LUMORA_TRY(db::read_meta_text(connection, kKnowledgeMergedAtKey));
  if (const auto keys = LUMORA_TRY(db::read_meta_text(connection, kKnowledgeMergedKeysKey))) {
    merge.keys = read_key_sets(*keys);
  }
  return merge;
}

// Merges one table's cloud rows into the local ones by key (see the
// header). Runs inside the caller's transaction.
Status merge_table(db::DbConnection& connection, std::string_view table, const std::vector<CheckedRow>& cloud,
                   const LastMerge& last, TimePoint latest) {
  const std::optional<std::string>& merged_at = last.at;
  const auto* sent_keys = last.keys ? &last.keys->at(std::string(table)) : nullptr;
  const std::string key = LUMORA_TRY(key_column(connection, table));
  std::map<std::string, std::string, std::less<>> local;  // key -> updated_at
  auto local_rows = LUMORA_TRY(db::query_rows(
      connection,
      fmt::format("SELECT CAST({} AS TEXT), CAST(updated_at AS TEXT) FROM {}", sql_identifier(key),
                  sql_identifier(table)),
      {}, [](const db::Row& row) -> db::DbResult<std::pair<std::string, std::string>> {
        auto id = row.column_optional_text(0);
        if (!id) return std::unexpected(id.error());
        auto updated = row.column_optional_text(1);
        if (!updated) return std::unexpected(updated.error());
        return std::pair<std::string, std::string>(id->value_or(""), updated->value_or(""));
      }));
  for (auto& [id, updated] : local_rows) local.emplace(std::move(id), std::move(updated));

  std::set<std::string, std::less<>> in_cloud;
  for (const CheckedRow& row : cloud) {
    const std::optional<std::string> id = row_text(row, key);
    if (!id) return fail(fmt::format(fmt::runtime(kSyncRowKeyMissing), table, key));
    in_cloud.insert(*id);
    const std::string updated = row_text(row, "updated_at").value_or("");
    const auto mine = local.find(*id);
    if (mine != local.end()) {
      // Both sides hold the row: the newer copy wins, a tie keeps the local
      // one. The cloud's copy replaces only the columns it names: a copy
      // sent by a program whose table lacked a column (or that left one
      // out) says nothing of it, and the seller's value stays; taken as the
      // column's default, a disabled or unapproved entry would come back
      // enabled and approved.
      if (!cloud_copy_is_newer(updated, mine->second, latest)) continue;
      std::vector<db::SqlValue> values = row.values;
      values.emplace_back(*id);
      LUMORA_TRY(db::with_error_text(db::execute_sql(connection, update_sql(table, row.columns, key), values)));
      continue;
    } else if (merged_at && (sent_keys == nullptr || sent_keys->contains(*id)) &&
               !cloud_copy_is_newer(updated, *merged_at, latest)) {
      // Sent by a merge's push and gone here since: deleted locally. A time
      // past any edit's, or no time, tells of no change since. A row no push
      // sent is new here, however old its time: another machine may have
      // saved it before the last merge and sent it after.
      continue;
    }
    LUMORA_TRY(db::with_error_text(db::execute_sql(connection, insert_sql(table, row.columns), row.values)));
  }
  // A local row the cloud's copy lacks was deleted there (on another
  // machine of the seller's) when this home's push gave it to the cloud and
  // it has not changed here since that merge: it goes here too, or this
  // home would push it back for ever. A row no push of this home sent (saved
  // here and never synced, or a home that noted no keys) stays, and the push
  // gives it to the cloud.
  if (!merged_at || sent_keys == nullptr) return {};
  const std::string remove_sql =
      fmt::format("DELETE FROM {} WHERE {} = ?1", sql_identifier(table), sql_identifier(key));
  for (const auto& [id, updated] : local) {
    if (in_cloud.contains(id) || !sent_keys->contains(id) || changed_since(updated, *merged_at, latest)) continue;
    LUMORA_TRY(db::with_error_text(db::execute_sql(connection, remove_sql, {db::SqlValue(id)})));
  }
  return {};
}

Result<json::Value> read_table(db::DbConnection& connection, std::string_view table) {
  const std::vector<std::string> columns = LUMORA_TRY(table_columns(connection, table));
  std::string selected;
  for (const std::string& column : columns) {
    if (!selected.empty()) selected += ", ";
    // The database's own text of every value: 1 reads "1".
    selected += fmt::format("CAST({} AS TEXT)", sql_identifier(column));
  }
  json::Array rows = LUMORA_TRY(db::query_rows(
      connection, fmt::format("SELECT {} FROM {}", selected, sql_identifier(table)),
      [&](const db::Row& row) -> db::DbResult<json::Value> {
        json::Object object;
        for (std::size_t index = 0; index < columns.size(); ++index) {
          auto text = row.column_optional_text(static_cast<int>(index));
          if (!text) return std::unexpected(text.error());
          object.emplace(columns[index], *text ? json::Value(std::move(**text)) : json::Value());
        }
        return json::Value(std::move(object));
      }));
  return json::Value(std::move(rows));
}

// The members that name the customer in both requests.
json::Object customer_members(const CloudIdentity& identity) {
  return {{"customerCode", identity.customer_code}, {"customerId", identity.customer_id.value_or("")}};
}

}  // namespace

const json::Value* knowledge_payload(const json::Value& answer) {
  if (const json::Value* nested = json_pointer_find(answer, "/data/payload")) return nested;
  return answer.find("payload");
}

bool knowledge_payload_has_rows(const json::Value& payload) {
  for (std::string_view table : kKnowledgeTables) {
    const json::Value* rows = payload.find(table);
    if (rows != nullptr && rows->is_array() && rows->size() > 0) return true;
  }
  return false;
}

std::string knowledge_merge_partner(const CloudIdentity& identity) {
  return json::to_text(json::Value::array({json::Value(identity.backend_url), json::Value(identity.customer_code),
                                           json::Value(identity.customer_id.value_or(""))}));
}

Status merge_knowledge_tables(db::DbConnection& connection, const json::Value& payload, std::string_view partner) {
  std::vector<std::vector<CheckedRow>> tables;
  for (std::string_view table : kKnowledgeTables) {
    tables.push_back(LUMORA_TRY(check_table_rows(connection, table, payload)));
  }
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const LastMerge last = LUMORA_TRY(last_merge(connection, partner));
  const TimePoint latest = clock().now() + kCloudClockAllowance;
  for (std::size_t index = 0; index < kKnowledgeTables.size(); ++index) {
    LUMORA_TRY(merge_table(connection, kKnowledgeTables[index], tables[index], last, latest));
  }
  return db::with_error_text(transaction.commit());
}

Status note_knowledge_merge(db::DbConnection& connection, std::string_view merged_at, std::string_view partner,
                            std::string_view sent_keys) {
  return db::write_in_one_transaction(connection, [&]() -> Status {
    // The keys of every push to this copy: a row deleted here since the
    // push before last is still one this home held.
    KeySets keys = read_key_sets(sent_keys).value_or(KeySets{});
    const LastMerge before = LUMORA_TRY(last_merge(connection, partner));
    if (before.keys) {
      for (const auto& [table, held] : *before.keys) keys[table].insert(held.begin(), held.end());
    }
    json::Object noted;
    for (auto& [table, held] : keys) {
      json::Array list;
      for (const std::string& key : held) list.emplace_back(key);
      noted.emplace(table, json::Value(std::move(list)));
    }
    LUMORA_TRY(db::write_meta_text(connection, kKnowledgeMergedAtKey, merged_at));
    LUMORA_TRY(db::write_meta_text(connection, kKnowledgeMergedKeysKey, json::to_text(json::Value(std::move(noted)))));
    return db::write_meta_text(connection, kKnowledgeMergedWithKey, partner);
  });
}

Result<std::string> knowledge_keys_text(db::DbConnection& connection, const json::Value& tables) {
  json::Object keys;
  for (std::string_view table : kKnowledgeTables) {
    const std::string key = LUMORA_TRY(key_column(connection, table));
    json::Array sent;
    if (const json::Value* rows = tables.find(table); rows != nullptr && rows->is_array()) {
      for (const json::Value& row : rows->as_array()) {
        const json::Value* value = row.is_object() ? row.find(key) : nullptr;
        if (value != nullptr && value->is_string()) sent.emplace_back(value->as_string());
      }
    }
    keys.emplace(std::string(table), json::Value(std::move(sent)));
  }
  return json::to_text(json::Value(std::move(keys)));
}

Result<json::Value> read_knowledge_tables(db::DbConnection& connection) {
  // One read of all four, so the push sends one state of them.
  auto transaction =
      LUMORA_TRY(db::with_error_text(db::Transaction::begin(connection, db::Transaction::Mode::kDeferred)));
  json::Object tables;
  for (std::string_view table : kKnowledgeTables) {
    tables.emplace(std::string(table), LUMORA_TRY(read_table(connection, table)));
  }
  (void)transaction.commit();
  return json::Value(std::move(tables));
}

Result<bool> pull_cloud_knowledge(const command::AppState& state, const CloudIdentity& identity,
                                  const CloudCallOptions& options, CloudContactLog& contacts) {
  if (!identity.customer_id || !has_access_token(options)) return false;
  const net::HttpClient client = LUMORA_TRY(build_cloud_http_client());
  // An error page or a body cut short says nothing of the cloud's copy; read
  // as an empty one, the push that follows would replace that copy.
  CloudCallOptions pull_options = options;
  pull_options.answer_must_be_json = true;
  CloudAnswer answer = post_cloud_json(client, identity.backend_url + std::string(kKnowledgeLoadPath),
                                       json::Value(customer_members(identity)), pull_options);
  contacts.note(answer);
  if (!answer) return fail(cloud_error_text(answer.error()));
  const json::Value* payload = knowledge_payload(*answer);
  if (payload == nullptr || !payload->is_object() || !knowledge_payload_has_rows(*payload)) return false;
  auto connection = LUMORA_TRY(db::open_database(state.paths().database_path));
  LUMORA_TRY(merge_knowledge_tables(connection, *payload, knowledge_merge_partner(identity)));
  return true;
}

Result<std::optional<std::string>> push_cloud_knowledge(const command::AppState& state,
                                                        const CloudIdentity& identity,
                                                        const CloudCallOptions& options, CloudContactLog& contacts) {
  if (!identity.customer_id || !has_access_token(options)) return std::optional<std::string>();
  json::Value tables;
  std::string sent_keys;
  {
    auto connection = LUMORA_TRY(db::open_database(state.paths().database_path));
    tables = LUMORA_TRY(read_knowledge_tables(connection));
    sent_keys = LUMORA_TRY(knowledge_keys_text(connection, tables));
  }
  json::Object body = customer_members(identity);
  body.emplace("payload", std::move(tables));
  // A copy past what any pull reads back would stop the sync of every
  // machine on this customer: each pull would find the cloud's copy too
  // large, and send nothing. It is not sent; the cloud keeps the copy it
  // has, and no merge is noted.
  const json::Value push(std::move(body));
  if (json::to_text(push).size() > cloud_answer_max_bytes()) {
    return fail(cloud_answer_too_large_text(cloud_answer_max_bytes()));
  }
  const net::HttpClient client = LUMORA_TRY(build_cloud_http_client());
  CloudAnswer answer = post_cloud_json(client, identity.backend_url + std::string(kKnowledgePushPath),
                                       push, options);
  contacts.note(answer);
  if (!answer) return fail(cloud_error_text(answer.error()));
  return std::optional<std::string>(std::move(sent_keys));
}

Result<platform::FileLock> lock_knowledge_exchange(const command::AppState& state, const StopSignal* closing) {
  const fs::path folder = cloud_client_dir(state.paths());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(std::string(kCreateCloudStateDirFailedPrefix) + error_code_text(error));
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kKnowledgeExchangeLockWait;
  for (;;) {
    std::optional<platform::FileLock> taken = LUMORA_TRY(platform::try_lock_now(folder, "knowledge-sync"));
    if (taken) return std::move(*taken);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(std::string(platform::kFileLockTimeout));
    const std::chrono::milliseconds step = std::min(left, kKnowledgeExchangeLockStep);
    if (closing == nullptr) {
      sleep_pause(step);
    } else if (closing->wait_for(step)) {
      return fail(std::string(kKnowledgeExchangeClosing));
    }
  }
}

Result<CloudClientStatus> cloud_client_sync(const command::AppState& state, const Pause& pause,
                                            const StopSignal* closing) {
  CloudIdentity identity = LUMORA_TRY(check_cloud_ready(state));
  CloudCallOptions options = cloud_call_options(state, pause);
  options.stop = closing;
  CloudContactLog contacts;
  LUMORA_TRY(run_cloud_pass_steps(state, identity, options, contacts, closing));
  // One exchange of this home at a time, whichever process runs it: the
  // merge noted last must be the one whose push the cloud holds. Two that
  // overlap may see their pushes stored in one order and their merges
  // noted in the other; the next sync would then take a row the seller
  // saved between the two for one deleted on another machine. A sync that
  // cannot have the lock in time leaves the exchange to the one running.
  auto exchanging = lock_knowledge_exchange(state, closing);
  // Best effort: the seller sees the status, not the exchange. A pull that
  // failed sends nothing back. Taken before the merge: a row changed while
  // it runs counts as changed after it.
  const std::string merge_time = now_text();
  auto pulled = exchanging ? pull_cloud_knowledge(state, identity, options, contacts) : Result<bool>(false);
  if (exchanging && pulled) {
    auto pushed = push_cloud_knowledge(state, identity, options, contacts);
    // Only a copy the cloud received makes both sides agree: until then a
    // row the cloud lacks may be one it never got, not one it deleted.
    if (pushed && *pushed && *pulled) {
      if (auto connection = db::open_database(state.paths().database_path)) {
        (void)note_knowledge_merge(*connection, merge_time, knowledge_merge_partner(identity), **pushed);
      }
    }
  }
  (void)record_cloud_contact(state, identity, contacts);
  return cloud_client_status(state);
}

Result<CloudClientStatus> cloud_client_sync_command(command::CommandContext& context) {
  StopSignal& closing = context.state().closing();
  return cloud_client_sync(context.state(), stoppable_pause(closing), &closing);
}

}  // namespace lumora::cloud_client
