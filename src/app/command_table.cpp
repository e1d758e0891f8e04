#include "app/command_table.h"

#include <vector>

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
#include "app/bootstrap.h"
#include "app/command_registration.h"
#include "app/start_with_session.h"
#include "app/user_manual.h"
#include "app/web_address_command.h"
#include "approvals/approval_channel_commands.h"
#include "approvals/policy_commands.h"
#include "approvals/review_automation.h"
#include "approvals/workflow_task_commands.h"
#include "conversations/conversation_state_commands.h"
#include "conversations/manual_reply.h"
#include "conversations/simulate_incoming_command.h"
#include "customer/acceptance_run.h"
#include "customer/engine_summary.h"
#include "operations/bootstrap_operations.h"
#include "operations/erp_commands.h"
#include "operations/inventory_commands.h"
#include "operations/product_commands.h"
#include "pipeline/reply_record_commands.h"
#include "conversations/role_debug.h"
#include "pipeline/role_profile_commands.h"
#include "product_knowledge/product_knowledge_commands.h"
#include "runtime/supervisor_command.h"
#include "sessions/customer_service_surface.h"
#include "sessions/poll_platform_sessions.h"
#include "sessions/selector_profile_commands.h"
#include "sessions/surface_probe.h"
#include "stores/account_check_commands.h"
#include "stores/account_commands.h"
#include "stores/account_removal.h"
#include "stores/login_check_commands.h"
#include "stores/login_window_close.h"
#include "stores/login_window_open.h"
#include "stores/store_commands.h"

