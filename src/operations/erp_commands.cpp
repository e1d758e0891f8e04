#include "operations/erp_commands.h"

#include <optional>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/secret_files.h"
#include "db/transaction_writes.h"
#include "net/secret_query.h"
#include "net/web_address.h"
#include "operations/erp_connection_status.h"
#include "operations/erp_reachability.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kConfigureSql =
    "INSERT INTO erp_connections (id, name, provider, base_url, tenant, status, enabled, config_json, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, '', '', 'DISCONNECTED', 1, ?4, ?5, ?5) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, provider = excluded.provider, tenant = '', "
    "config_json = excluded.config_json, enabled = 1, last_error = NULL, updated_at = excluded.updated_at";
constexpr std::string_view kUpsertSql =
    "INSERT INTO erp_connections (id, name, provider, base_url, tenant, status, enabled, config_json, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'DISCONNECTED', ?6, ?7, ?8, ?8) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, provider = excluded.provider, base_url = excluded.base_url, "
    "tenant = excluded.tenant, enabled = excluded.enabled, config_json = excluded.config_json, "
    "updated_at = excluded.updated_at";
// What a test recorded was seen at another address, with another key or of
// another kind of connection: the edited connection is untested again. A
// synchronisation it recorded was of that other place too (the local
// fixture made a remote ERP): its time and cursor would show a sync of the
// new address that never happened, and go with it.
constexpr std::string_view kUntestedSql =
    "UPDATE erp_connections SET status = 'DISCONNECTED', last_error = NULL, last_sync_at = NULL, "
    "sync_cursor = NULL WHERE id = ?1";
constexpr std::string_view kTestPassedSql =
    "UPDATE erp_connections SET status = 'CONNECTED', last_test_at = ?1, last_error = NULL, updated_at = ?1 "
    "WHERE id = ?2";
constexpr std::string_view kTestFailedSql =
    "UPDATE erp_connections SET status = 'ERROR', last_test_at = ?1, last_error = ?2, updated_at = ?1 WHERE id = ?3";

constexpr std::string_view kEntityType = "erp_connection";
constexpr std::string_view kErpAddressName = "ERP 地址";
constexpr std::string_view kEndpointLabelName = "数据源标签";
constexpr std::string_view kEditedDuringTestText = "ERP 连接在测试期间已被修改，请重新测试";
constexpr std::int64_t kMinSyncIntervalMinutes = 1;
constexpr std::int64_t kMaxSyncIntervalMinutes = 1440;

// The first of the labelled texts that is blank after trimming, as
// "<label>不能为空".
Status require_filled(std::initializer_list<std::pair<std::string_view, std::string_view>> labelled) {
  for (const auto& [label, text] : labelled) {
    if (trim(text).empty()) return fail(std::string(label) + "不能为空");
  }
  return {};
}

// A key copied across two lines, which no request could carry: refused
// before anything is written.
Status refuse_broken_key(const std::optional<std::string>& key) {
  if (key && db::key_has_line_break(*key)) return fail(std::string(db::kKeyHasLineBreak));
  return {};
}

// The first member, at any depth, whose name is a secret's ("app_secret",
// "appKey", "token"), or none.
std::optional<std::string> secret_config_member(const json::Value& config) {
  if (config.is_array()) {
    for (const json::Value& item : config.as_array()) {
      if (auto found = secret_config_member(item)) return found;
    }
  }
  if (!config.is_object()) return std::nullopt;
  for (const auto& [name, value] : config.as_object()) {
    if (net::is_secret_name(name)) return name;
    if (auto found = secret_config_member(value)) return found;
  }
  return std::nullopt;
}

// Keeps the key only in memory, and only when the request carries one (a
// blank one forgets the key held).
Status remember_key(command::AppState& state, std::string_view connection_id, const std::optional<std::string>& key) {
  if (!key) return {};
  return command::set_erp_secret(state, connection_id, std::optional<std::string_view>(*key));
}

