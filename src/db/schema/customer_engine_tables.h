// Schema steps of the customer-engine tables: personas, reply plans,
// feedback and reply quality (first step); the per-store customer profiles,
// the shared AI role profile and the learnt page selectors (second step); the
// later profile columns with the filling of empty principles and promises
// (third step).
//
// Each step runs on the caller's connection (one thread at a time), is
// harmless when repeated and returns SQLite's error text on failure.
#pragma once

#include <span>

#include "common/result.h"
#include "db/column_migration.h"
#include "db/connection.h"

namespace lumora::db {

// customer_personas, reply_plans, customer_feedback, customer_reply_quality,
// their indexes and the personas 'sales', 'professional', 'after_sales';
// marker customer_engine_v1.
Status ensure_customer_engine_schema(DbConnection& connection);

// store_customer_profiles and its index, ai_role_profile,
// platform_selector_profiles and the persona 'friendly'; marker
// customer_engine_v2.
Status ensure_customer_engine_schema_v2(DbConnection& connection);

// The five later columns of store_customer_profiles, then the default
// principle and promise for profiles that hold none; marker
// customer_engine_v3.
Status ensure_customer_engine_schema_v3(DbConnection& connection);

// The five later columns of store_customer_profiles, in their order.
std::span<const ColumnAddition> store_customer_profile_column_additions();

}  // namespace lumora::db
