/*
 * Checks which spellings of a platform name count as the same platform, and pins the results of
 * key normalization and canonical lookup.
 */
#include <gtest/gtest.h>

#include "domain/platform_names.h"

namespace lumora::stores {
namespace {

TEST(PlatformNames, AliasesDenoteOnePlatformAndOtherNamesCompareByKey) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Case cases[] = {
      {"美团外卖", "meituan", true},   {"MT", "美团", true},
      {"京东", "JD", true},            {"京麦", "jingdong", true},
      {"pdd", "拼多多店铺", true},     {" JD ", "jd", true},
      {"Douyin Shop", "douyin-shop", true}, {"a/b_c", "A_B C", true},
      {"淘宝", "天猫", false},         {"mtx", "mt", false},
      {"meituan", "jd", false},        {"淘宝", "meituan", false},
      {"\u3000douyin", "douyin", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domain::same_platform(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The swapped call checks that argument order doesn't matter.
    EXPECT_EQ(domain::same_platform(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
  EXPECT_EQ(domain::normalize_platform_key(" Douyin Shop/Pro-X "), "douyin_shop_pro_x");
  EXPECT_EQ(domain::canonical_platform("美团外卖"), "meituan");
  EXPECT_EQ(domain::canonical_platform(" JD "), "jd");
  // A name outside the known aliases gives no canonical platform, even when it starts with one.
  EXPECT_EQ(domain::canonical_platform("jdx"), std::nullopt);
  EXPECT_EQ(domain::canonical_platform("xianyu"), std::nullopt);
}

}  // namespace
}  // namespace lumora::stores
