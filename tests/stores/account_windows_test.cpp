// Window labels, profile folders and the login windows' navigation policy.
#include <gtest/gtest.h>

#include <string>

#include "domain/platform_hosts.h"
#include "stores/account_windows.h"

namespace lumora::stores {
namespace {

// Characters outside the kept set are dropped, not replaced, so "1-account-x.y/z" gives
// "1-account-xyz". An id that loses every character, such as "账号" or "./ ", falls back to the word
// "account" in both labels.
TEST(AccountWindowsTest, LabelsKeepOnlyAsciiLettersDigitsDashAndUnderscore) {
  struct Case {
    std::string account_id;
    std::string login;
    std::string approval;
  };
  const Case cases[] = {
      {"1-account-x.y/z", "platform-login-1-account-xyz", "platform-approval-1-account-xyz-prescription"},
      {"1-account-ab/c", "platform-login-1-account-abc", "platform-approval-1-account-abc-prescription"},
      {"账号", "platform-login-account", "platform-approval-account-prescription"},
      {"./ ", "platform-login-account", "platform-approval-account-prescription"},
      {"A_b-9é", "platform-login-A_b-9", "platform-approval-A_b-9-prescription"},
      // Ids differing only in dropped characters share their labels.
      {"a.b", "platform-login-ab", "platform-approval-ab-prescription"},
      {"ab", "platform-login-ab", "platform-approval-ab-prescription"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(login_window_label(c.account_id), c.login) << c.account_id;
    EXPECT_EQ(approval_window_label(c.account_id), c.approval) << c.account_id;
  }
  // The fallback belongs to the full labels: the bare part stays empty here.
  EXPECT_EQ(window_label_part("账号"), "");
}

TEST(AccountWindowsTest, ProfileFoldersTakeOnlyPlainIds) {
  const std::filesystem::path root = "/data/local";
  struct Case {
    std::string profile_id;
    bool accepted;
  };
  // 128 characters is the longest id accepted. The id with a NUL is built with an explicit length
  // of 3, because a plain literal would end at "a", which is valid.
  const Case cases[] = {
      {std::string(128, 'a'), true},
      {"acc-1_B", true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a.b", false},
      {"..", false},
      {"a b", false},
      {"a/b", false},
      {"档案", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto folder = account_profile_dir(root, c.profile_id);
    EXPECT_EQ(folder.has_value(), c.accepted) << c.profile_id;
    // gtest shields its macros against a dangling else, so the else below pairs with this if and
    // reads the error only on refusal.
    if (folder) EXPECT_EQ(*folder, root / "webview2" / "accounts" / c.profile_id);
    else EXPECT_EQ(folder.error(), "账号档案 ID 含有非法路径字符");
  }
}

TEST(AccountWindowsTest, LoginWindowsLoadAboutBlankAndHttpsPagesOfTheirDomains) {
  const std::span<const std::string_view> domains = domain::kPinduoduoDomains;
  struct Case {
    std::string url;
    bool allowed;
  };
  // A host must equal the domain or end in a dot plus the domain, in either letter case:
  // "evilpinduoduo.com" has the right ending but no dot before it. The "⒈" is one character that
  // compatibility normalisation turns into "1.", which would make that host read as a subdomain,
  // and it is refused.
  const Case cases[] = {
      {"about:blank", true},
      {"about:blank?x=1#top", true},
      {"about:srcdoc", false},
      {"https://mms.pinduoduo.com/login/", true},
      {"https://pinduoduo.com", true},
      {"https://MMS.PinDuoDuo.com/", true},
      {"http://mms.pinduoduo.com/login/", false},
      {"https://evilpinduoduo.com/", false},
      {"https://pinduoduo.com.evil.example/", false},
      {"https://evil⒈pinduoduo.com/", false},
      {"https://ｍms.pinduoduo.com%00.evil.example/", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(login_navigation_allowed(c.url, domains), c.allowed) << c.url;
  EXPECT_EQ(kLoginNavigationPolicy, "WHITELIST_PLUS_ABOUT_BLANK_BOOTSTRAP");
}

}  // namespace
}  // namespace lumora::stores
