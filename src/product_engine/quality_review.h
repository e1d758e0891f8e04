// The outcome of the deterministic quality review of an analysis: status,
// score, the issues in the order found, a one-line summary and when it ran.
// A review read back is taken as stored: its status and score are not
// checked against its issues. Every member must be given when read. Plain
// records; safe to copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::product_engine {

struct ProductQualityIssue {
  std::string code;
  std::string severity;
  std::string message;
  std::string field_path;
  bool blocking = false;

  friend bool operator==(const ProductQualityIssue&, const ProductQualityIssue&) = default;

  friend constexpr auto json_record(const ProductQualityIssue*) {
    using I = ProductQualityIssue;
    return json::record<I>("ProductQualityIssue", json::field("code", &I::code),
                           json::field("severity", &I::severity), json::field("message", &I::message),
                           json::field("field_path", &I::field_path), json::field("blocking", &I::blocking));
  }
};

struct ProductQualityReview {
  std::string status;
  std::uint8_t score = 0;
  std::vector<ProductQualityIssue> issues;
  std::string summary;
  std::string checked_at;

  friend bool operator==(const ProductQualityReview&, const ProductQualityReview&) = default;

  friend constexpr auto json_record(const ProductQualityReview*) {
    using R = ProductQualityReview;
    return json::record<R>("ProductQualityReview", json::field("status", &R::status),
                           json::field("score", &R::score), json::field("issues", &R::issues),
                           json::field("summary", &R::summary), json::field("checked_at", &R::checked_at));
  }
};

// The review an analysis carries when it was stored before reviews existed
// (and the placeholder of a fresh analysis): "NOT_REVIEWED", score 0.
ProductQualityReview legacy_quality_review();

}  // namespace lumora::product_engine

// The records' codecs are compiled once, in quality_review.cpp.
namespace lumora {
extern template struct json::Codec<product_engine::ProductQualityIssue>;
extern template struct json::Codec<product_engine::ProductQualityReview>;
}  // namespace lumora
