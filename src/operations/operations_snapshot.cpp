/*
 * Assembles the operations page's snapshot from the database and writes it as JSON. Store names
 * and start checks are loaded first because the account views look them up by store id; products
 * are loaded only to be joined to the stock rows. Most reads pass their error up and end the load,
 * while a failed store platform lookup only changes what a row shows. The drafts can be left out
 * of the load and supplied later as ready JSON text, which spares reading and encoding them again.
 */
#include "operations/operations_snapshot.h"

#include <array>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "approvals/approval_channels.h"
#include "approvals/approval_kind.h"
#include "common/json/json.h"
#include "common/text.h"
#include "db/row_list.h"
#include "operations/erp_connection.h"
#include "operations/inventory_item.h"
#include "operations/product_record.h"
#include "operations/workflow_task.h"
#include "stores/account_lookups.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kStoreNamesSql = "SELECT id, name FROM stores";
constexpr std::string_view kStoreIdsSql = "SELECT id FROM stores";

// Every account runs in a browser profile of its own.
constexpr std::string_view kIsolatedSessionScope = "isolated";

// A login in progress, a QR code waiting and a login error all show as "login_required"; only the
// logged-in and expired states have words of their own.
std::string_view login_status_word(PlatformLoginStatus status) {
  switch (status) {
    case PlatformLoginStatus::kLoggedIn: return "logged_in";
    case PlatformLoginStatus::kExpired: return "expired";
    case PlatformLoginStatus::kLoggedOut:
    case PlatformLoginStatus::kQrRequired:
    case PlatformLoginStatus::kLoggingIn:
    case PlatformLoginStatus::kError: break;
  }
  return "login_required";
}

// The verification state is tested first, so a failed or expired one shows "offline" even when the
// adapter is ready. "VERIFIED" with an adapter that is not ready gives "attention", as does any
// other state.
std::string_view health_word(std::string_view verification_state, std::string_view adapter_state) {
  if (verification_state == "FAILED" || verification_state == "EXPIRED") return "offline";
  if (verification_state == "VERIFIED" && stores::adapter_state_ready(adapter_state)) return "healthy";
  return "attention";
}

db::DbResult<std::pair<std::string, std::string>> read_store_name_row(const db::Row& row) {
  auto id = LUMORA_TRY(row.column_text(0));
  auto name = LUMORA_TRY(row.column_text(1));
  return std::pair(std::move(id), std::move(name));
}

Result<StoreNames> load_store_names(db::DbConnection& connection) {
  auto rows = LUMORA_TRY(db::query_rows(connection, kStoreNamesSql, read_store_name_row));
  StoreNames names;
  for (auto& [id, name] : rows) names.insert_or_assign(std::move(id), std::move(name));
  return names;
}

// Runs the check once per store, so accounts of the same store share one answer. A store that is
// not ready is an ordinary result with its reason; a check that itself fails ends the whole load.
Result<StoreStartChecks> load_store_start_checks(db::DbConnection& connection) {
  auto store_ids = LUMORA_TRY(db::query_rows(connection, kStoreIdsSql, db::text_column0));
  StoreStartChecks checks;
  for (auto& store_id : store_ids) {
    auto check = LUMORA_TRY(stores::check_store_start_preconditions(connection, store_id));
    checks.insert_or_assign(std::move(store_id), std::move(check));
  }
  return checks;
}

Result<std::vector<PlatformAccountView>> load_account_views(db::DbConnection& connection,
                                                            const StoreNames& store_names,
                                                            const StoreStartChecks& start_checks) {
  auto accounts = LUMORA_TRY(stores::load_platform_accounts(connection));
  std::vector<PlatformAccountView> views;
  for (const auto& account : accounts) {
    // Disabled accounts are left out of the snapshot altogether.
    if (account.enabled) views.push_back(build_operations_account(account, store_names, start_checks));
  }
  return views;
}

