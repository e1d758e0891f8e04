// How one analysis went through its five agents (vision, strategy,
// creative, quality, human review): the run with its state and progress,
// one step per agent. The run travels inside the analysis result and is kept
// as a row of its own. Every member must be given when read. Plain records;
// safe to copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::product_engine {

struct ProductAgentStep {
  std::string agent;
  std::string label;
  std::string status;
  std::string message;
  std::string source;

  friend bool operator==(const ProductAgentStep&, const ProductAgentStep&) = default;

  friend constexpr auto json_record(const ProductAgentStep*) {
    using S = ProductAgentStep;
    return json::record<S>("ProductAgentStep", json::field("agent", &S::agent), json::field("label", &S::label),
                           json::field("status", &S::status), json::field("message", &S::message),
                           json::field("source", &S::source));
  }
};

struct ProductAgentRun {
  std::string id;
  std::string request_id;
  std::string product_task_id;
  std::string current_agent;
  std::string status;
  std::uint8_t progress = 0;
  std::string message;
  std::vector<ProductAgentStep> steps;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ProductAgentRun&, const ProductAgentRun&) = default;

  friend constexpr auto json_record(const ProductAgentRun*) {
    using R = ProductAgentRun;
    return json::record<R>("ProductAgentRun", json::field("id", &R::id), json::field("request_id", &R::request_id),
                           json::field("product_task_id", &R::product_task_id),
                           json::field("current_agent", &R::current_agent), json::field("status", &R::status),
                           json::field("progress", &R::progress), json::field("message", &R::message),
                           json::field("steps", &R::steps), json::field("created_at", &R::created_at),
                           json::field("updated_at", &R::updated_at));
  }
};

// The run an analysis carries when it was stored before runs existed (and
// the placeholder of a fresh analysis): "legacy", "LEGACY", progress 0, no
// ids, no times, no steps.
ProductAgentRun legacy_agent_run();

}  // namespace lumora::product_engine

// The records' codecs are compiled once, in agent_run.cpp.
namespace lumora {
extern template struct json::Codec<product_engine::ProductAgentStep>;
extern template struct json::Codec<product_engine::ProductAgentRun>;
}  // namespace lumora
