// The role dialog's commands: "get_ai_role_profile" reads the shared role
// profile (seeding it on the first read) and "save_ai_role_profile" checks,
// stores and audits the seller's edit. Both answer with the profile's JSON
// object, or with the failure text.
//
// Each body opens its own connection; safe to run from any worker thread.
#pragma once

#include "common/result.h"
#include "pipeline/role_profile.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::pipeline {

// The shared role profile, seeded on the first read.
Result<StoreCustomerProfile> get_ai_role_profile_command(command::CommandContext& context);

// Stores the profile, then records "customer.role_saved" with the submitted
// choices and the sizes of the three lists. The answer is the profile as
// submitted with storeId "default" and an empty storeName. When the audit
// write fails the command reports that failure though the profile is saved.
Result<StoreCustomerProfile> save_ai_role_profile_command(command::CommandContext& context,
                                                          StoreCustomerProfile profile);

}  // namespace lumora::pipeline
