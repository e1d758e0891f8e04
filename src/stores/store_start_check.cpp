/*
 * Decides from the database whether one store may be switched on. The store's facts are loaded
 * first, then, for a store on a real integration only, those of its primary account, and the
 * conditions are tested one by one until the first that fails supplies the reason. A failed load
 * or a missing store leaves as an error, while a failed condition leaves as an ordinary outcome
 * carrying its text.
 */
#include "stores/store_start_check.h"

#include <array>

#include "common/text.h"
#include "domain/enumerations.h"
#include "domain/platform_names.h"
#include "stores/account_lookups.h"

namespace lumora::stores {
namespace {

constexpr std::string_view kRealIntegration = "REAL";
constexpr std::string_view kVerified = "VERIFIED";
constexpr std::string_view kBlockedPermission = "BLOCKED_PERMISSION";
constexpr std::array<std::string_view, 3> kReadyAdapterStates = {"SEND_READY", "DRAFT_READY", "READ_ONLY_READY"};

// Indexed by StartBlock.
constexpr std::array<std::string_view, 7> kStartBlockTexts = {
    "真实店铺尚未绑定主账号",
    "主账号不存在或未绑定到该店铺",
    "主账号已停用",
    "主账号与店铺平台不一致",
    "主账号尚未完成本机身份核对",
    "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → "
    "在线联系相关权限’中开通",
    "本机观察器尚未达到就绪状态",
};

StoreStartCheck blocked(StartBlock reason) { return StoreStartCheck{false, std::string(start_block_text(reason))}; }

}  // namespace

// The enumerator's value is the index, so a reason added or moved in StartBlock needs its text at
// the same position: kNotVerified is 4 and picks the fifth text.
std::string_view start_block_text(StartBlock reason) { return kStartBlockTexts[static_cast<std::size_t>(reason)]; }

bool adapter_state_ready(std::string_view adapter_state) {
  // For example, " send_ready " becomes "SEND_READY" and matches the first entry.
  const std::string state = ascii_upper(trim(adapter_state));
  for (std::string_view ready : kReadyAdapterStates) {
    if (state == ready) return true;
  }
  return false;
}

Result<StoreStartCheck> check_store_start_preconditions(db::DbConnection& connection, std::string_view store_id) {
  auto store = LUMORA_TRY(load_store_start_facts(connection, store_id));
  if (!store) return fail("店铺 " + std::string(store_id) + " 不存在");
  // Demo stores start without any account.
  if (ascii_upper(store->integration_kind) != kRealIntegration) return StoreStartCheck{};
  if (!store->primary_account_id) return blocked(StartBlock::kNoPrimaryAccount);
  auto account = LUMORA_TRY(load_primary_account_start_facts(connection, *store->primary_account_id, store_id));
  if (!account) return blocked(StartBlock::kAccountNotBound);
  if (!account->enabled) return blocked(StartBlock::kAccountDisabled);
  if (!domain::same_platform(store->platform, account->platform)) return blocked(StartBlock::kPlatformMismatch);
  if (ascii_upper(account->verification_state) != kVerified) return blocked(StartBlock::kNotVerified);
  // A verification outlives the login it confirmed: an account logged out
  // or expired since (by the console or the platform) is not confirmed now.
  if (parse_login_status(account->login_status) != PlatformLoginStatus::kLoggedIn) {
    return blocked(StartBlock::kNotVerified);
  }
  // Tested before readiness, because this state is not among the ready ones and would otherwise be
  // reported as kObserverNotReady.
  if (account->adapter_state == kBlockedPermission) return blocked(StartBlock::kPermissionBlocked);
  if (adapter_state_ready(account->adapter_state)) return StoreStartCheck{};
  return blocked(StartBlock::kObserverNotReady);
}

}  // namespace lumora::stores