// Whether the connection test reaches another place at `edited` than at
// `stored`: another kind of connection, or for a remote one another trimmed
// address. The local fixture's test reaches nothing, so its edits change
// nothing of it.
bool endpoint_changes_test_target(const ErpEndpoint& stored, const ErpEndpoint& edited) {
  const bool was_local = erp_connection_is_local(stored.provider, stored.base_url, stored.config);
  const bool is_local = erp_connection_is_local(edited.provider, edited.base_url, edited.config);
  if (was_local != is_local) return true;
  if (is_local) return false;
  return trim(stored.base_url) != trim(edited.base_url);
}

// Whether an edit changes what the connection test reaches: the endpoint,
// or for a remote one, when the input carries a key, the key held (a blank
// key is none).
Result<bool> edit_changes_test_target(const command::AppState& state, std::string_view connection_id,
                                      const ErpEndpoint& stored, const ErpEndpoint& edited,
                                      const std::optional<std::string>& key) {
  if (endpoint_changes_test_target(stored, edited)) return true;
  if (erp_connection_is_local(edited.provider, edited.base_url, edited.config) || !key) return false;
  const std::optional<std::string> held = LUMORA_TRY(command::erp_secret(state, connection_id));
  const std::optional<std::string> given = is_blank(*key) ? std::nullopt : key;
  return held != given;
}

// The outcome of testing one stored connection: the local fixture passes
// without the network, a remote address gets one GET with `key`.
Result<ErpTestOutcome> run_connection_test(const ErpEndpoint& target, const std::optional<std::string>& key) {
  if (erp_connection_is_local(target.provider, target.base_url, target.config)) {
    return ErpTestOutcome{true, "本地 ERP fixture 可用"};
  }
  const std::string_view base_url = trim(target.base_url);
  if (base_url.empty()) return fail("ERP 地址不能为空");
  return check_erp_reachable(base_url, key, erp_test_timeouts());
}

}  // namespace

Result<OperationsSnapshot> configure_erp(command::CommandContext& context, OperationsErpInput input) {
  const std::string name(trim(input.connection_name));
  const std::string provider(trim(input.provider));
  const std::string warehouse(trim(input.warehouse_name));
  LUMORA_TRY(require_filled({{"连接名称", name}, {"ERP 提供方", provider}, {"仓库名称", warehouse}}));
  const std::string endpoint_label(trim(input.endpoint_label));
  // The label is shown as it stands: a pasted address keeps no token.
  LUMORA_TRY(net::refuse_secret_query(endpoint_label, kEndpointLabelName));
  if (input.sync_interval_minutes < kMinSyncIntervalMinutes || input.sync_interval_minutes > kMaxSyncIntervalMinutes) {
    return fail("同步间隔必须在 1 到 1440 分钟之间");
  }
  LUMORA_TRY(refuse_broken_key(input.api_key));

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const json::Value config = json::Value::object({{"auto_listing_enabled", false},
                                                  {"connection_kind", "mock"},
                                                  {"endpoint_label", endpoint_label},
                                                  {"sync_interval_minutes", input.sync_interval_minutes},
                                                  {"warehouse_name", warehouse}});
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(db::with_error_text(db::execute_sql(
        connection, kConfigureSql, {kLocalErpConnectionId, name, provider, json::to_text(config), now_text()})));
    return db::write_audit_event(
        connection, "erp.configured", kEntityType, kLocalErpConnectionId,
        json::Value::object({{"apiKeyStorage", "MEMORY_ONLY"}, {"name", name}, {"provider", provider}}));
  }));
  LUMORA_TRY(remember_key(state, kLocalErpConnectionId, input.api_key));
  return load_operations_snapshot(connection);
}

