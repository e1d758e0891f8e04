// The probe's answers: the web-view record from the page's object, the
// Qianniu record from the workbench's state, and the missing-permission
// block.
#include "db/transaction_writes.h"
#include "sessions/surface_probe.h"

#include "db/connection.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kQianniuUrl = "official-desktop-client://AliWorkbench.exe";
constexpr std::string_view kQianniuTitle = "千牛桌面工作台";
constexpr std::string_view kQianniuBody =
    "千牛客服由官方桌面客户端承载。为避免嵌入式白屏，软件不会加载或探测该客户端页面。";
constexpr std::string_view kQianniuRunningMessage =
    "千牛桌面工作台正在运行。软件未读取页面、消息或凭据，也未接通自动回复。";
constexpr std::string_view kQianniuMissingMessage =
    "未检测到千牛桌面工作台。请先从店铺与账号中打开官方客户端并完成登录。";
constexpr std::string_view kQianniuRunningNext = "在官方千牛桌面端中进入客服页面";
constexpr std::string_view kQianniuMissingNext = "打开并登录千牛桌面工作台";
// Used when the page reports the denial but gives no usable text of its own.
constexpr std::string_view kDefaultPermissionText =
    "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通";

// Both updates number their parameters alike: ?1 the account, ?2 the message, ?3 the time. The
// same argument list is bound to each, so renumbering one means changing its call too.
constexpr std::string_view kBlockAccountSql =
    "UPDATE platform_accounts SET login_status = 'LOGGED_IN', verification_state = 'VERIFIED', "
    "adapter_state = 'BLOCKED_PERMISSION', adapter_stage = 'blocked', status_message = ?2, "
    "last_heartbeat = ?3, updated_at = ?3 WHERE id = ?1";
constexpr std::string_view kStopStoresSql =
    "UPDATE stores SET running = 0, runtime_state = 'BLOCKED', runtime_updated_at = ?3, updated_at = ?3, "
    "last_heartbeat = ?3, health_message = ?2 WHERE primary_account_id = ?1 AND integration_kind = 'REAL'";

// A member of the wrong type counts as missing: a numeric "title" gives an empty string, not an
// error.
std::string text_or_empty(const json::Value& answer, std::string_view key) {
  const json::Value* member = answer.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

// The result is an array whatever the page sent, so the audit event can take the size of both
// lists without checking.
json::Value array_or_empty(const json::Value& answer, std::string_view key) {
  const json::Value* member = answer.find(key);
  return member != nullptr && member->is_array() ? *member : json::Value(json::Array{});
}

// Only ASCII white space is looked for, so a text made of full-width spaces is not blank. An empty
// text is.
bool is_blank_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

json::Value default_probe_messaging() {
  return json::Object{{"rootPresent", false}, {"realtimeReady", false}};
}

json::Value qianniu_probe_messaging(const std::vector<int>& pids) {
  json::Array ids;
  for (int pid : pids) ids.emplace_back(pid);
  // The pid list alone decides the state. With pids 4120 and 4388, desktopClientRunning is true,
  // processIds is [4120, 4388] and nextAction tells the seller to enter the service page; with
  // none, the list is empty and nextAction says to open the client and log in.
  const bool running = !pids.empty();
  return json::Object{{"rootPresent", false},
                      {"realtimeReady", false},
                      {"desktopClientRunning", running},
                      {"processIds", std::move(ids)},
                      {"nextAction", std::string(running ? kQianniuRunningNext : kQianniuMissingNext)}};
}

PlatformSurfaceProbe qianniu_surface_probe(std::string_view account_id, std::string_view platform,
                                           const std::vector<int>& pids, std::string captured_at) {
  // The same emptiness test as in qianniu_probe_messaging, so the message and the status's
  // nextAction cannot disagree.
  const bool running = !pids.empty();
  return PlatformSurfaceProbe{.account_id = std::string(account_id),
                              .platform = std::string(platform),
                              .url = std::string(kQianniuUrl),
                              .title = std::string(kQianniuTitle),
                              .body_excerpt = std::string(kQianniuBody),
                              .interactive_elements = json::Array{},
                              .shadow_roots = json::Array{},
                              .im_status = qianniu_probe_messaging(pids),
                              .captured_at = std::move(captured_at),
                              .message = std::string(running ? kQianniuRunningMessage : kQianniuMissingMessage)};
}

PlatformSurfaceProbe web_surface_probe(std::string_view account_id, std::string_view platform,
                                       const json::Value& answer, std::string_view window_url,
                                       std::optional<std::string> message, std::string captured_at) {
  std::string url = text_or_empty(answer, "href");
  // An empty "href", or one that is not a string, falls back to the window's address just like a
  // missing one.
  if (url.empty()) url = std::string(window_url);
  // The object test matches the one probe_session_page makes before the permission block, so the
  // recorded status is the one the block was decided on.
  const json::Value* im_status = answer.find("imStatus");
  return PlatformSurfaceProbe{
      .account_id = std::string(account_id),
      .platform = std::string(platform),
      .url = std::move(url),
      .title = text_or_empty(answer, "title"),
      .body_excerpt = text_or_empty(answer, "body"),
      .interactive_elements = array_or_empty(answer, "nodes"),
      .shadow_roots = array_or_empty(answer, "shadowRoots"),
      .im_status = im_status != nullptr && im_status->is_object() ? *im_status : default_probe_messaging(),
      .captured_at = std::move(captured_at),
      .message = message ? std::move(*message) : std::string(kDefaultProbeMessage)};
}

Result<std::optional<std::string>> record_permission_block(db::DbConnection& connection, std::string_view account_id,
                                                           std::string_view now, const json::Value& im_status) {
  const json::Value* settings = im_status.find("settings");
  // The default status ends here, as it has no "settings".
  if (settings == nullptr) return std::nullopt;
  const json::Value* denied = settings->find("permissionDenied");
  // Only a real JSON true blocks the account. The string "true", the number 1 and a missing member
  // all return without a write, so a malformed answer cannot stop any stores.
  if (denied == nullptr || !denied->is_bool() || !denied->as_bool()) return std::nullopt;

  std::string message(kDefaultPermissionText);
  // The standard text is set first and replaced only by a page text with visible content; a
  // "permissionMessage" of " \n" keeps the standard one.
  if (const json::Value* page_text = settings->find("permissionMessage");
      page_text != nullptr && page_text->is_string() && !is_blank_text(page_text->as_string())) {
    message = page_text->as_string();
  }
  // The account and its stores change together: a blocked account never
  // leaves its stores running.
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  // An error in either update returns before the commit, so neither change is kept. The number of
  // changed rows is not looked at: an account that is primary for no REAL store is still blocked,
  // and its message is returned.
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kBlockAccountSql, {account_id, message, now})));
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kStopStoresSql, {account_id, message, now})));
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  // Reached only after the commit, so a caller holding a message can rely on the block being
  // stored.
  return message;
}

}  // namespace lumora::sessions
