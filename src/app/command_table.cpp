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
#include "app/start_with_session.h"
#include "app/user_manual.h"
#include "app/web_address_command.h"
#include "approvals/approval_channel_commands.h"
#include "approvals/policy_commands.h"
#include "approvals/review_automation.h"
#include "approvals/workflow_task_commands.h"
#include "cloud_client/cloud_identity.h"
#include "cloud_client/error_reports.h"
#include "cloud_client/knowledge_sync.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/update_check.h"
#include "cloud_client/update_install.h"
#include "cloud_client/usage_reports.h"
#include "command/command_registration.h"
#include "conversations/conversation_state_commands.h"
#include "conversations/manual_reply.h"
#include "conversations/older_messages_command.h"
#include "conversations/role_debug.h"
#include "conversations/simulate_incoming_command.h"
#include "customer/acceptance_run.h"
#include "customer/engine_summary.h"
#include "image_studio/studio_async_commands.h"
#include "image_studio/studio_commands.h"
#include "listing/draft_generation.h"
#include "listing/listing_export.h"
#include "listing/listing_photo_import.h"
#include "listing/reference_confirmation.h"
#include "listing/reference_research.h"
#include "listing/review_commands.h"
#include "listing/sample_confirmation.h"
#include "listing_images/adjust_listing_image.h"
#include "listing_images/generate_listing_images.h"
#include "listing_images/retry_listing_images.h"
#include "operations/bootstrap_operations.h"
#include "operations/erp_commands.h"
#include "operations/inventory_commands.h"
#include "operations/product_commands.h"
#include "pipeline/reply_record_commands.h"
#include "pipeline/role_profile_commands.h"
#include "product_creative/acceptance_command.h"
#include "product_creative/creative_execution.h"
#include "product_creative/creative_review_commands.h"
#include "product_creative/creative_sample_confirmation.h"
#include "product_creative/creative_task_creation.h"
#include "product_engine/product_engine_commands.h"
#include "product_knowledge/product_knowledge_commands.h"
#include "runtime/supervisor_command.h"
#include "sessions/customer_service_surface.h"
#include "sessions/manual_reply_command.h"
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

using command::arg;
using command::CommandMode;
using command::CommandOptions;
using command::entry;

// Mode sync commands whose work waits on a model or media service.
constexpr command::CommandOptions kCallsService{.waits_outside = true};
// Mode sync commands that call a service without the shared state (the
// update check and install).
constexpr command::CommandOptions kStatelessService{.needs_state = false, .waits_outside = true};
// Stateless commands that hand a file or an address to the desktop's opener.
constexpr command::CommandOptions kStatelessOpener{.needs_state = false, .waits_outside = true};

}  // namespace

