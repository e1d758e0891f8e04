/*
 * Reads the approval channels with one joined query and maps each row to a record by column
 * position. The SELECT list and the indexes in the row reader must therefore change together. The
 * first column that cannot be read ends its row with an error.
 */
#include "approvals/approval_channel.h"

#include <string_view>

#include "db/row_list.h"

namespace lumora::approvals {
namespace {

constexpr std::string_view kApprovalChannelsSql =
    "SELECT c.id, c.account_id, c.store_id, c.platform, s.name, c.channel_kind, c.display_name, "
    "c.target_url, c.monitor_enabled, c.auto_approve_enabled, c.connection_state, c.status_message, "
    "c.pending_count, c.last_checked_at, c.last_success_at, c.last_error, c.updated_at "
    "FROM platform_approval_channels c "
    "JOIN platform_accounts pa ON pa.id = c.account_id AND pa.enabled = 1 "
    "JOIN stores s ON s.id = c.store_id "
    "ORDER BY c.platform, s.name, c.updated_at DESC";

// Column 4 is the store's name, taken from the joined stores table and not from the channel
// itself. A column inserted into the SELECT list shifts every index after it.
db::DbResult<PlatformApprovalChannel> read_approval_channel_row(const db::Row& row) {
  PlatformApprovalChannel channel;
  channel.id = LUMORA_TRY(row.column_text(0));
  channel.account_id = LUMORA_TRY(row.column_text(1));
  channel.store_id = LUMORA_TRY(row.column_text(2));
  channel.platform = LUMORA_TRY(row.column_text(3));
  channel.store_label = LUMORA_TRY(row.column_text(4));
  channel.channel_kind = LUMORA_TRY(row.column_text(5));
  channel.display_name = LUMORA_TRY(row.column_text(6));
  channel.target_url = LUMORA_TRY(row.column_text(7));
  channel.monitor_enabled = LUMORA_TRY(row.column_int(8)) != 0;
  channel.auto_approve_enabled = LUMORA_TRY(row.column_int(9)) != 0;
  channel.connection_state = LUMORA_TRY(row.column_text(10));
  channel.status_message = LUMORA_TRY(row.column_text(11));
  channel.pending_count = LUMORA_TRY(row.column_int(12));
  // These three are the columns that may be NULL, which arrives as an empty optional rather than
  // an error.
  channel.last_checked_at = LUMORA_TRY(row.column_optional_text(13));
  channel.last_success_at = LUMORA_TRY(row.column_optional_text(14));
  channel.last_error = LUMORA_TRY(row.column_optional_text(15));
  channel.updated_at = LUMORA_TRY(row.column_text(16));
  return channel;
}

}  // namespace

Result<std::vector<PlatformApprovalChannel>> query_approval_channels(db::DbConnection& connection) {
  return db::query_rows(connection, kApprovalChannelsSql, read_approval_channel_row);
}

}  // namespace lumora::approvals

namespace lumora {
// The header's extern declaration keeps other files from instantiating this codec, so they depend
// on this line to link.
template struct json::Codec<approvals::PlatformApprovalChannel>;
}  // namespace lumora
