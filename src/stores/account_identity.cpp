/*
 * Composes the names of a new platform account from one random profile id, and holds outside
 * account ids to the profile id rule.
 */
#include "stores/account_identity.h"

#include "common/ids.h"
#include "common/text.h"
#include "stores/account_windows.h"

namespace lumora::stores {

std::string new_account_id() { return new_row_id("account-"); }

std::string new_profile_id() { return uuid_hyphenated(random_uuid_v4()); }

// Platform "jd" with profile id "1a2b3c4d-..." gives "jd-account-1a2b3c4d", as the cut falls
// before the first hyphen.
std::string default_profile_name(std::string_view platform, std::string_view profile_id) {
  return std::string(platform) + "-account-" + truncate_chars(profile_id, 8);
}

Result<std::string> default_profile_path(const std::filesystem::path& local_data_dir, std::string_view profile_id) {
  auto folder = LUMORA_TRY(account_profile_dir(local_data_dir, profile_id));
  return folder.string();
}

bool is_valid_account_id(std::string_view account_id) {
  // The same alphabet and length bound as profile ids.
  return is_valid_profile_id(account_id);
}

}  // namespace lumora::stores