namespace lumora::app {

namespace {

// Mode sync commands whose work waits on a model or media service.
constexpr CommandOptions kCallsService{.waits_outside = true};
// Stateless commands that hand a file or an address to the desktop's opener.
constexpr CommandOptions kStatelessOpener{.needs_state = false, .waits_outside = true};

}  // namespace

std::span<const CommandSpec> command_table() {
  // Every command whose work exists; each subsystem adds its rows as it
  // arrives. A name not listed here is not a command.
  static const std::vector<CommandSpec> kTable = {
      command("bootstrap", CommandMode::kSync, &bootstrap),
      command("get_startup_status", CommandMode::kSync, CommandOptions{.needs_state = false}, &get_startup_status_command),
      command("set_startup_enabled", CommandMode::kSync, CommandOptions{.needs_state = false},
              &set_startup_enabled_command, arg<bool>("enabled")),
      command("open_user_manual", CommandMode::kSync, kStatelessOpener, &open_user_manual_command),
      command("open_web_address", CommandMode::kSync, kStatelessOpener, &open_web_address_command,
              arg<std::string>("address")),
      command("get_runtime_supervisor", CommandMode::kAsyncPool, &runtime::get_runtime_supervisor),
      command("bootstrap_operations", CommandMode::kAsyncTask, &operations::bootstrap_operations),
      command("poll_platform_sessions", CommandMode::kAsyncTask, &sessions::poll_platform_sessions,
              arg<std::optional<std::string>>("knownRevision")),
      command("open_platform_customer_service", CommandMode::kAsyncTask,
              &sessions::open_platform_customer_service_command, arg<std::string>("accountId"),
              arg<std::optional<std::string>>("surface")),
      // AI gateway and model centre
      command("save_settings", CommandMode::kSync, &ai_model_center::save_settings_command,
              arg<ai_model_center::SaveSettingsInput>("input")),
      command("get_ai_model_center", CommandMode::kSync, &ai_model_center::get_ai_model_center_command),
      command("save_ai_provider_profile", CommandMode::kSync, &ai_model_center::save_ai_provider_profile_command,
              arg<ai_model_center::SaveAiProviderProfileInput>("input")),
      command("save_ai_model_profile", CommandMode::kSync, &ai_model_center::save_ai_model_profile_command,
              arg<ai_model_center::SaveAiModelProfileInput>("input")),
      command("delete_ai_provider", CommandMode::kSync, &ai_model_center::delete_ai_provider_command,
              arg<std::string>("providerProfileId")),
      command("delete_ai_model", CommandMode::kSync, &ai_model_center::delete_ai_model_command,
              arg<std::string>("modelProfileId")),
      command("save_ai_provider_key", CommandMode::kSync, &ai_model_center::save_ai_provider_key_command,
              arg<ai_model_center::SaveAiProviderKeyInput>("input")),
      command("clear_ai_provider_key", CommandMode::kSync, &ai_model_center::clear_ai_provider_key_command,
              arg<std::string>("providerProfileId")),
      command("save_ai_model_key", CommandMode::kSync, &ai_model_center::save_ai_model_key_command,
              arg<ai_model_center::SaveAiModelKeyInput>("input")),
      command("clear_ai_model_key", CommandMode::kSync, &ai_model_center::clear_ai_model_key_command,
              arg<std::string>("modelProfileId")),
      command("test_ai_model_connection", CommandMode::kSync, kCallsService, &ai_model_center::test_ai_model_connection_command,
              arg<std::string>("modelProfileId")),
      command("test_ai_provider_connection", CommandMode::kSync, kCallsService,
              &ai_model_center::test_ai_provider_connection_command, arg<std::string>("providerProfileId"),
              arg<std::string>("modelId")),
      command("auto_configure_ai_key", CommandMode::kSync, kCallsService, &ai_model_center::auto_configure_ai_key_command,
              arg<std::string>("apiKey")),
      command("test_ai_provider", CommandMode::kAsyncPool, &ai_model_center::test_ai_provider_command),
      command("get_ai_billing", CommandMode::kAsyncPool, &ai_model_center::get_ai_billing_command),
      command("get_customer_ai_model_status", CommandMode::kSync,
              &ai_model_center::get_customer_ai_model_status_command),
      command("open_recommended_provider_url", CommandMode::kSync, kStatelessOpener,
              &ai_model_center::open_recommended_provider_url_command, arg<std::string>("provider")),
      command("test_media_provider", CommandMode::kAsyncPool, &ai_model_center::test_media_provider_command),
      // AI tasks
      command("learn_platform_selector", CommandMode::kSync, kCallsService, &ai_tasks::learn_platform_selector,
              arg<std::string>("platform"), arg<std::string>("intent"), arg<std::string>("pageHtml")),
      // Platform sessions: the page-adaptation panel's selector profiles
      command("get_platform_selector_profiles", CommandMode::kSync, &sessions::get_platform_selector_profiles),
      command("save_platform_selector_profile", CommandMode::kSync, &sessions::save_platform_selector_profile,
              arg<std::string>("accountId"), arg<std::string>("platform"), arg<std::string>("composerSelector"),
              arg<std::string>("sendButtonSelector")),
      command("reset_platform_selector_profile", CommandMode::kSync, &sessions::reset_platform_selector_profile,
              arg<std::string>("accountId")),
      // Stores and their platform accounts
      command("add_store", CommandMode::kSync, &stores::add_store, arg<stores::AddStoreInput>("input")),
      command("toggle_store", CommandMode::kSync, &stores::toggle_store, arg<std::string>("storeId")),
      command("set_store_reply_mode", CommandMode::kSync, &stores::set_store_reply_mode, arg<std::string>("storeId"),
              arg<std::string>("mode")),
      command("add_platform_account", CommandMode::kSync, &stores::add_platform_account,
              arg<stores::PlatformAccountInput>("input")),
      command("upsert_platform_account", CommandMode::kSync, &stores::upsert_platform_account,
              arg<stores::UpsertPlatformAccountInput>("input")),
      command("set_platform_account_status", CommandMode::kSync, &stores::set_platform_account_status,
              arg<std::string>("accountId"), arg<PlatformLoginStatus>("status")),
      // Platform account checks: verified on this computer, they wait on login windows and desktop clients
      command("account_complete_login", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &stores::account_complete_login_command, arg<std::string>("accountId")),
      command("account_reconnect", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &stores::account_reconnect_command, arg<std::string>("accountId")),
      command("account_health_check", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &stores::account_health_check_command, arg<std::string>("accountId")),
      // Platform login windows and login checks (window and client steps wait on the desktop)
      command("open_platform_login", CommandMode::kAsyncTask, &stores::open_platform_login_command,
              arg<std::string>("accountId")),
      command("hide_platform_login", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &stores::hide_platform_login_command, arg<std::string>("accountId")),
      command("close_platform_login", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &stores::close_platform_login_command, arg<std::string>("accountId")),
      command("check_platform_login", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &stores::check_platform_login_command, arg<std::string>("accountId")),
      // The read-only probe of an account's session page or Qianniu workbench
      command("probe_platform_surface", CommandMode::kAsyncTask, &sessions::probe_platform_surface_command,
              arg<std::string>("accountId")),
      command("account_set_auto_reconnect", CommandMode::kSync, &stores::account_set_auto_reconnect_command,
              arg<std::string>("accountId"), arg<bool>("enabled")),
      // Stores: removing an account with its store
      command("remove_platform_account", CommandMode::kSync, &stores::remove_platform_account_command,
              arg<std::string>("accountId")),
      // Reply pipeline: the seller's rules, knowledge entries and text replacements
      command("upsert_rule", CommandMode::kSync, &pipeline::upsert_rule, arg<pipeline::UpsertRuleInput>("input")),
      command("delete_rule", CommandMode::kSync, &pipeline::delete_rule, arg<std::string>("ruleId")),
      command("upsert_knowledge", CommandMode::kSync, &pipeline::upsert_knowledge,
              arg<pipeline::UpsertKnowledgeInput>("input")),
      command("delete_knowledge", CommandMode::kSync, &pipeline::delete_knowledge, arg<std::string>("knowledgeId")),
      command("upsert_replacement", CommandMode::kSync, &pipeline::upsert_replacement,
              arg<pipeline::UpsertReplacementInput>("input")),
      command("delete_replacement", CommandMode::kSync, &pipeline::delete_replacement,
              arg<std::string>("replacementId")),
      // Reply pipeline: the AI role profile
      command("get_ai_role_profile", CommandMode::kSync, &pipeline::get_ai_role_profile_command),
      command("save_ai_role_profile", CommandMode::kSync, &pipeline::save_ai_role_profile_command,
              arg<pipeline::StoreCustomerProfile>("profile")),
      // Reply pipeline: the role dry run (plans once; waits on the model)
      command("debug_role_reply", CommandMode::kSync, kCallsService, &conversations::debug_role_reply,
              arg<conversations::RoleDebugInput>("input")),
      // Message intake: the test dialog's buyer message (plans a reply; may wait on the model)
      command("simulate_incoming", CommandMode::kSync, kCallsService, &conversations::simulate_incoming,
              arg<conversations::SimulateIncomingInput>("input")),
      // Conversations: the seller's state changes and manual reply (the page send waits on the platform)
      command("set_conversation_mode", CommandMode::kSync, &conversations::set_conversation_mode,
              arg<std::string>("conversationId"), arg<ConversationMode>("mode")),
      command("mark_conversation_read", CommandMode::kSync, &conversations::mark_conversation_read,
              arg<std::string>("conversationId")),
      command("mark_conversation_reviewed", CommandMode::kSync, &conversations::mark_conversation_reviewed,
              arg<std::string>("conversationId")),
      command("send_manual_reply", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &conversations::send_manual_reply, arg<std::string>("conversationId"), arg<std::string>("text")),
      // Workflow tasks: creation, decisions, local execution and approval events
      command("create_workflow_task", CommandMode::kSync, &approvals::create_workflow_task,
              arg<approvals::CreateWorkflowTaskInput>("input")),
      command("approve_workflow_task", CommandMode::kSync, &approvals::approve_workflow_task,
              arg<std::string>("taskId"), arg<std::optional<std::string>>("approver")),
      command("reject_workflow_task", CommandMode::kSync, &approvals::reject_workflow_task, arg<std::string>("taskId"),
              arg<std::optional<std::string>>("reason")),
      command("execute_workflow_task", CommandMode::kSync, &approvals::execute_workflow_task,
              arg<std::string>("taskId")),
      command("ingest_approval_event", CommandMode::kSync, &approvals::ingest_approval_event,
              arg<approvals::IngestApprovalEventInput>("input")),
      // Review automation: the seller's decision, and for a channel task the approval on the platform page
      command("review_automation", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &approvals::review_automation, arg<approvals::ApprovalReviewInput>("input")),
      // Operations: the product catalogue, its stock rows and their safety-stock policy
      command("upsert_product", CommandMode::kSync, &operations::upsert_product,
              arg<operations::UpsertProductInput>("input")),
      command("set_product_platform_status", CommandMode::kSync, &operations::set_product_platform_status,
              arg<std::string>("productId"), arg<ListingStatus>("status")),
      command("upsert_inventory", CommandMode::kSync, &operations::upsert_inventory,
              arg<operations::UpsertInventoryInput>("input")),
      command("set_inventory_policy", CommandMode::kSync, &operations::set_inventory_policy,
              arg<operations::InventoryPolicyInput>("input")),
      // Operations: ERP connections (the connection test waits on the remote ERP)
      command("configure_erp", CommandMode::kSync, &operations::configure_erp,
              arg<operations::OperationsErpInput>("input")),
      command("upsert_erp_connection", CommandMode::kSync, &operations::upsert_erp_connection,
              arg<operations::UpsertErpConnectionInput>("input")),
      command("test_erp_connection", CommandMode::kSync, kCallsService, &operations::test_erp_connection,
              arg<std::string>("connectionId")),
      command("sync_erp_connection", CommandMode::kSync, &operations::sync_erp_connection,
              arg<std::string>("connectionId")),
      command("sync_erp", CommandMode::kSync, &operations::sync_erp),
      command("set_erp_auto_listing", CommandMode::kSync, &operations::set_erp_auto_listing, arg<bool>("enabled")),
      // Product knowledge: sheets, their local analysis and a person's confirmation
      command("get_product_knowledge", CommandMode::kSync, &product_knowledge::get_product_knowledge_command),
      command("analyze_product_knowledge", CommandMode::kSync, &product_knowledge::analyze_product_knowledge,
              arg<product_knowledge::ProductKnowledgeInput>("input")),
      command("save_product_knowledge", CommandMode::kSync, &product_knowledge::save_product_knowledge,
              arg<product_knowledge::ProductKnowledgeSaveInput>("input")),
      command("delete_product_knowledge", CommandMode::kSync, &product_knowledge::delete_product_knowledge,
              arg<std::string>("knowledgeId")),
      // Customer engine: the summary the inbox polls
      command("get_customer_engine_summary", CommandMode::kAsyncPool, &customer::get_customer_engine_summary_command),
      // Customer engine: the acceptance replay (up to forty model calls)
      command("run_customer_ai_acceptance", CommandMode::kSync, kCallsService,
              &customer::run_customer_ai_acceptance_command, arg<customer::CustomerAiAcceptanceInput>("input")),
      // Approval policies: saved rules that decide waiting workflow tasks
      command("list_approval_policies", CommandMode::kSync, &approvals::list_approval_policies),
      command("upsert_approval_policy", CommandMode::kSync, &approvals::upsert_approval_policy,
              arg<approvals::UpsertApprovalPolicyInput>("input")),
      command("delete_approval_policy", CommandMode::kSync, &approvals::delete_approval_policy,
              arg<std::string>("policyId")),
      command("evaluate_approval_policy", CommandMode::kSync, &approvals::evaluate_approval_policy,
              arg<std::string>("taskId")),
      // Approval channels: the seller's switches and the channel's approval window (window steps wait on the desktop)
      command("configure_platform_approval_channel", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &approvals::configure_platform_approval_channel_command, arg<std::string>("accountId"),
              arg<bool>("monitorEnabled"), arg<bool>("autoApproveEnabled")),
      command("open_platform_approval_channel", CommandMode::kAsyncTask,
              &approvals::open_platform_approval_channel_command, arg<std::string>("accountId")),
      command("hide_platform_approval_channel", CommandMode::kSync, CommandOptions{.waits_outside = true},
              &approvals::hide_platform_approval_channel_command, arg<std::string>("accountId")),
  };
  return kTable;
}

}  // namespace lumora::app
