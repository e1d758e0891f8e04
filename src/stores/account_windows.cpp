/*
 * Derives window labels from account ids and profile folders from profile ids, and decides which
 * addresses a login may navigate to. Both kinds of id are held to one ASCII character set, but
 * differently: an account id loses its other characters, while a profile id holding one is
 * refused.
 */
#include "stores/account_windows.h"

#include "net/web_address.h"
#include "stores/login_strategy.h"

namespace lumora::stores {
namespace {

bool is_label_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

// An id with no usable character, such as one wholly in Chinese, becomes "account", so such ids
// share one label.
std::string effective_label_part(std::string_view account_id) {
  std::string part = window_label_part(account_id);
  return part.empty() ? std::string("account") : part;
}

}  // namespace

// Different ids can give the same part: "a.b" and "ab" both yield "ab".
std::string window_label_part(std::string_view account_id) {
  // Bytes of multi-byte UTF-8 characters are all >= 0x80, so dropping every
  // byte outside the ASCII set drops exactly the other characters.
  std::string part;
  for (unsigned char c : account_id) {
    if (is_label_char(c)) part.push_back(static_cast<char>(c));
  }
  return part;
}

std::string login_window_label(std::string_view account_id) {
  return "platform-login-" + effective_label_part(account_id);
}

std::string approval_window_label(std::string_view account_id) {
  return "platform-approval-" + effective_label_part(account_id) + "-prescription";
}

// The character set has no dot, slash or colon, so an accepted id is a single folder name and
// cannot lead out of its parent folder.
bool is_valid_profile_id(std::string_view profile_id) {
  if (profile_id.empty() || profile_id.size() > 128) return false;
  for (unsigned char c : profile_id) {
    if (!is_label_char(c)) return false;
  }
  return true;
}

Result<std::filesystem::path> account_profile_dir(const std::filesystem::path& local_data_dir,
                                                  std::string_view profile_id) {
  if (!is_valid_profile_id(profile_id)) return fail(std::string(kBadProfileIdText));
  return local_data_dir / "webview2" / "accounts" / std::string(profile_id);
}

Result<std::filesystem::path> separate_approval_profile_dir(const std::filesystem::path& local_data_dir,
                                                            std::string_view profile_id) {
  if (!is_valid_profile_id(profile_id)) return fail(std::string(kBadProfileIdText));
  return local_data_dir / "webview2" / "approval" / std::string(profile_id);
}

bool login_navigation_allowed(std::string_view address, std::span<const std::string_view> allowed_domains) {
  auto parsed = net::parse_web_address(address);
  if (!parsed) return false;
  // A blank page is accepted before the domain list is consulted, since about:blank has no host to
  // match.
  if (parsed->scheme == "about" && parsed->path == "blank") return true;
  return stores::url_host_allowed(*parsed, allowed_domains);
}

}  // namespace lumora::stores
