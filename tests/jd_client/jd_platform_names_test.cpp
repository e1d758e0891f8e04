// Which platform names denote JD.
#include "domain/jd_platform_names.h"

#include <gtest/gtest.h>

namespace lumora::jd_client {
namespace {

TEST(JdPlatformNames, OnlyJdNamesUpToCaseBlanksAndSeparators) {
  struct Case {
    std::string_view name;
    bool jd;
  };
  const Case cases[] = {
      {"JD", true},
      {"  jingDong\t", true},
      {"jing-mai", true},
      {"Dong_Dong", true},
      {"京 东", true},
      {"京_东", true},
      {"咚咚/工作台", true},
      {"商家咚咚", true},
      {"京东咚咚", true},
      {"\u3000京麦\u3000", true},  // ideographic blanks at the ends are white space too
      {"j.d", false},
      {"京东旗舰店", false},
      {"ＪＤ", false},  // full-width letters
      {"jd shop", false},
      {"", false},
      {"京\u3000东", false},  // only blanks, '-', '/' and '_' are removed inside
  };
  for (const Case& c : cases) EXPECT_EQ(domain::is_jd_platform(c.name), c.jd) << c.name;
}

}  // namespace
}  // namespace lumora::jd_client