// Each row joined with the first product of its id and the platform of that
// product's store. A store platform that cannot be read, for whatever
// reason, shows as local; it never fails the snapshot. Lookups are kept per
// store for the one load, which gives the same answers as asking per row.
std::vector<OperationsInventoryItem> join_inventory(db::DbConnection& connection,
                                                    const std::vector<InventoryItem>& items,
                                                    const std::vector<ProductRecord>& products) {
  // The keys are views of the ids inside `products` and the values point at its elements, so that
  // vector must stay unchanged while the map is in use. emplace ignores an id already present,
  // which is how the first product wins.
  std::unordered_map<std::string_view, const ProductRecord*> products_by_id;
  for (const auto& product : products) products_by_id.emplace(product.id, &product);
  std::unordered_map<std::string_view, std::optional<std::string>> store_platforms;

  std::vector<OperationsInventoryItem> joined;
  joined.reserve(items.size());
  for (const auto& item : items) {
    auto found = products_by_id.find(item.product_id);
    const ProductRecord* product = found == products_by_id.end() ? nullptr : found->second;
    std::optional<std::string_view> platform;
    if (product != nullptr) {
      auto cached = store_platforms.find(product->store_id);
      if (cached == store_platforms.end()) {
        auto looked_up = stores::find_store_platform(connection, product->store_id);
        // A failed lookup and a store without a platform are both kept as an empty optional. The
        // next row of that store finds the entry and doesn't ask again.
        cached = store_platforms.emplace(product->store_id, looked_up ? std::move(*looked_up) : std::nullopt).first;
      }
      // This view refers to the string held in the map. Later insertions don't move the map's
      // elements, and the builder copies the text before the loop goes on.
      if (cached->second) platform = *cached->second;
    }
    joined.push_back(build_operations_inventory_item(item, product, platform));
  }
  return joined;
}

Result<ErpConnectionStatus> load_erp_status(db::DbConnection& connection) {
  auto connections = LUMORA_TRY(list_enabled_erp_connections(connection));
  if (connections.empty()) return default_erp_status();
  // The view has room for one connection, so the first enabled one in the list's order is shown
  // and the others are ignored. With none enabled, the default status stands in.
  return build_erp_connection_status(connections.front());
}

Result<std::vector<WorkflowTaskView>> load_approvals(db::DbConnection& connection) {
  auto tasks = LUMORA_TRY(list_workflow_tasks(connection));
  std::vector<WorkflowTaskView> approvals;
  approvals.reserve(tasks.size());
  // One task whose view cannot be built fails the whole list; it is not skipped.
  for (const auto& task : tasks) approvals.push_back(LUMORA_TRY(build_workflow_task_view(connection, task)));
  return approvals;
}

Result<std::vector<approvals::ApprovalPolicy>> load_normalized_policies(db::DbConnection& connection) {
  auto policies = LUMORA_TRY(approvals::load_approval_policies(connection));
  for (auto& policy : policies) policy = normalize_approval_policy(std::move(policy));
  return policies;
}

}  // namespace

PlatformAccountView build_operations_account(const stores::PlatformAccount& account, const StoreNames& store_names,
                                             const StoreStartChecks& start_checks) {
  PlatformAccountView view;
  view.id = account.id;
  view.store_id = account.store_id;
  view.platform = account.platform;
  view.display_name = account.account_label;
  // An empty account reference falls back to the profile id, and so does a blank profile name
  // below. The store label falls back to the account's own label when the store is not in
  // `store_names`.
  view.account_ref = account.account_ref.empty() ? account.profile_id : account.account_ref;
  auto store_name = store_names.find(account.store_id);
  view.store_label = store_name == store_names.end() ? account.account_label : store_name->second;
  view.profile_name = is_blank(account.profile_name) ? account.profile_id : account.profile_name;
  view.profile_path = account.profile_path;
  view.login_status = std::string(login_status_word(account.login_status));
  view.health_status = std::string(health_word(account.verification_state, account.adapter_state));
  view.health_message = account.status_message;
  // An account that has had no heartbeat shows the time its row was last updated.
  view.last_checked_at = account.last_heartbeat.value_or(account.updated_at);
  view.last_login_at = account.last_login_at;
  view.reconnect_attempts = account.reconnect_attempts;
  view.auto_reconnect = account.auto_reconnect;
  view.session_scope = std::string(kIsolatedSessionScope);
  view.adapter_stage = account.adapter_stage;
  view.manual_login_marked_at = account.manual_login_marked_at;
  view.verification_state = account.verification_state;
  view.adapter_state = account.adapter_state;
  // A store without a check leaves `can_start` and `start_block_reason` at the view's defaults.
  if (auto check = start_checks.find(account.store_id); check != start_checks.end()) {
    view.can_start = check->second.ready;
    view.start_block_reason = check->second.reason;
  }
  return view;
}

