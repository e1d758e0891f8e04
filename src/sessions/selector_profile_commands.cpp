/*
 * Lists, saves and resets the stored page selectors of platform accounts for the command layer.
 * Each command opens the database anew and returns at the first step that fails, with that step's
 * error. The two commands that write put the profile change and its audit event in one immediate
 * transaction, so both are kept or neither is.
 */
#include "sessions/selector_profile_commands.h"

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/value.h"
#include "common/text.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"
#include "stores/platform_account.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kAccountEntityType = "platform_account";
constexpr std::string_view kResetNextStep = "下次发送会重新按内置规则适配";

// A blank selector becomes an empty list, not a list holding "". The status rule tests the
// composer list for emptiness, so a stored "" would make the account read as adapted.
std::vector<std::string> single_or_empty(const std::string& selector) {
  if (selector.empty()) return {};
  return {selector};
}

}  // namespace

Result<std::vector<SelectorProfileEntry>> get_platform_selector_profiles(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  auto accounts = LUMORA_TRY(stores::load_enabled_platform_accounts(connection));
  std::vector<SelectorProfileEntry> entries;
  entries.reserve(accounts.size());
  for (const stores::EnabledPlatformAccount& account : accounts) {
    // An account without a row gives an empty optional here, not an error, and is still listed,
    // with the default status.
    auto profile = LUMORA_TRY(load_selector_profile(connection, account.id));
    entries.push_back(selector_profile_entry(account, profile));
  }
  return entries;
}

Status save_platform_selector_profile(command::CommandContext& context, std::string account_id, std::string platform,
                                      std::string composer_selector, std::string send_button_selector) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  const std::string composer(trim(composer_selector));
  const std::string send_button(trim(send_button_selector));
  // Tested after trimming and before the transaction begins, so two blank inputs touch no row. One
  // blank is accepted: composer " #input " with a blank send button stores ["#input"] and an empty
  // list, which also drops any send-button selectors stored earlier.
  if (composer.empty() && send_button.empty()) return fail(std::string(kNoSelectorGivenText));
  // The profile and its event are one transaction: an event the disk
  // refuses leaves the profile as it was.
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  // The trimmed texts are also stored as the last matches, although no page has matched them yet.
  LUMORA_TRY(upsert_selector_profile(connection, account_id, platform, single_or_empty(composer),
                                     single_or_empty(send_button), kSelectorSourceManual, composer, send_button));
  LUMORA_TRY(db::write_audit_event(connection, "platform.adapter_selector_saved", kAccountEntityType, account_id,
                                   json::Value::object({{"composerSelector", json::Value(composer)},
                                                        {"platform", json::Value(platform)},
                                                        {"sendButtonSelector", json::Value(send_button)}})));
  return db::with_error_text(transaction.commit());
}

Status reset_platform_selector_profile(command::CommandContext& context, std::string account_id) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  // Begun as an immediate transaction, so the write lock is taken before the delete and the event
  // that follows it.
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  // Deleting an absent row succeeds too, so a reset of an account without a profile still writes
  // its event.
  LUMORA_TRY(delete_selector_profile(connection, account_id));
  LUMORA_TRY(db::write_audit_event(connection, "platform.adapter_selector_reset", kAccountEntityType, account_id,
                                   json::Value::object({{"nextStep", json::Value(kResetNextStep)}})));
  return db::with_error_text(transaction.commit());
}

}  // namespace lumora::sessions
