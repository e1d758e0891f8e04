/*
 * Reads and saves the shared role profile on behalf of the front end. Each command opens the
 * database from the path in the application state and hands the work to the profile routines. A
 * save also wraps the upsert and its audit event in one transaction on that connection, and any
 * failed step returns its error before the commit.
 */
#include "pipeline/role_profile_commands.h"

#include <cstdint>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/value.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"

namespace lumora::pipeline {
namespace {

// The three lists go into the event as sizes only, so two custom rules appear as customRuleCount 2
// without their text.
json::Value role_saved_detail(const StoreCustomerProfile& profile) {
  auto count = [](const std::vector<std::string>& items) {
    return json::Value(static_cast<std::int64_t>(items.size()));
  };
  return json::Value::object({
      {"serviceName", json::Value(profile.service_name)},
      {"serviceStyle", json::Value(profile.service_style)},
      {"replyLength", json::Value(profile.reply_length)},
      {"emojiPolicy", json::Value(profile.emoji_policy)},
      {"servicePrincipleCount", count(profile.service_principles)},
      {"prohibitedPromiseCount", count(profile.prohibited_promises)},
      {"customRuleCount", count(profile.custom_rules)},
  });
}

}  // namespace

Result<StoreCustomerProfile> get_ai_role_profile_command(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return get_ai_role_profile(connection);
}

Result<StoreCustomerProfile> save_ai_role_profile_command(command::CommandContext& context,
                                                          StoreCustomerProfile profile) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  // The profile and its event are one transaction: an event the disk
  // refuses leaves the stored profile as it was.
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  // Runs on the connection that holds the open transaction, so a profile failing its checks
  // returns here before an event is written.
  StoreCustomerProfile saved = LUMORA_TRY(store_ai_role_profile(connection, profile));
  LUMORA_TRY(db::write_audit_event(connection, "customer.role_saved", "settings", "ai-role",
                                   role_saved_detail(profile)));
  // The answer waits for the commit, so a failed commit is reported instead of a saved profile.
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  return saved;
}

}  // namespace lumora::pipeline
