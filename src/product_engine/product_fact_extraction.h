// The facts of a product analysis, gathered in three stages: the seller's
// own text by local keyword rules, what the vision model recognised on the
// product photo, and the product's human-confirmed knowledge items. Each
// fact keeps its source and confidence, so typed, seen and confirmed facts
// stay apart; facts are only ever appended.
//
// Pure functions over values (the text analysis also reads the clock and a
// random id); safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "common/json/value.h"
#include "product_engine/product_analysis_result.h"
#include "product_engine/product_fact.h"
#include "product_knowledge/product_knowledge_item.h"

namespace lumora::product_engine {

// A fresh analysis from the seller's name, category and free text: one fact
// per non-empty segment of the text (cut at line feeds and both
// semicolons), status WAITING_CONFIRM, source "local_analyzer_v1", the
// empty plans and the legacy agent records.
ProductAnalysisResult analyze_product_text_facts(std::string_view product_name, std::string_view category,
                                                 std::string_view raw_content);

// Whether the reading holds anything the merge below takes: an identity
// text (name, category, brand, model, materials, function, specification),
// a visible fact, a visual feature or a visible text that is not blank. An
// answer without any of these read nothing on the photo.
bool recognition_names_anything(const ai_tasks::RecognizedListingPhoto& recognition);

// Folds the vision model's reading of the photo into the analysis: the
// recognised identity texts overwrite the seller's when not empty, the
// visual features and visible texts become facts, and the uncertain fields
// become the analysis's unknown facts.
ProductAnalysisResult merge_vision_recognition_facts(ProductAnalysisResult result,
                                                     const ai_tasks::RecognizedListingPhoto& recognition);

// Folds the product's confirmed knowledge items into the analysis (items
// blank after trimming are skipped) and records the knowledge id.
ProductAnalysisResult merge_confirmed_product_knowledge(ProductAnalysisResult result,
                                                        const std::vector<product_knowledge::ProductKnowledgeItem>& items,
                                                        std::string_view knowledge_id);

// Appends a fact from the seller's material, unless the trimmed value is
// empty or the same key already holds that value from the seller.
void add_user_material_fact(std::vector<ProductFact>& facts, std::string_view key, std::string_view label,
                            std::string_view value);

// The texts trimmed, without empty ones and without repeats, in order of
// first appearance.
std::vector<std::string> clean_text_list(const std::vector<std::string>& texts);

// A visual feature or a visible text read on the photo as a fact; none for
// a text blank after trimming.
std::optional<ProductFact> appearance_fact(std::string_view text);
std::optional<ProductFact> visible_text_fact(std::string_view text);

// Removes "function", "usage" and "target_customer" from the unknown facts
// when that field is filled; every other entry stays in place.
void drop_resolved_unknown_facts(std::vector<std::string>& unknown_facts, std::string_view function,
                                 std::string_view usage, std::string_view target_customer);

// Whether an image entry is a product's first main image: "kind" (a string,
// ASCII case ignored) "main" with "index" 1, or no kind with index 0. An
// index that is not a non-negative JSON integer counts as 0.
bool is_main_first_image(const json::Value& image);

}  // namespace lumora::product_engine
