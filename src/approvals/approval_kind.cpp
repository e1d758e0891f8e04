/*
 * Reduces the many words used for approvals to a fixed set of kinds, and gives each kind its
 * display label. One table maps aliases to kinds and another maps kinds to labels; both are
 * constant and searched from the top, so the functions share no changing state.
 * approval_kind_for_task is the full decision: it normalises the word, may take a more exact kind
 * from the payload, then refines order and prescription reviews by platform, and leaves the rest
 * to the alias table. The simpler normalising functions hand back an unknown word instead of
 * replacing it, so their result needs is_approval_kind before it can be treated as a kind.
 */
#include "approvals/approval_kind.h"

#include <array>

#include "common/text.h"
#include "domain/platform_names.h"

namespace lumora::approvals {
namespace {

// An alias is compared with the output of domain::normalize_platform_key, so it must be written in
// that normalised form or it will never match.
struct KindAlias {
  std::string_view alias;
  std::string_view kind;
};

// Every kind is also an alias of itself, so the kinds are exactly the
// right-hand column.
constexpr auto kKindAliases = std::to_array<KindAlias>({
    {"*", "*"},
    {"other", "other"},
    {"order_audit", "other"},
    {"order_review", "other"},
    {"address_change", "address_change"},
    {"address_update", "address_change"},
    {"change_address", "address_change"},
    {"modify_address", "address_change"},
    {"refund", "refund_after_sales"},
    {"return_refund", "refund_after_sales"},
    {"refund_after_sales", "refund_after_sales"},
    {"order_cancel", "order_cancel"},
    {"cancel_order", "order_cancel"},
    {"after_sales", "order_after_sales"},
    {"order_after_sales", "order_after_sales"},
    {"after_sales_audit", "order_after_sales"},
    {"listing", "product_listing"},
    {"product_listing", "product_listing"},
    {"unlisting", "product_unlisting"},
    {"product_unlisting", "product_unlisting"},
    {"listing_task", "listing_task"},
    {"inventory", "inventory_adjust"},
    {"stock_adjust", "inventory_adjust"},
    {"inventory_adjust", "inventory_adjust"},
    {"inventory_adjustment", "inventory_adjust"},
    {"price_update", "price_change"},
    {"price_change", "price_change"},
    {"product_price_change", "price_change"},
    {"product_audit", "product_audit"},
    {"product_review", "product_audit"},
    {"promotion_audit", "promotion_audit"},
    {"promotion_review", "promotion_audit"},
    {"compliance_audit", "compliance_audit"},
    {"compliance_review", "compliance_audit"},
    {"prescription_review", "prescription_review"},
    {"prescription_audit", "prescription_review"},
    {"pdd_prescription_order", "prescription_review"},
    {"taobao_prescription_order", "prescription_review"},
    {"taobao_prescription_audit", "prescription_review"},
    {"qianniu_prescription_order", "prescription_review"},
    {"pinduoduo_prescription_order", "prescription_review"},
    {"pinduoduo_prescription_audit", "prescription_review"},
    {"meituan_order", "meituan_order_audit"},
    {"meituan_order_audit", "meituan_order_audit"},
    {"meituan_order_review", "meituan_order_audit"},
    {"meituan_review", "meituan_prescription_audit"},
    {"meituan_prescription", "meituan_prescription_audit"},
    {"meituan_prescription_audit", "meituan_prescription_audit"},
    {"meituan_prescription_review", "meituan_prescription_audit"},
    {"jd_order_audit", "jd_order_audit"},
    {"jd_order_review", "jd_order_audit"},
    {"jingmai_order_audit", "jd_order_audit"},
    {"jingdong_order_audit", "jd_order_audit"},
    {"jd_prescription_order", "jd_prescription_order"},
    {"jd_prescription_audit", "jd_prescription_order"},
    {"jingmai_prescription", "jd_prescription_order"},
    {"jingmai_prescription_order", "jd_prescription_order"},
    {"jingdong_prescription_order", "jd_prescription_order"},
});
// Adding or removing an alias stops the build until this count is changed with it.
static_assert(kKindAliases.size() == 58);

// The payload members that may name the kind of a generic task, in the
// order they are consulted.
constexpr std::array<std::string_view, 3> kPayloadKindKeys = {"approval_kind", "approvalKind", "kind"};

// No platform and an unrecognised platform both give an empty result, which equals neither "jd"
// nor "meituan", so callers fall through to the general kind.
std::optional<std::string_view> platform_of(std::optional<std::string_view> platform) {
  if (!platform) return std::nullopt;
  return domain::canonical_platform_name(*platform);
}

// The first payload member of kPayloadKindKeys that holds a text (members
// of another kind are passed over).
std::optional<std::string_view> payload_kind_hint(const json::Value& payload) {
  // The first text ends the search even when it is blank: {"approval_kind": "", "kind": "refund"}
  // yields "", which the caller ignores, while {"approval_kind": 5, "kind": "refund"} yields
  // "refund". The returned view points into the payload, which must outlive it.
  for (std::string_view key : kPayloadKindKeys) {
    const json::Value* member = payload.find(key);
    if (member != nullptr && member->is_string()) return std::string_view(member->as_string());
  }
  return std::nullopt;
}

// The kinds a prescription review may be refined to by its payload.
bool is_prescription_kind(std::string_view kind) {
  return kind == "prescription_review" || kind == "jd_prescription_order" || kind == "meituan_prescription_audit";
}

struct KindLabel {
  std::string_view kind;
  std::string_view label;
};

// "other" must stay the last entry, because approval_kind_label answers the last label for a kind
// it does not find. A new kind needs a line here too, or it is shown under that label.
constexpr auto kKindLabels = std::to_array<KindLabel>({
    {"*", "全部审批类型"},
    {"address_change", "地址修改"},
    {"refund_after_sales", "退款 / 售后"},
    {"order_after_sales", "订单售后处理"},
    {"order_cancel", "订单取消"},
    {"listing_task", "上下架任务"},
    {"product_listing", "商品上架"},
    {"product_unlisting", "商品下架"},
    {"meituan_prescription_audit", "美团审方管理"},
    {"jd_prescription_order", "京麦处方单"},
    {"prescription_review", "通用处方审核"},
    {"meituan_order_audit", "美团订单审核"},
    {"jd_order_audit", "京麦订单审核"},
    {"product_audit", "商品审核"},
    {"price_change", "价格变更"},
    {"inventory_adjust", "库存调整"},
    {"promotion_audit", "营销活动审核"},
    {"compliance_audit", "合规审核"},
    {"other", "其他审批"},
});

}  // namespace

// Only exact kinds match, not aliases: "refund" gets the fallback label, "refund_after_sales" its
// own. Words from outside need normalising first.
std::string_view approval_kind_label(std::string_view kind) {
  for (const KindLabel& entry : kKindLabels) {
    if (entry.kind == kind) return entry.label;
  }
  return kKindLabels.back().label;
}

// Tests the kind column, so an alias that is not itself a kind fails: "stock_adjust" is false,
// "inventory_adjust" is true.
bool is_approval_kind(std::string_view text) {
  for (const KindAlias& entry : kKindAliases) {
    if (entry.kind == text) return true;
  }
  return false;
}

// An unknown word comes back in its normalised form, not as "other", so the caller can still tell
// that it was not recognised.
std::string normalize_approval_kind(std::string_view word) {
  std::string key = domain::normalize_platform_key(word);
  for (const KindAlias& entry : kKindAliases) {
    if (entry.alias == key) return std::string(entry.kind);
  }
  return key;
}

std::string normalize_approval_task_type(std::string_view task_type) {
  return normalize_approval_kind(task_type);
}

// The order of the steps decides the result. "order_audit" on JD with payload {"kind": "refund"}
// gives "refund_after_sales", because the payload is asked before the platform; without a payload
// it gives "jd_order_audit".
std::string approval_kind_for_task(std::string_view kind, std::optional<std::string_view> platform,
                                   const json::Value* payload) {
  const std::string key = domain::normalize_platform_key(kind);
  // The alias table sends both order words to "other", so they must be caught before that lookup
  // for the platform to count.
  const bool order_review = key == "order_audit" || key == "order_review";
  const bool prescription_review = key == "prescription_review" || key == "prescription_audit";

  // "prescription_audit" names its kind plainly and never reads the payload.
  if (payload != nullptr && (key == kOtherApprovalKind || order_review || key == "prescription_review")) {
    if (auto hint = payload_kind_hint(*payload); hint && !is_blank(*hint)) {
      // Passing no payload limits the recursion to one level, while the platform still refines the
      // hint: "order_audit" named in a JD payload becomes "jd_order_audit". A hint that is not
      // recognised comes back as kOtherApprovalKind.
      std::string hinted = approval_kind_for_task(*hint, platform, nullptr);
      // The payload may name the platform's prescription kind, never turn a
      // prescription review into an address change or a refund that a policy
      // of that kind would then approve without a pharmacist.
      if (key != "prescription_review" || is_prescription_kind(hinted)) return hinted;
    }
  }
  if (order_review) {
    auto canonical = platform_of(platform);
    if (canonical == "jd") return "jd_order_audit";
    if (canonical == "meituan") return "meituan_order_audit";
    return std::string(kOtherApprovalKind);
  }
  // A rejected hint also lands here: "prescription_review" on JD with payload {"kind": "refund"}
  // ends as "jd_prescription_order".
  if (prescription_review) {
    auto canonical = platform_of(platform);
    if (canonical == "jd") return "jd_prescription_order";
    if (canonical == "meituan") return "meituan_prescription_audit";
    return "prescription_review";
  }
  // Words that already name a platform's kind are settled here without looking at the platform:
  // "jingmai_prescription" gives "jd_prescription_order" wherever it came from. Anything outside
  // the table becomes kOtherApprovalKind, so callers always receive a known kind.
  std::string normalized = normalize_approval_kind(key);
  if (is_approval_kind(normalized)) return normalized;
  return std::string(kOtherApprovalKind);
}

}  // namespace lumora::approvals
