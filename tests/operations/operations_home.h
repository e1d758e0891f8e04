// A home opened by lumora-invoke for the catalogue and stock commands: a
// store seeded by SQL, shortcuts to write products and stock rows through the
// commands, and checks of which snapshot a command answered with.
#pragma once

#include <string>
#include <string_view>

#include "stores/invoked_home.h"

namespace lumora::operations {

class OperationsHome : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    if (HasFatalFailure()) return;
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'pdd', '一店', 't', 't')");
  }

  static std::string input_arg(std::string_view input_json) {
    return std::string(R"({"input":)") + std::string(input_json) + "}";
  }

  // The command's raw JSON answer; an error fails the test.
  std::string answer_text(std::string_view command, std::string_view arguments) {
    auto result = run(command, arguments);
    EXPECT_EQ(result.exit_code, 0) << command << " " << arguments << ": " << result.err;
    return result.out;
  }

  // The operations snapshot is written with its seven members in order; the
  // application snapshot starts with its statistics.
  static bool is_operations_snapshot(std::string_view text) {
    return text.starts_with(R"({"accounts":[)") && text.find(R"(,"erp":{"provider":)") != std::string_view::npos &&
           text.find(R"(,"inventory":[)") != std::string_view::npos;
  }
  static bool is_app_snapshot(std::string_view text) {
    return text.starts_with(R"({"stats":{)") && text.find(R"(,"products":[)") != std::string_view::npos;
  }

  // One row's columns joined by '|', without the line end.
  std::string row(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    std::string text = rows(sql, params);
    if (text.ends_with('\n')) text.pop_back();
    return text;
  }

  std::string audit_rows(std::string_view action) {
    return rows("SELECT entity_type, entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid",
                {action});
  }
};

}  // namespace lumora::operations
