// Schema texts of the operations, listing and AI model-centre tables that the
// base batch creates beside the core tables: workflow_tasks, products,
// listing_drafts, listing_recognition_cache, inventory, erp_connections,
// approval_policies, platform_approval_channels and the four ai_* tables,
// with their indexes.
//
// Constant texts only; safe to read from any thread.
#pragma once

#include <string_view>

namespace lumora::db {

// workflow_tasks, products, listing_drafts, listing_recognition_cache,
// inventory, erp_connections, approval_policies, platform_approval_channels,
// in this order.
extern const std::string_view kOperationsTables;

// ai_provider_profiles, ai_model_profiles, ai_model_credentials,
// ai_model_call_records, in this order.
extern const std::string_view kAiModelCentreTables;

// idx_ai_model_calls_created, idx_ai_model_calls_model.
extern const std::string_view kAiModelCentreIndexes;

// idx_workflow_tasks_status, idx_products_store, idx_listing_drafts_status,
// idx_listing_drafts_store, idx_listing_recognition_cache_source,
// idx_inventory_product, idx_erp_status, idx_approval_policies_order,
// idx_platform_approval_channels_monitor, in this order.
extern const std::string_view kOperationsIndexes;

}  // namespace lumora::db
