// A home for the creative commands run through lumora-invoke: a confirmed
// product analysis made by the product-engine commands, a photo imported
// into the asset folder by the listing import command, and creative tasks
// created from both. Audit events are written one row each.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/hashing.h"
#include "common/json/json.h"
#include "stores/invoked_home.h"
#include "support/bad_photos.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::product_creative::testing {

// The bytes of the seller's photo; only its fingerprint matters here.
// A whole photo: the import takes only whole pictures.
inline std::string photo_bytes() { return lumora::testing::whole_photo("png"); }

class CreativeCommandsHome : public stores::InvokedHome {
 protected:
  void SetUp() override {
    stores::InvokedHome::SetUp();
    exec("UPDATE settings SET audit_repeat_window_minutes = 0 WHERE id = 1");
    // The stores the tasks are created for.
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
         "('store-1', 'jd', '一店', 't', 't'), ('s1', 'jd', '二店', 't', 't')");
  }

  // An analysis made from the seller's text and confirmed as it stands: the
  // `result` of the confirmed product-engine task.
  json::Value confirmed_analysis() {
    const json::Value task = invoke(
        "analyze_product_engine",
        R"({"input":{"product_id":"p-1","product_name":"保温杯","category":"杯具",)"
        R"("raw_content":"品牌：象牌\n材质：304不锈钢\n卖点：保温12小时"}})");
    const json::Value analysis = *task.find("result");
    const json::Value confirmed = invoke(
        "confirm_product_engine",
        json::to_text(json::Value::object(
            {{"input", json::Value::object({{"id", *task.find("id")}, {"analysis", analysis}})}})));
    EXPECT_EQ(confirmed.find("status")->as_string(), "CONFIRMED");
    return *confirmed.find("result");
  }

  // Imports the photo through the listing import command; its asset
  // reference.
  std::string import_photo() {
    const std::filesystem::path source = outside_.path() / "seller.png";
    lumora::testing::write_bytes(source, photo_bytes());
    const json::Value imported = invoke(
        "import_listing_photo",
        json::to_text(json::Value::object({{"input", json::Value::object({{"source_path", source.string()}})}})));
    return imported.find("resource_ref")->as_string();
  }

  static std::string photo_digest() { return sha256_hex(photo_bytes()); }

  static std::string create_arguments(const json::Value& analysis, const json::Value& source_image,
                                      std::string_view product_id = "", std::string_view store_id = "store-1") {
    return json::to_text(json::Value::object({{"analysis", analysis},
                                              {"sourceImage", source_image},
                                              {"productId", json::Value(product_id)},
                                              {"storeId", json::Value(store_id)}}));
  }

  // A new task from a confirmed analysis and an imported photo.
  json::Value create_task() {
    if (analysis_.is_null()) analysis_ = confirmed_analysis();
    if (photo_ref_.empty()) photo_ref_ = import_photo();
    return invoke("create_product_creative_task", create_arguments(analysis_, json::Value(photo_ref_)));
  }

  static std::string text(const json::Value& value, std::string_view key) {
    const json::Value* member = value.find(key);
    return member != nullptr && member->is_string() ? member->as_string() : "<missing>";
  }
  static std::vector<std::string> texts(const json::Value& list, std::string_view key) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const json::Value& item : list.as_array()) out.push_back(text(item, key));
    return out;
  }
  static std::string task_id_arguments(std::string_view task_id) {
    return json::to_text(json::Value::object({{"taskId", json::Value(task_id)}}));
  }

  std::string count(std::string_view table) { return rows(fmt::format("SELECT count(*) FROM {}", table)); }
  std::string audit_rows(std::string_view action) {
    return rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid",
                {std::string(action)});
  }

  // Every audit write fails from now on (a trigger refuses the row).
  void refuse_audit_writes() {
    exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  }

  lumora::testing::TempDir outside_;
  json::Value analysis_;
  std::string photo_ref_;
};

}  // namespace lumora::product_creative::testing
