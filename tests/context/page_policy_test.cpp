// Page policies: the configured policy read into directives and written
// back, extended by the page's script and style hashes.
#include <gtest/gtest.h>

#include <vector>

#include "context/app_configuration.h"
#include "context/page_policy.h"

namespace lumora::context {
namespace {

// The single quotes are part of the value: CSP writes hash sources quoted, and the tests expect
// this exact text in the policy.
constexpr std::string_view kScriptHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
constexpr std::string_view kStyleHash = "'sha256-ZZZZQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

TEST(PagePolicy, ReadsAndWritesTheConfiguredPolicyUnchanged) {
  const auto directives = parse_policy(kContentSecurityPolicy);
  // The count here and the positions read below and in the script hash test follow the configured
  // policy, so adding or reordering its directives means updating them.
  ASSERT_EQ(directives.size(), 9u);
  EXPECT_EQ(directives[3],
            (PolicyDirective{"img-src", {"'self'", "asset:", "http://asset.localhost", "https:", "data:", "blob:"}}));
  // Compares the whole text, so this holds only while the configured policy is spaced the way the
  // writer spaces it.
  EXPECT_EQ(write_policy(directives), kContentSecurityPolicy);
  // No hashes: the policy goes out as configured.
  EXPECT_EQ(build_page_policy(kContentSecurityPolicy, {}), kContentSecurityPolicy);
}

TEST(PagePolicy, ToleratesLooseSpacingAndRepeatedDirectives) {
  // The empty pieces around the semicolons give no directive, and the second script-src is dropped
  // rather than merged: its "c" appears nowhere.
  const auto directives = parse_policy("  default-src   'self' ;;script-src a  b;  script-src c ; ");
  ASSERT_EQ(directives.size(), 2u);
  EXPECT_EQ(directives[0], (PolicyDirective{"default-src", {"'self'"}}));
  EXPECT_EQ(directives[1], (PolicyDirective{"script-src", {"a", "b"}}));
}

TEST(PagePolicy, AppendsScriptHashesAfterSelfAndLeavesStylesAlone) {
  const CspHashSource hashes[] = {{CspHashKind::kScript, kScriptHash}};
  const auto directives = parse_policy(build_page_policy(kContentSecurityPolicy, hashes));
  ASSERT_EQ(directives.size(), 9u);
  EXPECT_EQ(directives[1], (PolicyDirective{"script-src", {"'self'", std::string(kScriptHash)}}));
  // Browsers ignore 'unsafe-inline' once its directive holds a hash, so a hash landing here would
  // block inline styles.
  EXPECT_EQ(directives[2], (PolicyDirective{"style-src", {"'self'", "'unsafe-inline'"}}));
}

TEST(PagePolicy, CreatesMissingDirectivesWithSelf) {
  const CspHashSource hashes[] = {{CspHashKind::kStyle, kStyleHash},
                                  {CspHashKind::kScript, kScriptHash},
                                  {CspHashKind::kScript, "'sha256-b'"}};
  // The existing style-src gains 'self' before its hash; the missing script-src is added last, its
  // two hashes sharing one 'self' in the order given.
  EXPECT_EQ(build_page_policy("default-src 'none'; style-src https:", hashes),
            "default-src 'none'; style-src https: 'self' " + std::string(kStyleHash) + "; script-src 'self' " +
                std::string(kScriptHash) + " 'sha256-b'");
}

}  // namespace
}  // namespace lumora::context
