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

void add_ai_commands(std::vector<command::CommandSpec>& table) {
  table.insert(table.end(), {
      // AI gateway and model centre
      entry("save_settings", command::CommandMode::kSync, &ai_model_center::save_settings_command,
              arg<ai_model_center::SaveSettingsInput>("input")),
      entry("get_ai_model_center", command::CommandMode::kSync, &ai_model_center::get_ai_model_center_command),
      entry("save_ai_provider_profile", command::CommandMode::kSync, &ai_model_center::save_ai_provider_profile_command,
              arg<ai_model_center::SaveAiProviderProfileInput>("input")),
      entry("save_ai_model_profile", command::CommandMode::kSync, &ai_model_center::save_ai_model_profile_command,
              arg<ai_model_center::SaveAiModelProfileInput>("input")),
      entry("delete_ai_provider", command::CommandMode::kSync, &ai_model_center::delete_ai_provider_command,
              arg<std::string>("providerProfileId")),
      entry("delete_ai_model", command::CommandMode::kSync, &ai_model_center::delete_ai_model_command,
              arg<std::string>("modelProfileId")),
      entry("save_ai_provider_key", command::CommandMode::kSync, &ai_model_center::save_ai_provider_key_command,
              arg<ai_model_center::SaveAiProviderKeyInput>("input")),
      entry("clear_ai_provider_key", command::CommandMode::kSync, &ai_model_center::clear_ai_provider_key_command,
              arg<std::string>("providerProfileId")),
      entry("save_ai_model_key", command::CommandMode::kSync, &ai_model_center::save_ai_model_key_command,
              arg<ai_model_center::SaveAiModelKeyInput>("input")),
      entry("clear_ai_model_key", command::CommandMode::kSync, &ai_model_center::clear_ai_model_key_command,
              arg<std::string>("modelProfileId")),
      entry("test_ai_model_connection", command::CommandMode::kSync, kCallsService, &ai_model_center::test_ai_model_connection_command,
              arg<std::string>("modelProfileId")),
      entry("test_ai_provider_connection", command::CommandMode::kSync, kCallsService,
              &ai_model_center::test_ai_provider_connection_command, arg<std::string>("providerProfileId"),
              arg<std::string>("modelId")),
      entry("auto_configure_ai_key", command::CommandMode::kSync, kCallsService, &ai_model_center::auto_configure_ai_key_command,
              arg<std::string>("apiKey")),
      entry("test_ai_provider", command::CommandMode::kAsyncPool, &ai_model_center::test_ai_provider_command),
      entry("get_ai_billing", command::CommandMode::kAsyncPool, &ai_model_center::get_ai_billing_command),
      entry("get_customer_ai_model_status", command::CommandMode::kSync,
              &ai_model_center::get_customer_ai_model_status_command),
      entry("open_recommended_provider_url", command::CommandMode::kSync, kStatelessOpener,
              &ai_model_center::open_recommended_provider_url_command, arg<std::string>("provider")),
      entry("test_media_provider", command::CommandMode::kAsyncPool, &ai_model_center::test_media_provider_command),
      // AI tasks
      entry("learn_platform_selector", command::CommandMode::kSync, kCallsService, &ai_tasks::learn_platform_selector,
              arg<std::string>("platform"), arg<std::string>("intent"), arg<std::string>("pageHtml")),
  });
}

}  // namespace lumora::app::command_rows
