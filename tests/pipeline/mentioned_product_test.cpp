// Tying a conversation to the one product its text or title names: title
// and code matches, code token boundaries, and the cases that name none.
#include <gtest/gtest.h>

#include "pipeline/mentioned_product.h"
#include "support/schema_database.h"

namespace lumora::pipeline {
namespace {

TEST(CodeToken, MatchesOnlyBetweenCodeBoundaries) {
  struct Case {
    std::string_view text;
    std::string_view code;
    bool found;
  };
  const Case cases[] = {
      {"型号ab-12的", "ab-12", true},
      {"型号ab-123的", "ab-12", false},
      {"xab-12", "ab-12", false},
      {"ab-12_1", "ab-12", false},
      {"ab-123 和 ab-12", "ab-12", true},  // a later occurrence counts
      {"ab-12", " AB-12 ", true},
      {"请问ab12还有吗", "AB12", true},
      {"ab-12!", "ab-12", true},
      {"ab-12", "  ", false},
      {"", "ab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contains_code_token(c.text, c.code), c.found) << c.text << " / " << c.code;
  }
}

class MentionedProductLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.exec(R"sql(
      INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
        ('s1', 'pdd', '一店', 't', 't'), ('s2', 'pdd', '二店', 't', 't');
      INSERT INTO products (id, store_id, platform_product_id, sku, title, enabled, created_at, updated_at) VALUES
        ('p1', 's1', '1001', 'CUP-1', '保温杯', 1, 't', '2025-01-01'),
        ('p2', 's1', '1002', 'LID-2', '保温杯盖', 1, 't', '2025-01-02'),
        ('p3', 's1', '1003', 'AB-12', '', 1, 't', '2025-01-03'),
        ('p4', 's1', '1004', 'OLD-9', '旧款水壶', 0, 't', '2025-01-04'),
        ('p5', 's2', '2001', 'TEA-1', '茶叶罐', 1, 't', '2025-01-05');
    )sql");
  }

  std::optional<std::string> named_id(std::optional<std::string_view> title, std::string_view text) {
    auto found = find_mentioned_product(database_.connection(), "s1", title, text);
    EXPECT_TRUE(found) << found.error();
    if (!found || !*found) return std::nullopt;
    return (*found)->id;
  }

  testing::SchemaDatabase database_;
};

TEST_F(MentionedProductLookup, NamesExactlyOneEnabledProductOfTheStore) {
  struct Case {
    std::optional<std::string_view> title;
    std::string_view text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {std::nullopt, "这个保温杯盖和保温杯一起卖吗", std::nullopt},  // two titles: ambiguous
      {std::nullopt, "保温杯多少钱", "p1"},
      {" 保温杯盖 ", "还有货吗", "p2"},                             // the conversation's title
      {"保温杯盖", "保温杯还有吗", std::nullopt},                   // title names one, text the other
      {" 未关联商品 ", "有货吗", std::nullopt},
      {std::nullopt, "型号ab-12的有吗", "p3"},                     // empty title, found by SKU
      {std::nullopt, "型号ab-123的有吗", std::nullopt},
      {std::nullopt, "链接1002还在吗", "p2"},                       // platform product id
      {std::nullopt, "旧款水壶还卖吗 old-9", std::nullopt},          // disabled
      {std::nullopt, "茶叶罐 tea-1", std::nullopt},                  // another store's
      // A conversation titled by the platform with words around the product's title.
      {"保温杯 316不锈钢 大容量", "还有货吗", "p1"},
      {"保温杯盖 黑色 加厚", "还有货吗", "p2"},                      // not also 保温杯, which lies within it
      {"保温杯 大容量", "保温杯盖有吗", std::nullopt},                // title names one, text the other
      {"茶叶罐 铁盒", "有货吗", std::nullopt},                        // another store's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(named_id(c.title, c.text), c.id) << c.text;
  }
}

TEST_F(MentionedProductLookup, TitleLookupKeepsTheStoredTitleAndSwallowsErrors) {
  database_.exec("UPDATE products SET title = ' 保温杯 ' WHERE id = 'p1'");
  EXPECT_EQ(find_mentioned_product_title(database_.connection(), "保温杯到了吗", "s1", "未关联商品"), " 保温杯 ");
  EXPECT_EQ(find_mentioned_product_title(database_.connection(), "随便问问", "s1", ""), std::nullopt);
  database_.exec("ALTER TABLE products RENAME TO products_gone");
  EXPECT_EQ(find_mentioned_product_title(database_.connection(), "保温杯", "s1", ""), std::nullopt);
  EXPECT_FALSE(find_mentioned_product(database_.connection(), "s1", std::nullopt, "保温杯"));
}

}  // namespace
}  // namespace lumora::pipeline