Result<command::SnapshotAnswer> upsert_erp_connection(command::CommandContext& context, UpsertErpConnectionInput input) {
  const std::string name(trim(input.name));
  if (name.empty()) return fail("ERP 连接名称不能为空");
  const std::string provider(trim(input.provider));
  if (provider.empty()) return fail("ERP 提供方不能为空");
  const std::string base_url(trim(input.base_url));
  if (!base_url.empty() && !base_url.starts_with("http://") && !base_url.starts_with("https://")) {
    return fail("ERP 地址必须以 http:// 或 https:// 开头");
  }
  // A password in the address would be stored, audited and shown back in
  // the clear; the connection's key is where a secret belongs.
  if (const auto url = net::parse_web_address(base_url); url && (!url->username.empty() || !url->password.empty())) {
    return fail("ERP 地址不能包含账号或密码");
  }
  // Read one way by the client and another by the eye
  // ("http://127.0.0.1:9\@erp.example/api"), the key would go to a host
  // other than the one the seller saw and saved.
  if (net::has_two_readings(base_url)) return fail(std::string(kErpAddressTwoReadingsText));
  // A token in the query ("?access_token=…", "?sign=…") would be stored,
  // audited and shown as the endpoint, as a password would; the key goes
  // in api_key, held in memory and sent as the bearer.
  LUMORA_TRY(net::refuse_secret_query(base_url, kErpAddressName));
  if (const json::Value* label = input.config.find("endpoint_label"); label != nullptr && label->is_string()) {
    LUMORA_TRY(net::refuse_secret_query(label->as_string(), kEndpointLabelName));
  }
  // The config is stored whole and shown in every snapshot: a secret in it
  // ("app_secret") would be in the clear as surely as in the address.
  if (const auto member = secret_config_member(input.config)) {
    return fail("ERP 配置项「" + *member + "」是密钥，会被明文保存和显示；请删除它，把密钥填在 API Key 一栏");
  }
  LUMORA_TRY(refuse_broken_key(input.api_key));

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string id = input.id ? *input.id : "erp-" + uuid_simple(random_uuid_v4());
  const std::string config_text = input.config.is_null() ? std::string("{}") : json::to_text(input.config);
  const ErpEndpoint edited{provider, base_url, input.config.is_null() ? json::Value::object() : input.config};
  // The row and its audit event stand or fall together: a connection stored
  // under an answered error would be stored again by the seller's retry.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    const auto stored = LUMORA_TRY(read_erp_endpoint(connection, id, ErpRowFilter::kAny));
    const bool untested = stored && LUMORA_TRY(edit_changes_test_target(state, id, *stored, edited, input.api_key));
    LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kUpsertSql,
                                                   {id, name, provider, base_url, std::string(trim(input.tenant)),
                                                    std::int64_t{input.enabled ? 1 : 0}, config_text, now_text()})));
    if (untested) LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kUntestedSql, {id})));
    return db::write_audit_event(
        connection, "erp.upserted", kEntityType, id,
        json::Value::object({{"baseUrl", base_url}, {"provider", provider}, {"secretPersisted", false}}));
  }));
  LUMORA_TRY(remember_key(state, id, input.api_key));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> test_erp_connection(command::CommandContext& context, std::string connection_id) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const auto target = LUMORA_TRY(read_erp_endpoint(connection, connection_id, ErpRowFilter::kAny));
  if (!target) return fail("ERP 连接 " + connection_id + " 不存在");

  const std::optional<std::string> key = LUMORA_TRY(command::erp_secret(state, connection_id));
  const ErpTestOutcome outcome = LUMORA_TRY(run_connection_test(*target, key));
  const std::string now = now_text();
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // The test may take seconds; what it saw says nothing of a connection
    // edited meanwhile (by another window or process) to reach elsewhere.
    const auto current = LUMORA_TRY(read_erp_endpoint(connection, connection_id, ErpRowFilter::kAny));
    if (!current) return fail("ERP 连接 " + connection_id + " 不存在");
    const bool remote = !erp_connection_is_local(current->provider, current->base_url, current->config);
    if (endpoint_changes_test_target(*target, *current) ||
        (remote && LUMORA_TRY(command::erp_secret(state, connection_id)) != key)) {
      return fail(std::string(kEditedDuringTestText));
    }
    if (outcome.ok) {
      LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kTestPassedSql, {now, connection_id})));
    } else {
      LUMORA_TRY(
          db::with_error_text(db::execute_sql(connection, kTestFailedSql, {now, outcome.message, connection_id})));
    }
    return db::write_audit_event(connection, "erp.tested", kEntityType, connection_id,
                                 json::Value::object({{"message", outcome.message}, {"ok", outcome.ok}}));
  }));
  return command::answer_with_app_snapshot(std::move(connection));
}

}  // namespace lumora::operations
