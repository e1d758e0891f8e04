#include "common/key_shape.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumora {
namespace {

TEST(KeyShape, ProviderPrefixesAndLongTokensLookLikeKeys) {
  struct Case {
    std::string_view text;
    bool key;
  };
  const Case cases[] = {
      {"sk-1", true},
      {"sk-ant-api03-AbCd", true},
      {"sk_live_51Hx", true},
      {"AIzaSyD-9", true},
      {"gsk_abc", true},
      {"Bearer sk-proj-1", true},
      {"  sk-typed ", true},
      {"我的密钥是 sk-abc", true},
      {"Zk3q9Lm2Xp7Rt5Vw8Yb4Nc6D", true},           // 24 characters, mixed case and digits
      {"0123456789abcdef0123456789abcdef", true},   // 32 hex digits
      {"550e8400-e29b-41d4-a716-446655440000", false},  // a UUID is an id
      {"sk-", false},
      {"task-12", false},
      {"disk-full", false},
      {"approval-event:meituan:s-mt:rx-1", false},
      {"order_audit_pending_review", false},        // letters only
      {"2026-01-01T00:00:00.000Z", false},          // 24 characters, no lower case
      {"店铺名称很长很长很长很长很长很长很长很长很长", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_api_key(c.text), c.key) << c.text;
}

}  // namespace
}  // namespace lumora
