/*
 * Leaves the placeholder's issues and check time empty; the instantiations at the end provide the
 * codecs the header declares extern.
 */
#include "product_engine/quality_review.h"

namespace lumora::product_engine {

ProductQualityReview legacy_quality_review() {
  ProductQualityReview review;
  review.status = "NOT_REVIEWED";
  review.score = 0;
  review.summary = "旧版任务尚未经过 V3 质量检查";
  return review;
}

}  // namespace lumora::product_engine

namespace lumora {
template struct json::Codec<product_engine::ProductQualityIssue>;
template struct json::Codec<product_engine::ProductQualityReview>;
}  // namespace lumora
