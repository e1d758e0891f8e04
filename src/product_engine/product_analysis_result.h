// One analysis of one product, held and stored whole: what was found (its
// identity texts, selling and risk points, missing facts, single facts), how
// sure it is and its state, the confirmed knowledge it drew on, its plans and
// the three agent records made with it. Stored as JSON text in a task row,
// sent to the front end, sent back corrected as a JSON value.
//
// Reading: the members up to `updated_at` must be given (`knowledge_id` may
// be null, and in the array form must stand as element 18); `strategy` and
// `visual_style` read as the empty plans when left out, the agent records as
// their legacy defaults. Null is refused everywhere but `knowledge_id`.
// Plain record; safe to copy (a copy shares nothing).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "product_engine/agent_run.h"
#include "product_engine/detail_page_plan.h"
#include "product_engine/homepage_plan.h"
#include "product_engine/image_plan.h"
#include "product_engine/product_engine_status.h"
#include "product_engine/product_fact.h"
#include "product_engine/quality_review.h"
#include "product_engine/strategy_plans.h"
#include "product_engine/visual_profile.h"

namespace lumora::product_engine {

struct ProductAnalysisResult {
  std::string id;
  std::string product_id;
  std::string product_name;
  std::string category;
  std::string brand;
  std::string model;
  std::string material;
  std::string function;
  std::string usage;
  std::string target_customer;
  std::vector<std::string> selling_points;
  std::vector<std::string> risk_points;
  std::vector<std::string> unknown_facts;
  std::vector<ProductFact> facts;
  std::string source;
  double confidence = 0;
  ProductEngineStatus status = ProductEngineStatus::kReady;
  std::optional<std::string> knowledge_id;
  HomepagePlan homepage;
  DetailPagePlan detail_page;
  std::vector<ImagePlan> image_plan;
  std::string updated_at;
  ProductStrategyPlan strategy;
  VisualStylePlan visual_style;
  ProductVisualProfile visual_profile = legacy_visual_profile();
  ProductAgentRun agent_run = legacy_agent_run();
  ProductQualityReview quality_review = legacy_quality_review();

  friend bool operator==(const ProductAnalysisResult&, const ProductAnalysisResult&) = default;

  friend constexpr auto json_record(const ProductAnalysisResult*) {
    using R = ProductAnalysisResult;
    return json::record<R>(
        "ProductAnalysisResult", json::field("id", &R::id), json::field("product_id", &R::product_id),
        json::field("product_name", &R::product_name), json::field("category", &R::category),
        json::field("brand", &R::brand), json::field("model", &R::model), json::field("material", &R::material),
        json::field("function", &R::function), json::field("usage", &R::usage),
        json::field("target_customer", &R::target_customer), json::field("selling_points", &R::selling_points),
        json::field("risk_points", &R::risk_points), json::field("unknown_facts", &R::unknown_facts),
        json::field("facts", &R::facts), json::field("source", &R::source),
        json::field("confidence", &R::confidence), json::field("status", &R::status),
        json::field("knowledge_id", &R::knowledge_id), json::field("homepage", &R::homepage),
        json::field("detail_page", &R::detail_page), json::field("image_plan", &R::image_plan),
        json::field("updated_at", &R::updated_at), json::defaulted("strategy", &R::strategy),
        json::defaulted("visual_style", &R::visual_style),
        json::defaulted("visual_profile", &R::visual_profile, &legacy_visual_profile),
        json::defaulted("agent_run", &R::agent_run, &legacy_agent_run),
        json::defaulted("quality_review", &R::quality_review, &legacy_quality_review));
  }
};

// An independent deep copy: every text, list and nested record is copied.
ProductAnalysisResult clone_product_analysis_result(const ProductAnalysisResult& result);

// The stored form of a task's analysis: the text "null" (whitespace around
// it allowed) is no analysis; otherwise one record followed only by
// whitespace, or the reading error.
json::ReadResult<std::optional<ProductAnalysisResult>> read_stored_analysis(std::string_view text);

}  // namespace lumora::product_engine

// The record's codec is compiled once, in product_analysis_result.cpp.
namespace lumora {
extern template struct json::Codec<product_engine::ProductAnalysisResult>;
}  // namespace lumora
