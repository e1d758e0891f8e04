// The approval vocabulary: platform names, kind aliases and the kind of a
// task, which may look at its platform and its payload.
#include <gtest/gtest.h>

#include "approvals/approval_kind.h"
#include "common/json/json.h"
#include "domain/platform_names.h"

namespace lumora::operations {
namespace {

TEST(ApprovalKind, CanonicalPlatformNames) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> canonical;
  };
  const Case cases[] = {
      {"JD", "jd"},           {"jdx", std::nullopt},       {" 京麦 旗舰", "jd"},  {"MT", "meituan"},
      {"美团医药", "meituan"}, {"PDD", "pinduoduo"},         {"我的天猫店", "taobao"}, {"Tmall", "taobao"},
      {"Qianniu", "taobao"},  {"goofish", "xianyu"},        {"咸鱼", "xianyu"},      {"JinRiTeMai", "douyin"},
      {"", std::nullopt},     {"美团京东", "meituan"},       {"amazon", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(domain::canonical_platform_name(c.name), c.canonical) << c.name;
}

TEST(ApprovalKind, AliasesFoldToTheirKind) {
  struct Case {
    std::string_view word;
    std::string_view kind;
  };
  const Case cases[] = {
      {"JINGMAI PRESCRIPTION", "jd_prescription_order"},
      {"order-audit", "other"},
      {" Return/Refund ", "refund_after_sales"},
      {"pdd_prescription_order", "prescription_review"},
      {"pdd_prescription_audit", "pdd_prescription_audit"},
      {"Some  Word", "some__word"},
      {"ÄNDERUNG", "Änderung"},
      {"*", "*"},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approvals::normalize_approval_kind(c.word), c.kind) << c.word;
    EXPECT_EQ(approvals::normalize_approval_task_type(c.word), c.kind) << c.word;
  }
}

TEST(ApprovalKind, KindOfTaskUsesPlatformAndPayloadHints) {
  struct Case {
    std::string_view kind;
    std::optional<std::string_view> platform;
    std::optional<std::string_view> payload;
    std::string_view expected;
  };
  const Case cases[] = {
      {"ORDER_AUDIT", "京东", std::nullopt, "jd_order_audit"},
      {"ORDER_AUDIT", "拼多多", std::nullopt, "other"},
      {"order_review", std::nullopt, std::nullopt, "other"},
      {"OTHER", std::nullopt, R"({"approval_kind":"refund"})", "refund_after_sales"},
      {"OTHER", std::nullopt, R"({"approval_kind":" ","kind":"refund"})", "other"},
      {"OTHER", std::nullopt, R"({"approval_kind":5,"kind":"refund"})", "refund_after_sales"},
      {"OTHER", "京东", R"({"kind":"order_review"})", "jd_order_audit"},
      {"PRESCRIPTION_REVIEW", "美团医药店", "{}", "meituan_prescription_audit"},
      {"PRESCRIPTION_REVIEW", std::nullopt, "{}", "prescription_review"},
      // A prescription review's payload may name its platform's kind, but
      // never move it out of the prescription reviews.
      {"PRESCRIPTION_REVIEW", "JD", R"({"approvalKind":"address_change"})", "jd_prescription_order"},
      {"PRESCRIPTION_REVIEW", std::nullopt, R"({"kind":"refund"})", "prescription_review"},
      {"PRESCRIPTION_REVIEW", std::nullopt, R"({"kind":"jingmai_prescription"})", "jd_prescription_order"},
      {"prescription_audit", std::nullopt, R"({"kind":"refund"})", "prescription_review"},
      {"prescription_audit", "jd", std::nullopt, "jd_prescription_order"},
      {"MEITUAN_PRESCRIPTION_REVIEW", "京东", std::nullopt, "meituan_prescription_audit"},
      {"PRODUCT_PRICE_CHANGE", std::nullopt, std::nullopt, "price_change"},
      {"REFUND", std::nullopt, R"({"kind":"order_cancel"})", "refund_after_sales"},
      {"not a kind", std::nullopt, std::nullopt, "other"},
      {"*", std::nullopt, std::nullopt, "*"},
  };
  for (const Case& c : cases) {
    std::optional<json::Value> payload;
    if (c.payload) payload = json::parse(*c.payload).value();
    EXPECT_EQ(approvals::approval_kind_for_task(c.kind, c.platform, payload ? &*payload : nullptr), c.expected)
        << c.kind << " | " << c.platform.value_or("-") << " | " << c.payload.value_or("-");
  }
}

}  // namespace
}  // namespace lumora::operations
