// How a product's detail page is to be laid out, module by module: what each
// module is for, the images and copy it needs, the selling points it carries
// and the buyer's question it answers. A module's first six members must be
// given; the other seven read as empty when left out. Plain records; safe to
// copy.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::product_engine {

struct DetailPageModule {
  std::string key;
  std::string title;
  std::string purpose;
  std::vector<std::string> required_image_types;
  std::vector<std::string> text_suggestions;
  std::vector<std::string> selling_points;
  std::string marketing_purpose;
  std::string user_question;
  std::string trust_method;
  std::vector<std::string> image_needs;
  std::string copy_direction;
  std::string conversion_goal;
  std::string design_recommendation;

  friend bool operator==(const DetailPageModule&, const DetailPageModule&) = default;

  friend constexpr auto json_record(const DetailPageModule*) {
    using M = DetailPageModule;
    return json::record<M>(
        "DetailPageModule", json::identifier(json::field("key", &M::key)), json::field("title", &M::title),
        json::field("purpose", &M::purpose), json::field("required_image_types", &M::required_image_types),
        json::field("text_suggestions", &M::text_suggestions), json::field("selling_points", &M::selling_points),
        json::defaulted("marketing_purpose", &M::marketing_purpose),
        json::defaulted("user_question", &M::user_question), json::defaulted("trust_method", &M::trust_method),
        json::defaulted("image_needs", &M::image_needs), json::defaulted("copy_direction", &M::copy_direction),
        json::defaulted("conversion_goal", &M::conversion_goal),
        json::defaulted("design_recommendation", &M::design_recommendation));
  }
};

struct DetailPagePlan {
  std::vector<DetailPageModule> modules;

  friend bool operator==(const DetailPagePlan&, const DetailPagePlan&) = default;

  friend constexpr auto json_record(const DetailPagePlan*) {
    return json::record<DetailPagePlan>("DetailPagePlan", json::field("modules", &DetailPagePlan::modules));
  }
};

}  // namespace lumora::product_engine
