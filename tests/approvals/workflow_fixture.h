// A home opened by lumora-invoke for the workflow task commands, with
// shortcuts to create a task and read it back.
#pragma once

#include <string>
#include <string_view>

#include "stores/invoked_home.h"

namespace lumora::approvals {

class WorkflowHome : public stores::InvokedHome {
 protected:
  // Creates a task through the command; the id of the newest task.
  std::string create(std::string_view input_json) {
    invoke("create_workflow_task", std::string(R"({"input":)") + std::string(input_json) + "}");
    return newest_task_id();
  }

  std::string newest_task_id() {
    std::string id = rows("SELECT id FROM workflow_tasks ORDER BY created_at DESC, rowid DESC LIMIT 1");
    if (!id.empty()) id.pop_back();
    return id;
  }

  // Puts a task straight into a status, as a decision elsewhere would.
  void set_status(const std::string& task_id, std::string_view status) {
    testing::exec_statement(db_, "UPDATE workflow_tasks SET status = ?1 WHERE id = ?2", {status, task_id});
  }

  std::string task_row(const std::string& task_id, std::string_view columns) {
    return rows("SELECT " + std::string(columns) + " FROM workflow_tasks WHERE id = ?1", {task_id});
  }

  std::string audit_rows(std::string_view action) {
    return rows("SELECT entity_id, detail_json FROM audit_events WHERE action = ?1 ORDER BY rowid", {action});
  }

  static std::string id_arg(std::string_view task_id, std::string_view more = "") {
    return std::string(R"({"taskId":")") + std::string(task_id) + "\"" + std::string(more) + "}";
  }
};

}  // namespace lumora::approvals
