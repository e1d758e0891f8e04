// Rows the workflow tests arrange: two stores of two platforms, accounts
// (one of the Meituan accounts written in Chinese), one product with its
// stock in the default warehouse.
#pragma once

#include <string_view>

namespace lumora::approvals {

constexpr std::string_view kWorkflowFixtureRows = R"sql(
  INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES
    ('s-mt', '美团', '美团药房', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),
    ('s-jd', 'jd', '京东旗舰店', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
  INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) VALUES
    ('a-mt1', 's-mt', 'meituan', '一号', 'profile-mt1', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),
    ('a-mt2', 's-mt', '美团', '二号', 'profile-mt2', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),
    ('a-jd', 's-jd', 'jd', '京东号', 'profile-jd', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
  INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) VALUES
    ('p1', 's-mt', 'mt-1001', '布洛芬缓释胶囊', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');
  INSERT INTO inventory (id, product_id, warehouse_code, on_hand, reserved, safety_stock, updated_at) VALUES
    ('inv-p1', 'p1', 'DEFAULT', 5, 3, 2, '2026-01-01T00:00:00.000Z');
)sql";

}  // namespace lumora::approvals
