// The product facts the vision model read from a seller's own photo of a
// product (随拍图): 18 texts and lists of texts. This is the one JSON form of
// these facts for the model's answer, the listing drafts' recognition cache
// and a draft's workflow JSON: every key is optional (absent gives an empty
// text or list), a present key must carry its own JSON type (a string, or an
// array of strings; null fails), other keys are ignored, and written back all
// 18 keys appear in field order. Read from JSON text (the cache's column),
// a repeated key fails and only white space may follow the record: anything
// else, a 19th array element included, is "trailing characters". The
// record trims, cuts and dedupes nothing;
// each caller applies its own rules. Plain record; safe to copy.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"

namespace lumora::ai_tasks {

struct RecognizedListingPhoto {
  std::string product_name;
  std::string category;
  std::string manufacturer;
  std::string brand;
  std::string model;
  std::string product_type;
  std::string product_function;
  std::string materials;
  std::string specification;
  std::string color;
  std::vector<std::string> components;
  std::vector<std::string> functions;
  std::vector<std::string> usage_scenes;
  std::string structure_hint;
  std::vector<std::string> visible_facts;
  std::vector<std::string> visible_text;
  std::vector<std::string> visual_features;
  std::vector<std::string> uncertain_fields;

  friend constexpr auto json_record(const RecognizedListingPhoto*) {
    using R = RecognizedListingPhoto;
    return json::record<R>("RecognizedListingPhoto",
                           json::defaulted("product_name", &R::product_name),
                           json::defaulted("category", &R::category),
                           json::defaulted("manufacturer", &R::manufacturer),
                           json::defaulted("brand", &R::brand),
                           json::defaulted("model", &R::model),
                           json::defaulted("product_type", &R::product_type),
                           json::defaulted("product_function", &R::product_function),
                           json::defaulted("materials", &R::materials),
                           json::defaulted("specification", &R::specification),
                           json::defaulted("color", &R::color),
                           json::defaulted("components", &R::components),
                           json::defaulted("functions", &R::functions),
                           json::defaulted("usage_scenes", &R::usage_scenes),
                           json::defaulted("structure_hint", &R::structure_hint),
                           json::defaulted("visible_facts", &R::visible_facts),
                           json::defaulted("visible_text", &R::visible_text),
                           json::defaulted("visual_features", &R::visual_features),
                           json::defaulted("uncertain_fields", &R::uncertain_fields));
  }

  friend bool operator==(const RecognizedListingPhoto&, const RecognizedListingPhoto&) = default;
};

}  // namespace lumora::ai_tasks
