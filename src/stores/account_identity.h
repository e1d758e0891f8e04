// The names a new platform account is given: its id, its profile id, and
// the default profile name and folder text made from them; and the rule an
// account id given from outside must keep.
//
// Pure functions apart from the random ids; safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::stores {

inline constexpr std::string_view kBadAccountIdText = "账号 ID 只能包含字母、数字、“-”和“_”，长度 1 到 128";

// "account-" and the 32 lower-case hexadecimal digits of a random UUID.
std::string new_account_id();

// A random UUID in its hyphenated lower-case form (36 characters).
std::string new_profile_id();

// The platform, "-account-" and the first eight characters of the profile
// id (all of it when shorter).
std::string default_profile_name(std::string_view platform, std::string_view profile_id);

// The text of the account's profile folder under the local data folder;
// fails with the bad profile id text for an id that may not name a folder.
// Only computes the path.
Result<std::string> default_profile_path(const std::filesystem::path& local_data_dir, std::string_view profile_id);

// Whether an id given from outside may name an account: 1 to 128 bytes of
// ASCII letters, digits, '-' and '_'. Window labels keep only these
// characters, so ids that differed elsewhere would share one window.
bool is_valid_account_id(std::string_view account_id);

}  // namespace lumora::stores
