// A creative task as a test needs it: approved, its facts confirmed, its
// product identity confirmed with a fingerprinted, rights-confirmed front
// photo, bound to a store, with image tasks numbered as the test asks, all
// READY. Tests change the one thing they are about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "product_creative/creative_records.h"

namespace lumora::product_creative::testing {

// The id is derived from the number, so two tasks given the same number also share an id, and
// tests with ties must tell them apart by position. The default status is the one from which an
// image may be started.
inline ProductCreativeImageTask image_task(std::uint32_t number, std::string usage = "detail",
                                           std::string status = std::string(kImageReady)) {
  ProductCreativeImageTask image;
  image.image_task_id = "creative-task-t-image-" + std::to_string(number);
  image.image_number = number;
  image.usage = std::move(usage);
  image.purpose = "展示细节";
  image.camera_angle = "front";
  image.visual_style = "极简";
  image.status = std::move(status);
  return image;
}

// Source and confidence are fixed because the tests here vary only key, label, value and
// confirmation. Values are stored as given, blanks included, so trimming is left to the code under
// test.
inline product_engine::ProductFact fact(std::string key, std::string label, std::string value, bool confirmed = true) {
  return product_engine::ProductFact{.key = std::move(key),
                                     .label = std::move(label),
                                     .value = std::move(value),
                                     .source = "analysis",
                                     .confidence = 0.9,
                                     .confirmed = confirmed};
}

// Images keep the order of the given numbers, and number 1 gets the usage "main" wherever it
// stands. Passing an empty list gives a task that is refused for having no images.
inline ProductCreativeTask runnable_task(std::initializer_list<std::uint32_t> image_numbers = {1, 2, 3}) {
  ProductCreativeTask task;
  task.task_id = "creative-task-t";
  task.product_id = "product-1";
  task.store_id = "store-1";
  task.product_name = "保温杯";
  task.category = "杯具";
  task.source_image = "asset://listing-assets/photo.png";
  // Tests rely on "usage" and "specification" being absent here when they need an unmet
  // requirement, so adding either one would change their results.
  task.product_facts = {fact("brand", "品牌", "暖山"), fact("material", "材质", "不锈钢")};
  task.product_dna.schema_version = 1;
  task.product_dna.facts.name = "保温杯";
  task.product_dna.visual_identity.original_images = {product_engine::ProductReferenceImage{
      .asset_ref = "asset://listing-assets/photo.png",
      .sha256 = std::string(64, 'a'),
      .angle = "front",
      .primary = true,
      .rights_confirmed = true}};
  // This is the same hash as the reference photo's sha256 above. Change both together, or the
  // identity no longer points at its own photo.
  task.product_dna.visual_identity.primary_image_hash = std::string(64, 'a');
  task.product_dna.confirmed = true;
  for (std::uint32_t number : image_numbers) {
    task.image_tasks.push_back(image_task(number, number == 1 ? "main" : "detail"));
  }
  task.status = ProductCreativeStatus::kReady;
  task.approval_status = ProductCreativeApprovalStatus::kApproved;
  task.created_at = "2026-01-02T03:04:05+00:00";
  // Both times are fixed in the past, which lets a test see that a transition has set a new update
  // time.
  task.updated_at = task.created_at;
  return task;
}

}  // namespace lumora::product_creative::testing
