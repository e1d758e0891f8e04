// What ties a platform account to its windows and its browser profile: the
// window labels made from the account id, the profile folder made from the
// profile id, and the pages a login window may navigate to.
//
// An account's login window and its hidden background session window share
// one label and one profile folder; windows are found by label each time
// they are needed. Pure functions; safe on any thread.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::stores {

// The name of the navigation policy as login audit events record it.
inline constexpr std::string_view kLoginNavigationPolicy = "WHITELIST_PLUS_ABOUT_BLANK_BOOTSTRAP";
inline constexpr std::string_view kBadProfileIdText = "账号档案 ID 含有非法路径字符";

// The account id with every character dropped that is not an ASCII letter,
// digit, '-' or '_'; possibly empty. Ids differing only in dropped
// characters give the same part.
std::string window_label_part(std::string_view account_id);

// "platform-login-<part>", "account" standing for an empty part.
std::string login_window_label(std::string_view account_id);
// "platform-approval-<part>-prescription", likewise.
std::string approval_window_label(std::string_view account_id);

// True for 1 to 128 bytes of ASCII letters, digits, '-' and '_'.
bool is_valid_profile_id(std::string_view profile_id);

// <local data>/webview2/accounts/<profile id>; fails with kBadProfileIdText
// for an id that is not valid. Only computes the path.
Result<std::filesystem::path> account_profile_dir(const std::filesystem::path& local_data_dir,
                                                  std::string_view profile_id);

// <local data>/webview2/approval/<profile id>: the folder of an account's
// approval window when that back office runs in a browser of its own
// (Taobao's), beside the account's login profile. It holds the back office's
// login as well, so it goes with the account. Fails like account_profile_dir.
Result<std::filesystem::path> separate_approval_profile_dir(const std::filesystem::path& local_data_dir,
                                                            std::string_view profile_id);

// Whether a login window may load the address: about:blank (any query or
// fragment) always; otherwise exactly what url_host_allowed allows. An
// address that cannot be judged is refused.
bool login_navigation_allowed(std::string_view address, std::span<const std::string_view> allowed_domains);

}  // namespace lumora::stores