std::span<const command::CommandSpec> command_table() {
  // Every command whose work exists; each subsystem adds its rows as it
  // arrives. A name not listed here is not a command.
  static const std::vector<command::CommandSpec> kTable = {
      entry("bootstrap", command::CommandMode::kSync, &bootstrap),
      entry("get_startup_status", command::CommandMode::kSync, command::CommandOptions{.needs_state = false}, &get_startup_status_command),
      entry("set_startup_enabled", command::CommandMode::kSync, command::CommandOptions{.needs_state = false},
              &set_startup_enabled_command, arg<bool>("enabled")),
      entry("open_user_manual", command::CommandMode::kSync, kStatelessOpener, &open_user_manual_command),
      entry("check_for_update", command::CommandMode::kSync, kStatelessService, &cloud_client::check_for_update_command),
      entry("download_and_install_update", command::CommandMode::kSync, kStatelessService,
            &cloud_client::download_and_install_update_command, arg<std::string>("version")),
      entry("open_web_address", command::CommandMode::kSync, kStatelessOpener, &open_web_address_command,
              arg<std::string>("address")),
      entry("get_runtime_supervisor", command::CommandMode::kAsyncPool, &runtime::get_runtime_supervisor),
      entry("bootstrap_operations", command::CommandMode::kAsyncTask, &operations::bootstrap_operations),
      entry("poll_platform_sessions", command::CommandMode::kAsyncTask, &sessions::poll_platform_sessions,
              arg<std::optional<std::string>>("knownRevision")),
      entry("open_platform_customer_service", command::CommandMode::kAsyncTask,
              &sessions::open_platform_customer_service_command, arg<std::string>("accountId"),
              arg<std::optional<std::string>>("surface")),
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
      // Platform sessions: the page-adaptation panel's selector profiles
      entry("get_platform_selector_profiles", command::CommandMode::kSync, &sessions::get_platform_selector_profiles),
      entry("save_platform_selector_profile", command::CommandMode::kSync, &sessions::save_platform_selector_profile,
              arg<std::string>("accountId"), arg<std::string>("platform"), arg<std::string>("composerSelector"),
              arg<std::string>("sendButtonSelector")),
      entry("reset_platform_selector_profile", command::CommandMode::kSync, &sessions::reset_platform_selector_profile,
              arg<std::string>("accountId")),
      // Stores and their platform accounts
      entry("add_store", command::CommandMode::kSync, &stores::add_store, arg<stores::AddStoreInput>("input")),
      entry("toggle_store", command::CommandMode::kSync, &stores::toggle_store, arg<std::string>("storeId")),
      entry("set_store_reply_mode", command::CommandMode::kSync, &stores::set_store_reply_mode, arg<std::string>("storeId"),
              arg<std::string>("mode")),
      entry("add_platform_account", command::CommandMode::kSync, &stores::add_platform_account,
              arg<stores::PlatformAccountInput>("input")),
      entry("upsert_platform_account", command::CommandMode::kSync, &stores::upsert_platform_account,
              arg<stores::UpsertPlatformAccountInput>("input")),
      entry("set_platform_account_status", command::CommandMode::kSync, &stores::set_platform_account_status,
              arg<std::string>("accountId"), arg<PlatformLoginStatus>("status")),
      // Platform account checks: verified on this computer, they wait on login windows and desktop clients
      entry("account_complete_login", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::account_complete_login_command, arg<std::string>("accountId")),
      entry("account_reconnect", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::account_reconnect_command, arg<std::string>("accountId")),
      entry("account_health_check", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::account_health_check_command, arg<std::string>("accountId")),
      // Platform login windows and login checks (window and client steps wait on the desktop)
      entry("open_platform_login", command::CommandMode::kAsyncTask, &stores::open_platform_login_command,
              arg<std::string>("accountId")),
      entry("hide_platform_login", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::hide_platform_login_command, arg<std::string>("accountId")),
      entry("close_platform_login", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::close_platform_login_command, arg<std::string>("accountId")),
      entry("check_platform_login", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &stores::check_platform_login_command, arg<std::string>("accountId")),
      // The read-only probe of an account's session page or Qianniu workbench
      entry("probe_platform_surface", command::CommandMode::kAsyncTask, &sessions::probe_platform_surface_command,
              arg<std::string>("accountId")),
      entry("account_set_auto_reconnect", command::CommandMode::kSync, &stores::account_set_auto_reconnect_command,
              arg<std::string>("accountId"), arg<bool>("enabled")),
      // Stores: removing an account with its store
      entry("remove_platform_account", command::CommandMode::kSync, &stores::remove_platform_account_command,
              arg<std::string>("accountId")),
      // Reply pipeline: the seller's rules, knowledge entries and text replacements
      entry("upsert_rule", command::CommandMode::kSync, &pipeline::upsert_rule, arg<pipeline::UpsertRuleInput>("input")),
      entry("delete_rule", command::CommandMode::kSync, &pipeline::delete_rule, arg<std::string>("ruleId")),
      entry("upsert_knowledge", command::CommandMode::kSync, &pipeline::upsert_knowledge,
              arg<pipeline::UpsertKnowledgeInput>("input")),
      entry("delete_knowledge", command::CommandMode::kSync, &pipeline::delete_knowledge, arg<std::string>("knowledgeId")),
      entry("upsert_replacement", command::CommandMode::kSync, &pipeline::upsert_replacement,
              arg<pipeline::UpsertReplacementInput>("input")),
      entry("delete_replacement", command::CommandMode::kSync, &pipeline::delete_replacement,
              arg<std::string>("replacementId")),
      // Reply pipeline: the AI role profile
      entry("get_ai_role_profile", command::CommandMode::kSync, &pipeline::get_ai_role_profile_command),
      entry("save_ai_role_profile", command::CommandMode::kSync, &pipeline::save_ai_role_profile_command,
              arg<pipeline::StoreCustomerProfile>("profile")),
      // Reply pipeline: the role dry run (plans once; waits on the model)
      entry("debug_role_reply", command::CommandMode::kSync, kCallsService, &conversations::debug_role_reply,
              arg<conversations::RoleDebugInput>("input")),
      // Message intake: the test dialog's buyer message (plans a reply; may wait on the model)
      entry("simulate_incoming", command::CommandMode::kSync, kCallsService, &conversations::simulate_incoming,
              arg<conversations::SimulateIncomingInput>("input")),
      // Conversations: the seller's state changes and manual reply (the page send waits on the platform)
      entry("set_conversation_mode", command::CommandMode::kSync, &conversations::set_conversation_mode,
              arg<std::string>("conversationId"), arg<ConversationMode>("mode")),
      entry("mark_conversation_read", command::CommandMode::kSync, &conversations::mark_conversation_read,
              arg<std::string>("conversationId")),
      // The message pane's older messages of an open conversation (read only)
      entry("load_older_messages", command::CommandMode::kSync, &conversations::load_older_messages_command,
              arg<std::string>("conversationId"), arg<std::string>("beforeMessageId")),
      entry("mark_conversation_reviewed", command::CommandMode::kSync, &conversations::mark_conversation_reviewed,
              arg<std::string>("conversationId")),
      entry("send_manual_reply", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &sessions::send_manual_reply, arg<std::string>("conversationId"), arg<std::string>("text")),
      // Workflow tasks: creation, decisions, local execution and approval events
      entry("create_workflow_task", command::CommandMode::kSync, &approvals::create_workflow_task,
              arg<approvals::CreateWorkflowTaskInput>("input")),
      entry("approve_workflow_task", command::CommandMode::kSync, &approvals::approve_workflow_task,
              arg<std::string>("taskId"), arg<std::optional<std::string>>("approver")),
      entry("reject_workflow_task", command::CommandMode::kSync, &approvals::reject_workflow_task, arg<std::string>("taskId"),
              arg<std::optional<std::string>>("reason")),
      entry("execute_workflow_task", command::CommandMode::kSync, &approvals::execute_workflow_task,
              arg<std::string>("taskId")),
      entry("ingest_approval_event", command::CommandMode::kSync, &approvals::ingest_approval_event,
              arg<approvals::IngestApprovalEventInput>("input")),
      // Review automation: the seller's decision, and for a channel task the approval on the platform page
      entry("review_automation", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &approvals::review_automation, arg<approvals::ApprovalReviewInput>("input")),
      // Operations: the product catalogue, its stock rows and their safety-stock policy
      entry("upsert_product", command::CommandMode::kSync, &operations::upsert_product,
              arg<operations::UpsertProductInput>("input")),
      entry("set_product_platform_status", command::CommandMode::kSync, &operations::set_product_platform_status,
              arg<std::string>("productId"), arg<ListingStatus>("status")),
      entry("upsert_inventory", command::CommandMode::kSync, &operations::upsert_inventory,
              arg<operations::UpsertInventoryInput>("input")),
      entry("set_inventory_policy", command::CommandMode::kSync, &operations::set_inventory_policy,
              arg<operations::InventoryPolicyInput>("input")),
      // Operations: ERP connections (the connection test waits on the remote ERP)
      entry("configure_erp", command::CommandMode::kSync, &operations::configure_erp,
              arg<operations::OperationsErpInput>("input")),
      entry("upsert_erp_connection", command::CommandMode::kSync, &operations::upsert_erp_connection,
              arg<operations::UpsertErpConnectionInput>("input")),
      entry("test_erp_connection", command::CommandMode::kSync, kCallsService, &operations::test_erp_connection,
              arg<std::string>("connectionId")),
      entry("sync_erp_connection", command::CommandMode::kSync, &operations::sync_erp_connection,
              arg<std::string>("connectionId")),
      entry("sync_erp", command::CommandMode::kSync, &operations::sync_erp),
      entry("set_erp_auto_listing", command::CommandMode::kSync, &operations::set_erp_auto_listing, arg<bool>("enabled")),
      // Product knowledge: sheets, their local analysis and a person's confirmation
      entry("get_product_knowledge", command::CommandMode::kSync, &product_knowledge::get_product_knowledge_command),
      entry("analyze_product_knowledge", command::CommandMode::kSync, &product_knowledge::analyze_product_knowledge,
              arg<product_knowledge::ProductKnowledgeInput>("input")),
      entry("save_product_knowledge", command::CommandMode::kSync, &product_knowledge::save_product_knowledge,
              arg<product_knowledge::ProductKnowledgeSaveInput>("input")),
      entry("delete_product_knowledge", command::CommandMode::kSync, &product_knowledge::delete_product_knowledge,
              arg<std::string>("knowledgeId")),
      // Product engine: analysis tasks from the seller's text and photo, and their confirmation
      entry("get_product_engine_tasks", command::CommandMode::kSync, &product_engine::get_product_engine_tasks_command),
      entry("analyze_product_engine", command::CommandMode::kSync, kCallsService, &product_engine::analyze_product_engine,
              arg<product_engine::ProductAnalysisInput>("input")),
      entry("confirm_product_engine", command::CommandMode::kSync, &product_engine::confirm_product_engine,
              arg<product_engine::ProductAnalysisConfirmInput>("input")),
      entry("delete_product_engine_task", command::CommandMode::kSync, &product_engine::delete_product_engine_task,
              arg<std::string>("taskId")),
      // Listing drafts: photo import, image exports and deletion (local files only)
      entry("import_listing_photo", command::CommandMode::kSync, &listing::import_listing_photo_command,
              arg<listing::ImportListingPhotoInput>("input")),
      entry("export_listing_image_set", command::CommandMode::kSync, &listing::export_listing_image_set,
              arg<std::string>("draftId"), arg<std::string>("destinationDirectory")),
      entry("export_listing_image", command::CommandMode::kSync, &listing::export_listing_image,
              arg<std::string>("sourcePath"), arg<std::string>("destinationPath")),
      entry("delete_listing_draft", command::CommandMode::kSync, &listing::delete_listing_draft,
              arg<std::string>("draftId")),
      // Listing drafts: identify, correct and plan (vision, search, downloads and the copy model)
      entry("generate_listing_draft", command::CommandMode::kSync, kCallsService, &listing::generate_listing_draft,
              arg<listing::GenerateListingDraftInput>("input")),
      // Listing images: the sample, the rest of the set and the older batch retry (minutes of image and vision calls)
      entry("generate_listing_images", command::CommandMode::kSync, kCallsService,
              &listing_images::generate_listing_images, arg<listing::GenerateListingImagesInput>("input")),
      entry("retry_listing_images", command::CommandMode::kSync, kCallsService, &listing_images::retry_listing_images,
              arg<std::string>("draftId")),
      // Listing drafts: the seller's review and the restore of an image's earlier version
      entry("review_listing_draft", command::CommandMode::kSync, &listing::review_listing_draft,
              arg<listing::ReviewListingDraftInput>("input")),
      entry("restore_listing_image_version", command::CommandMode::kSync, &listing::restore_listing_image_version,
              arg<listing::RestoreListingImageVersionInput>("input")),
      entry("adjust_listing_image", command::CommandMode::kSync, kCallsService, &listing_images::adjust_listing_image,
              arg<listing::AdjustListingImageInput>("input")),
      entry("research_listing_references", command::CommandMode::kSync, kCallsService,
              &listing::research_listing_references, arg<listing::ResearchListingReferencesInput>("input")),
      entry("confirm_listing_references", command::CommandMode::kSync, &listing::confirm_listing_references,
              arg<listing::ConfirmListingReferencesInput>("input")),
      entry("confirm_listing_sample", command::CommandMode::kSync, &listing::confirm_listing_sample,
              arg<listing::ConfirmListingSampleInput>("input")),
      // Product creative: tasks from a confirmed analysis, the seller's review, decisions, feedback and verifications
      entry("create_product_creative_task", command::CommandMode::kSync,
              &product_creative::create_product_creative_task,
              arg<product_engine::ProductAnalysisResult>("analysis"), arg<std::optional<std::string>>("sourceImage"),
              arg<std::string>("productId"), arg<std::string>("storeId")),
      entry("get_product_creative_tasks", command::CommandMode::kSync, &product_creative::get_product_creative_tasks),
      entry("approve_product_creative_task", command::CommandMode::kSync,
              &product_creative::approve_product_creative_task, arg<std::string>("taskId")),
      entry("reject_product_creative_task", command::CommandMode::kSync,
              &product_creative::reject_product_creative_task, arg<std::string>("taskId")),
      entry("get_product_creative_decisions", command::CommandMode::kSync,
              &product_creative::get_product_creative_decisions, arg<std::string>("taskId")),
      entry("get_product_creative_feedback", command::CommandMode::kSync,
              &product_creative::get_product_creative_feedback, arg<std::optional<std::string>>("taskId")),
      entry("save_product_creative_feedback", command::CommandMode::kSync,
              &product_creative::save_product_creative_feedback, arg<product_creative::CreativeFeedbackInput>("input")),
      entry("get_product_image_verifications", command::CommandMode::kSync,
              &product_creative::get_product_image_verifications, arg<std::string>("taskId")),
      entry("save_product_image_verification", command::CommandMode::kSync,
              &product_creative::save_product_image_verification,
              arg<product_creative::ProductImageVerification>("verification")),
      // Product creative: the acceptance checklist of a task (a read of its row, verifications and files)
      entry("get_product_creative_acceptance", command::CommandMode::kSync,
              &product_creative::get_product_creative_acceptance, arg<std::string>("taskId")),
      // Product creative: the sample and the remaining images through the listing chain (minutes), the sample's confirmation
      entry("start_product_creative_sample", command::CommandMode::kSync, kCallsService,
              &product_creative::start_product_creative_sample_command, arg<std::string>("taskId")),
      entry("confirm_product_creative_sample", command::CommandMode::kSync,
              &product_creative::confirm_product_creative_sample_command, arg<std::string>("taskId")),
      entry("start_product_creative_remaining", command::CommandMode::kSync, kCallsService,
              &product_creative::start_product_creative_remaining_command, arg<std::string>("taskId")),
      // Image studio: the short commands (create, list, confirm, seller links, delete, cost hint, shared service)
      entry("create_image_studio_task", command::CommandMode::kSync, &image_studio::create_image_studio_task,
              arg<image_studio::CreateImageStudioInput>("input")),
      entry("get_image_studio_tasks", command::CommandMode::kSync, &image_studio::list_image_studio_tasks),
      entry("confirm_image_studio_facts", command::CommandMode::kSync, &image_studio::confirm_image_studio_facts,
              arg<image_studio::ConfirmImageStudioFactsInput>("input")),
      entry("confirm_image_studio_sample", command::CommandMode::kSync, &image_studio::confirm_image_studio_sample,
              arg<std::string>("taskId")),
      entry("add_image_studio_reference_url", command::CommandMode::kSync, kCallsService,
              &image_studio::add_image_studio_reference_url, arg<std::string>("taskId"), arg<std::string>("url"),
              arg<std::string>("angle")),
      entry("delete_image_studio_task", command::CommandMode::kSync, &image_studio::delete_image_studio_task,
              arg<std::string>("taskId")),
      entry("get_image_studio_cost_hint", command::CommandMode::kSync, &image_studio::get_image_studio_cost_hint,
              arg<std::string>("taskId")),
      entry("get_shared_image_service_status", command::CommandMode::kSync,
              &image_studio::get_shared_image_service_status),
      // Image studio: the long steps (photo analysis, planning, replanning, angle research, the image runs), each a job of its own
      entry("analyze_image_studio_task", command::CommandMode::kAsyncPool,
              &image_studio::analyze_image_studio_task_command, arg<std::string>("taskId")),
      entry("plan_image_studio_task", command::CommandMode::kAsyncPool, &image_studio::plan_image_studio_task_command,
              arg<std::string>("taskId")),
      entry("replan_image_studio_task", command::CommandMode::kAsyncPool,
              &image_studio::replan_image_studio_task_command, arg<std::string>("taskId")),
      entry("research_image_studio_angles", command::CommandMode::kAsyncPool,
              &image_studio::research_image_studio_angles_command, arg<std::string>("taskId")),
      entry("generate_image_studio_sample", command::CommandMode::kAsyncPool,
              &image_studio::generate_image_studio_sample_command, arg<std::string>("taskId")),
      entry("generate_image_studio_set", command::CommandMode::kAsyncPool,
              &image_studio::generate_image_studio_set_command, arg<std::string>("taskId")),
      entry("generate_image_studio_remaining", command::CommandMode::kAsyncPool,
              &image_studio::generate_image_studio_remaining_command, arg<std::string>("taskId")),
      // Customer engine: the summary the inbox polls
      entry("get_customer_engine_summary", command::CommandMode::kAsyncPool, &customer::get_customer_engine_summary_command),
      // Customer engine: the acceptance replay (up to forty model calls)
      entry("run_customer_ai_acceptance", command::CommandMode::kSync, kCallsService,
              &customer::run_customer_ai_acceptance_command, arg<customer::CustomerAiAcceptanceInput>("input")),
      // Approval policies: saved rules that decide waiting workflow tasks
      entry("list_approval_policies", command::CommandMode::kSync, &approvals::list_approval_policies),
      entry("upsert_approval_policy", command::CommandMode::kSync, &approvals::upsert_approval_policy,
              arg<approvals::UpsertApprovalPolicyInput>("input")),
      entry("delete_approval_policy", command::CommandMode::kSync, &approvals::delete_approval_policy,
              arg<std::string>("policyId")),
      entry("evaluate_approval_policy", command::CommandMode::kSync, &approvals::evaluate_approval_policy,
              arg<std::string>("taskId")),
      // Approval channels: the seller's switches and the channel's approval window (window steps wait on the desktop)
      entry("configure_platform_approval_channel", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &approvals::configure_platform_approval_channel_command, arg<std::string>("accountId"),
              arg<bool>("monitorEnabled"), arg<bool>("autoApproveEnabled")),
      entry("open_platform_approval_channel", command::CommandMode::kAsyncTask,
              &approvals::open_platform_approval_channel_command, arg<std::string>("accountId")),
      entry("hide_platform_approval_channel", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &approvals::hide_platform_approval_channel_command, arg<std::string>("accountId")),
      // Cloud client: address, code and token, the status the shell polls, the offline queue and the reports
      entry("cloud_client_configure", command::CommandMode::kSync, &cloud_client::cloud_client_configure_command,
              arg<cloud_client::CloudClientConfigureInput>("input")),
      entry("cloud_client_status", command::CommandMode::kSync, &cloud_client::cloud_client_status_command),
      entry("cloud_client_flush_queue", command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_flush_queue_command),
      entry("cloud_client_report_error", command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_report_error_command, arg<cloud_client::CloudClientErrorInput>("input")),
      entry("cloud_client_report_usage", command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_report_usage_command, arg<cloud_client::CloudClientUsageInput>("input")),
      entry("cloud_client_sync", command::CommandMode::kSync, kCallsService, &cloud_client::cloud_client_sync_command),
  };
  return kTable;
}

}  // namespace lumora::app
