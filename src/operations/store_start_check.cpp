/*
 * Decides whether a store may start by walking a fixed chain of conditions, from the store's own
 * facts to those of its primary account. The first condition that fails returns at once with its
 * reason, so the order of the checks decides which text the user sees when several fail. Errors
 * are kept for a missing store row and failed reads.
 */
#include "operations/store_start_check.h"

#include <array>

#include "common/text.h"
#include "stores/account_lookups.h"
#include "stores/platform_names.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kRealIntegration = "REAL";
constexpr std::string_view kVerified = "VERIFIED";
constexpr std::string_view kBlockedPermission = "BLOCKED_PERMISSION";
// Entries must be upper case, because adapter_state_ready upper-cases its input before comparing:
// " send_ready " matches "SEND_READY".
constexpr std::array<std::string_view, 3> kReadyAdapterStates = {"SEND_READY", "DRAFT_READY", "READ_ONLY_READY"};

constexpr std::string_view kNoPrimaryAccount = "真实店铺尚未绑定主账号";
constexpr std::string_view kAccountNotBound = "主账号不存在或未绑定到该店铺";
constexpr std::string_view kAccountDisabled = "主账号已停用";
constexpr std::string_view kPlatformMismatch = "主账号与店铺平台不一致";
constexpr std::string_view kNotVerified = "主账号尚未完成本机身份核对";
constexpr std::string_view kPermissionBlocked =
    "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → "
    "在线联系相关权限’中开通";
constexpr std::string_view kObserverNotReady = "本机观察器尚未达到就绪状态";

StoreStartCheck blocked(std::string_view reason) { return StoreStartCheck{false, std::string(reason)}; }

}  // namespace

bool adapter_state_ready(std::string_view adapter_state) {
  const std::string state = ascii_upper(trim(adapter_state));
  for (std::string_view ready : kReadyAdapterStates) {
    if (state == ready) return true;
  }
  return false;
}

// Both optional results must be tested before use: the account id is read only once the store is
// known to have one, and the account's facts only once a row was found.
Result<StoreStartCheck> check_store_start_preconditions(db::DbConnection& connection, std::string_view store_id) {
  auto store = LUMORA_TRY(stores::load_store_start_facts(connection, store_id));
  if (!store) return fail("店铺 " + std::string(store_id) + " 不存在");
  // Demo stores start without any account.
  if (ascii_upper(store->integration_kind) != kRealIntegration) return StoreStartCheck{};
  if (!store->primary_account_id) return blocked(kNoPrimaryAccount);
  // The store id goes into the lookup as well, so an account that does not exist and one not bound
  // to this store end in the same reason.
  auto account =
      LUMORA_TRY(stores::load_primary_account_start_facts(connection, *store->primary_account_id, store_id));
  if (!account) return blocked(kAccountNotBound);
  if (!account->enabled) return blocked(kAccountDisabled);
  if (!stores::same_platform(store->platform, account->platform)) return blocked(kPlatformMismatch);
  if (ascii_upper(account->verification_state) != kVerified) return blocked(kNotVerified);
  // Compared exactly, unlike the ready states. It only selects a more helpful reason: any other
  // spelling falls through to the general observer text and is still not ready.
  if (account->adapter_state == kBlockedPermission) return blocked(kPermissionBlocked);
  if (adapter_state_ready(account->adapter_state)) return StoreStartCheck{};
  return blocked(kObserverNotReady);
}

}  // namespace lumora::operations
