// The command table's rows for the AI model centre and the AI tasks;
// command_table.cpp adds them in the table's order.
#include "app/command_table_rows.h"

#include "ai_model_center/auto_configure.h"
#include "ai_model_center/billing.h"
#include "ai_model_center/connection_tests.h"
#include "ai_model_center/customer_model_status.h"
#include "ai_model_center/key_commands.h"
#include "ai_model_center/media_provider_test.h"
#include "ai_model_center/model_center_commands.h"
#include "ai_model_center/provider_test.h"
#include "ai_model_center/settings_command.h"
#include "ai_tasks/platform_selector_task.h"

namespace lumora::app::command_rows {

// Appends the model centre's and the AI tasks' rows to the vector its caller is building, tying
// the name the front end sends to a function, its callers, its mode and its JSON arguments. The
// dispatcher later finds a row by exact name and picks the lane from the mode and options. Nothing
// is kept here between calls: the rows live in the caller's vector. kDormant marks the six rows
// without a control; as a constexpr constant it has internal linkage, so the other row files can
// define their own kDormant with another reason.
constexpr command::CommandCallers kDormant = tool_only("dormant: the settings view has no control for it yet");

// Runs while command_table() builds its static vector, so the rows are in place before that
// function hands out its span. Appending to the vector later could reallocate it and leave such a
// span dangling.
void add_ai_commands(std::vector<command::CommandEntry>& table) {
  // The sync rows with kCallsService run on the outside lane; without it, eight slow connection
  // tests at once would fill the short lane's default eight threads, and a ninth call, even a
  // plain save_settings, would wait. The kAsyncPool rows need no flag, as their mode already leads
  // to the outside lane. Where arguments share a type, as providerProfileId and modelId do, the
  // compiler cannot notice a swapped order.
  table.insert(table.end(), {
      // AI gateway and model centre
      entry("save_settings", kView, command::CommandMode::kSync, &ai_model_center::save_settings_command,
              arg<ai_model_center::SaveSettingsInput>("input")),
      entry("get_ai_model_center", kView, command::CommandMode::kSync, &ai_model_center::get_ai_model_center_command),
      entry("save_ai_provider_profile", kView, command::CommandMode::kSync, &ai_model_center::save_ai_provider_profile_command,
              arg<ai_model_center::SaveAiProviderProfileInput>("input")),
      entry("save_ai_model_profile", kView, command::CommandMode::kSync, &ai_model_center::save_ai_model_profile_command,
              arg<ai_model_center::SaveAiModelProfileInput>("input")),
      entry("delete_ai_provider", kView, command::CommandMode::kSync, &ai_model_center::delete_ai_provider_command,
              arg<std::string>("providerProfileId")),
      entry("delete_ai_model", kView, command::CommandMode::kSync, &ai_model_center::delete_ai_model_command,
              arg<std::string>("modelProfileId")),
      entry("save_ai_provider_key", kView, command::CommandMode::kSync, &ai_model_center::save_ai_provider_key_command,
              arg<ai_model_center::SaveAiProviderKeyInput>("input")),
      entry("clear_ai_provider_key", kDormant, command::CommandMode::kSync, &ai_model_center::clear_ai_provider_key_command,
              arg<std::string>("providerProfileId")),
      entry("save_ai_model_key", kView, command::CommandMode::kSync, &ai_model_center::save_ai_model_key_command,
              arg<ai_model_center::SaveAiModelKeyInput>("input")),
      entry("clear_ai_model_key", kDormant, command::CommandMode::kSync, &ai_model_center::clear_ai_model_key_command,
              arg<std::string>("modelProfileId")),
      entry("test_ai_model_connection", kView, command::CommandMode::kSync, kCallsService, &ai_model_center::test_ai_model_connection_command,
              arg<std::string>("modelProfileId")),
      entry("test_ai_provider_connection", kView, command::CommandMode::kSync, kCallsService,
              &ai_model_center::test_ai_provider_connection_command, arg<std::string>("providerProfileId"),
              arg<std::string>("modelId")),
      entry("auto_configure_ai_key", kView, command::CommandMode::kSync, kCallsService, &ai_model_center::auto_configure_ai_key_command,
              arg<std::string>("apiKey")),
      entry("test_ai_provider", kDormant, command::CommandMode::kAsyncPool, &ai_model_center::test_ai_provider_command),
      entry("get_ai_billing", kView, command::CommandMode::kAsyncPool, &ai_model_center::get_ai_billing_command),
      entry("get_customer_ai_model_status", kView, command::CommandMode::kSync,
              &ai_model_center::get_customer_ai_model_status_command),
      entry("open_recommended_provider_url", kDormant, command::CommandMode::kSync, kStatelessOpener,
              &ai_model_center::open_recommended_provider_url_command, arg<std::string>("provider")),
      entry("test_media_provider", kDormant, command::CommandMode::kAsyncPool, &ai_model_center::test_media_provider_command),
      // AI tasks
      entry("learn_platform_selector", kDormant, command::CommandMode::kSync, kCallsService, &ai_tasks::learn_platform_selector,
              arg<std::string>("platform"), arg<std::string>("intent"), arg<std::string>("pageHtml")),
  });
}

}  // namespace lumora::app::command_rows
