// What stands between the front end and the analysis tasks: the input that
// starts an analysis, the operator's confirmation of one, and the task view
// the front end lists.
//
// ProductAnalysisInput never fails for a missing member: every text reads as
// empty and `id`, `source_path` and `source_ref` as absent, in the object
// form and in an array of any length up to nine. ProductAnalysisConfirmInput
// needs `id` and `analysis`. ProductAnalysisTask is only written: every key,
// `source_ref` and `result` as null when absent. Plain records; safe to copy.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"
#include "product_engine/product_analysis_result.h"
#include "product_engine/product_engine_status.h"

namespace lumora::product_engine {

struct ProductAnalysisInput {
  std::optional<std::string> id;
  std::string product_id;
  std::string store_id;
  std::string product_name;
  std::string category;
  std::string raw_content;
  std::optional<std::string> source_path;
  std::optional<std::string> source_ref;
  std::string mime_type;

  friend bool operator==(const ProductAnalysisInput&, const ProductAnalysisInput&) = default;

  friend constexpr auto json_record(const ProductAnalysisInput*) {
    using I = ProductAnalysisInput;
    return json::record<I>("ProductAnalysisInput", json::defaulted("id", &I::id),
                           json::defaulted("product_id", &I::product_id), json::defaulted("store_id", &I::store_id),
                           json::defaulted("product_name", &I::product_name),
                           json::defaulted("category", &I::category), json::defaulted("raw_content", &I::raw_content),
                           json::defaulted("source_path", &I::source_path),
                           json::defaulted("source_ref", &I::source_ref),
                           json::defaulted("mime_type", &I::mime_type));
  }
};

struct ProductAnalysisConfirmInput {
  std::string id;
  ProductAnalysisResult analysis;
  std::string correction_reason;

  friend bool operator==(const ProductAnalysisConfirmInput&, const ProductAnalysisConfirmInput&) = default;

  friend constexpr auto json_record(const ProductAnalysisConfirmInput*) {
    using I = ProductAnalysisConfirmInput;
    return json::record<I>("ProductAnalysisConfirmInput", json::field("id", &I::id),
                           json::field("analysis", &I::analysis),
                           json::defaulted("correction_reason", &I::correction_reason));
  }
};

struct ProductAnalysisTask {
  std::string id;
  std::string product_id;
  std::string task_type;
  ProductEngineStatus status = ProductEngineStatus::kReady;
  std::string input_source;
  std::string input_hash;
  std::optional<std::string> source_ref;
  std::optional<ProductAnalysisResult> result;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ProductAnalysisTask&, const ProductAnalysisTask&) = default;

  friend constexpr auto json_record(const ProductAnalysisTask*) {
    using T = ProductAnalysisTask;
    return json::record<T>("ProductAnalysisTask", json::field("id", &T::id),
                           json::field("product_id", &T::product_id), json::field("task_type", &T::task_type),
                           json::field("status", &T::status), json::field("input_source", &T::input_source),
                           json::field("input_hash", &T::input_hash), json::field("source_ref", &T::source_ref),
                           json::field("result", &T::result), json::field("created_at", &T::created_at),
                           json::field("updated_at", &T::updated_at));
  }
};

}  // namespace lumora::product_engine
