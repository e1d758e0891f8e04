#include "approvals/approval_channels.h"

#include <fmt/format.h>

#include <unordered_map>

#include "approvals/approval_kind.h"
#include "common/clock.h"
#include "common/time_text.h"
#include "db/row_list.h"
#include "domain/platform_hosts.h"
#include "domain/platform_names.h"

namespace lumora::approvals {
namespace {

constexpr std::string_view kWaitingMessage = "等待建立独立审批会话";
constexpr std::string_view kTaobaoWaitingMessage = "等待打开软件内独立审批后台";

// Every enabled account of a store bound to a real platform.
constexpr std::string_view kRealAccountsSql =
    "SELECT pa.id, pa.store_id, pa.platform FROM platform_accounts pa "
    "JOIN stores s ON s.id = pa.store_id "
    "WHERE pa.enabled = 1 AND s.integration_kind = 'REAL'";

// A new channel is born waiting and watched; an existing one only follows
// its account's store, platform text and the target of that platform.
constexpr std::string_view kUpsertChannelSql =
    "INSERT INTO platform_approval_channels (id, account_id, store_id, platform, channel_kind, display_name, "
    "target_url, monitor_enabled, auto_approve_enabled, connection_state, status_message, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 0, ?8, ?9, ?10, ?10) "
    "ON CONFLICT(account_id, channel_kind) DO UPDATE SET store_id = excluded.store_id, "
    "platform = excluded.platform, display_name = excluded.display_name, target_url = excluded.target_url "
    "WHERE store_id IS NOT excluded.store_id OR platform IS NOT excluded.platform "
    "OR display_name IS NOT excluded.display_name OR target_url IS NOT excluded.target_url";

// A Taobao channel still telling the seller to use the system browser is
// sent back to waiting for the approval back office inside the program.
constexpr std::string_view kResetTaobaoMessageSql =
    "UPDATE platform_approval_channels SET connection_state = ?1, status_message = ?2, last_error = NULL, "
    "updated_at = ?3 WHERE account_id = ?4 AND channel_kind = ?5 AND status_message LIKE '%系统浏览器%'";

// The watch reads every channel every few seconds and mostly finds it as it
// was. The row is written when its state changes, and otherwise only to
// renew a check time older than ?7, so the seller's "最后检查" stays within
// that age while the snapshots stay as they are between renewals. A check
// time ahead of now (the clock was set back since) is renewed at once.
constexpr std::string_view kUpdateStateSql =
    "UPDATE platform_approval_channels SET connection_state = ?1, status_message = ?2, pending_count = ?3, "
    "last_error = ?4, last_checked_at = ?5, updated_at = ?5 WHERE id = ?6 "
    "AND ((connection_state, status_message, pending_count, last_error) IS NOT (?1, ?2, ?3, ?4) "
    "OR last_checked_at IS NULL OR last_checked_at < ?7 OR last_checked_at > ?5)";

// What the upsert may change on an existing channel, and its message.
constexpr std::string_view kExistingChannelsSql =
    "SELECT account_id, store_id, platform, display_name, target_url, status_message "
    "FROM platform_approval_channels WHERE channel_kind = ?1";

constexpr std::string_view kSystemBrowserWords = "系统浏览器";

struct ExistingChannel {
  std::string account_id;
  std::string store_id;
  std::string platform;
  std::string display_name;
  std::string target_url;
  std::string status_message;
};

db::DbResult<ExistingChannel> read_existing_channel(const db::Row& row) {
  ExistingChannel channel;
  channel.account_id = LUMORA_TRY(row.column_text(0));
  channel.store_id = LUMORA_TRY(row.column_text(1));
  channel.platform = LUMORA_TRY(row.column_text(2));
  channel.display_name = LUMORA_TRY(row.column_text(3));
  channel.target_url = LUMORA_TRY(row.column_text(4));
  channel.status_message = LUMORA_TRY(row.column_text(5));
  return channel;
}

struct RealAccount {
  std::string account_id;
  std::string store_id;
  std::string platform;
};

db::DbResult<RealAccount> read_real_account(const db::Row& row) {
  RealAccount account;
  account.account_id = LUMORA_TRY(row.column_text(0));
  account.store_id = LUMORA_TRY(row.column_text(1));
  account.platform = LUMORA_TRY(row.column_text(2));
  return account;
}

std::string https_address(std::string_view host, std::string_view rest) {
  return fmt::format("https://{}{}", host, rest);
}

}  // namespace

std::optional<ApprovalChannelTarget> approval_channel_target(std::string_view canonical_platform) {
  if (canonical_platform == "jd") {
    return ApprovalChannelTarget{"京麦处方管理", https_address(domain::kJdPrescriptionHost, "/rx/rxInfo_list.action")};
  }
  if (canonical_platform == "taobao") {
    return ApprovalChannelTarget{"千牛订单审核",
                                 https_address(domain::kTaobaoSellerHost, "/home.htm/trade-platform/tp/sold")};
  }
  if (canonical_platform == "meituan") {
    return ApprovalChannelTarget{"美团处方审核",
                                 https_address(domain::kMeituanPharmacyHost, "/main/frame#/page/ysorder#/")};
  }
  if (canonical_platform == "pinduoduo") {
    return ApprovalChannelTarget{"拼多多处方单管理", https_address(domain::kPinduoduoMerchantHost, "/")};
  }
  return std::nullopt;
}

std::string prescription_channel_id(std::string_view account_id) {
  return fmt::format("approval-channel-{}-prescription", account_id);
}

Status ensure_prescription_approval_channels(db::DbConnection& connection) {
  // Every row is read before the first write. A channel that is already as
  // the upsert would leave it is not written at all: every snapshot load
  // runs this, often inside a read transaction (the poll's), where a write
  // statement, even one that changes nothing, must take the write lock and
  // fails at once when another connection wrote in the meantime; and a
  // write would move the table's change counter the poll's cache keys on.
  const auto accounts = LUMORA_TRY(db::query_rows(connection, kRealAccountsSql, read_real_account));
  const auto existing_rows =
      LUMORA_TRY(db::query_rows(connection, kExistingChannelsSql, {kPrescriptionChannelKind}, read_existing_channel));
  std::unordered_map<std::string_view, const ExistingChannel*> existing;
  for (const ExistingChannel& channel : existing_rows) existing.emplace(channel.account_id, &channel);

  const std::string now = now_text();
  for (const RealAccount& account : accounts) {
    const auto canonical = domain::canonical_platform_name(account.platform);
    if (!canonical) continue;
    const auto target = approval_channel_target(*canonical);
    if (!target) continue;
    const auto found = existing.find(account.account_id);
    const ExistingChannel* channel = found == existing.end() ? nullptr : found->second;
    const bool current = channel != nullptr && channel->store_id == account.store_id &&
                         channel->platform == account.platform && channel->display_name == target->display_name &&
                         channel->target_url == target->target_url;
    if (!current) {
      LUMORA_TRY(db::with_error_text(db::execute_sql(
          connection, kUpsertChannelSql,
          {prescription_channel_id(account.account_id), account.account_id, account.store_id, account.platform,
           kPrescriptionChannelKind, target->display_name, target->target_url, kChannelWaiting, kWaitingMessage,
           now})));
    }
    // The statement's own LIKE test decides; a channel whose message cannot
    // match (a new one among them) is not written.
    if (*canonical == "taobao" && channel != nullptr &&
        channel->status_message.find(kSystemBrowserWords) != std::string::npos) {
      LUMORA_TRY(db::with_error_text(db::execute_sql(
          connection, kResetTaobaoMessageSql,
          {kChannelWaiting, kTaobaoWaitingMessage, now, account.account_id, kPrescriptionChannelKind})));
    }
  }
  return {};
}

Result<std::vector<approvals::PlatformApprovalChannel>> load_approval_channels(db::DbConnection& connection) {
  // In a read transaction (the poll's) the list is read as it stands: the
  // poll ensures before it begins, and a channel another process's new
  // account still lacks is written by the next poll. So is one whose write
  // is refused here (a full disk): the snapshot a committed command answers
  // with must not fail on it; a failure that also breaks the read fails the
  // list below.
  if (connection.can_write_now()) (void)ensure_prescription_approval_channels(connection);
  return approvals::query_approval_channels(connection);
}

void update_approval_channel_state(db::DbConnection& connection, std::string_view channel_id,
                                   std::string_view connection_state, std::string_view status_message,
                                   std::int64_t pending_count, const std::optional<std::string>& last_error) {
  const TimePoint now = clock().now();
  const std::string renew_before = format_now_text(now - kCheckTimeRenewal);
  // A failure is dropped: the row keeps its previous state and the caller
  // goes on with the next channel.
  (void)db::execute_sql(connection, kUpdateStateSql,
                        {connection_state, status_message, pending_count,
                         last_error ? db::SqlValue(*last_error) : db::SqlValue(nullptr), format_now_text(now),
                         channel_id, renew_before});
}

}  // namespace lumora::approvals