// Works on its own copy of the policy and returns it. Task types keep their order, and two names
// that normalize to the same one both stay.
approvals::ApprovalPolicy normalize_approval_policy(approvals::ApprovalPolicy policy) {
  std::vector<std::string> task_types;
  for (const auto& task_type : policy.task_types) {
    std::string normalized = approvals::normalize_approval_task_type(task_type);
    // A name that normalizes to nothing is dropped, so the list can end up shorter or empty.
    if (!normalized.empty()) task_types.push_back(std::move(normalized));
  }
  policy.task_types = std::move(task_types);

  // After this step and the loop, readers can count on an object whose "all" and "any" are arrays.
  // For example, {"all": 5, "any": [1]} becomes {"all": [], "any": [1]}, and a plain string
  // becomes an object with two empty arrays.
  if (!policy.conditions.is_object()) policy.conditions = json::Value::object();
  for (std::string_view group : {std::string_view("all"), std::string_view("any")}) {
    json::Value& member = policy.conditions[group];
    if (!member.is_array()) member = json::Value::array();
  }
  return policy;
}

Result<OperationsSnapshot> load_operations_snapshot(db::DbConnection& connection) {
  auto snapshot = LUMORA_TRY(load_operations_snapshot_without_drafts(connection));
  // Replaces the list that the shared load left unfilled, so both entry points build the other
  // fields the same way.
  snapshot.listing_drafts = LUMORA_TRY(query_listing_drafts(connection));
  return snapshot;
}

Result<OperationsSnapshot> load_operations_snapshot_without_drafts(db::DbConnection& connection) {
  auto store_names = LUMORA_TRY(load_store_names(connection));
  auto start_checks = LUMORA_TRY(load_store_start_checks(connection));
  OperationsSnapshot snapshot;
  snapshot.accounts = LUMORA_TRY(load_account_views(connection, store_names, start_checks));
  auto products = LUMORA_TRY(query_products(connection));
  auto inventory = LUMORA_TRY(list_inventory(connection));
  snapshot.inventory = join_inventory(connection, inventory, products);
  snapshot.erp = LUMORA_TRY(load_erp_status(connection));
  snapshot.approvals = LUMORA_TRY(load_approvals(connection));
  snapshot.approval_policies = LUMORA_TRY(load_normalized_policies(connection));
  // The channel step comes after every other read that can fail: creating
  // the missing prescription-review channels writes rows, and a load that
  // fails earlier must write nothing. Its failure fails the snapshot.
  snapshot.approval_channels = LUMORA_TRY(approvals::load_approval_channels(connection));
  return snapshot;
}

std::string serialize_operations_snapshot(const OperationsSnapshot& snapshot) {
  std::string out;
  out.reserve(128);
  json::Codec<OperationsSnapshot>::write(out, snapshot);
  return out;
}

// Writes the object by hand so that `drafts_json` can take the place of the drafts' own encoding.
// That text goes in as it is and must already be a complete JSON array; `snapshot.listing_drafts`
// is not looked at.
std::string serialize_operations_snapshot(const OperationsSnapshot& snapshot, std::string_view drafts_json) {
  std::string out;
  out.reserve(drafts_json.size() + 4096);
  out.push_back('{');
  bool first = true;
  // Walking the codec's own field list keeps the keys and their order in step with the record, so
  // a field added there appears here too.
  json::detail::for_each_field(json::Codec<OperationsSnapshot>::kSpec, [&](const auto& field) {
    using Member = typename std::decay_t<decltype(field)>::MemberType;
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, field.key);
    out.push_back(':');
    // The field is recognized by its type, not its key: a second member holding a vector of
    // ListingDraft would receive the same text. The choice is made at compile time for each field.
    if constexpr (std::is_same_v<Member, std::vector<ListingDraft>>) {
      out += drafts_json;
    } else {
      json::Codec<Member>::write(out, snapshot.*field.member);
    }
  });
  out.push_back('}');
  return out;
}

}  // namespace lumora::operations

namespace lumora {
// These definitions compile the two codecs in this translation unit.
template struct json::Codec<operations::PlatformAccountView>;
template struct json::Codec<operations::OperationsSnapshot>;
}  // namespace lumora
