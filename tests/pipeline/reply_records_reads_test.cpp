// The product candidates of a store as read for the product-mention search:
// only that store's enabled products, newest first and then by id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/product_candidate.h"
#include "support/schema_database.h"

namespace lumora::pipeline {
namespace {

// The rows are inserted out of the expected order, and the two that must be left out, p-off and
// p-other, carry the latest dates. If the enabled or the store filter were lost, they would show
// up at the head of the list.
TEST(ProductCandidates, OneStoresEnabledProductsNewestFirstThenById) {
  testing::SchemaDatabase database;
  database.exec(R"sql(
    INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
      ('1', 'p', 'a', 't', 't'), ('2', 'p', 'b', 't', 't');
    INSERT INTO products (id, store_id, platform_product_id, sku, title, enabled, created_at, updated_at) VALUES
      ('p-b', '1', 'x-1', 'ab-12', ' 保温杯 ', 1, 't', '2025-01-02'),
      ('p-a', '1', 'x-2', '', '保温杯盖', 1, 't', '2025-01-02'),
      ('p-new', '1', 'x-3', 's', '水杯', 1, 't', '2025-01-03'),
      ('p-off', '1', 'x-4', 's', '停售', 0, 't', '2025-01-04'),
      ('p-other', '2', 'x-1', 's', '别家', 1, 't', '2025-01-05');
  )sql");
  auto candidates = load_product_candidates(database.connection(), "1");
  ASSERT_TRUE(candidates) << candidates.error();
  std::vector<std::string> read;
  for (const ProductCandidate& c : *candidates) {
    read.push_back(c.id + "|" + c.platform_product_id + "|" + c.sku + "|" + c.title);
  }
  // p-a and p-b share 2025-01-02, so the smaller id goes first. The empty sku stays as nothing
  // between two bars, and the title of p-b keeps its outer spaces.
  EXPECT_EQ(read, (std::vector<std::string>{"p-new|x-3|s|水杯", "p-a|x-2||保温杯盖", "p-b|x-1|ab-12| 保温杯 "}));
}

}  // namespace
}  // namespace lumora::pipeline
