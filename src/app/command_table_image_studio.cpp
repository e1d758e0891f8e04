// The command table's rows for image studio tasks; command_table.cpp adds them
// in the table's order.
#include "app/command_table_rows.h"

#include "image_studio/studio_async_commands.h"
#include "image_studio/studio_commands.h"

namespace lumora::app::command_rows {

// Appends fifteen rows that split the studio's work by how long it may take. Creating, listing,
// confirming and deleting are sync and run on the short lane; adding a reference link is sync too,
// but kCallsService moves it to the outside lane, where the seven kAsyncPool steps run. The three
// kDormant rows are the sample's generation, its confirmation and the remaining images; the view
// starts its image run through generate_image_studio_set instead.
constexpr command::CommandCallers kDormant = tool_only("dormant: the studio view does not run the sample steps yet");

// The rows set no order between a task's steps. Commands overlap, so a delete on the short lane
// can run while a generation for the same taskId is under way on the outside lane; keeping that
// correct is up to the subsystem's transactions and locks.
void add_image_studio_commands(std::vector<command::CommandEntry>& table) {
  // The quoted name is what a call is matched against, not the function's:
  // "get_image_studio_tasks" runs list_image_studio_tasks, so renaming the function leaves callers
  // alone while changing the string turns their calls into not-found answers. With the default
  // sizes a 65th long step waits in the outside lane's queue, and listing tasks still goes through
  // on the short lane.
  table.insert(table.end(), {
      // Image studio: the short commands (create, list, confirm, seller links, delete, cost hint, shared service)
      entry("create_image_studio_task", kView, command::CommandMode::kSync, &image_studio::create_image_studio_task,
              arg<image_studio::CreateImageStudioInput>("input")),
      entry("get_image_studio_tasks", kView, command::CommandMode::kSync, &image_studio::list_image_studio_tasks),
      entry("confirm_image_studio_facts", kView, command::CommandMode::kSync, &image_studio::confirm_image_studio_facts,
              arg<image_studio::ConfirmImageStudioFactsInput>("input")),
      entry("confirm_image_studio_sample", kDormant, command::CommandMode::kSync, &image_studio::confirm_image_studio_sample,
              arg<std::string>("taskId")),
      entry("add_image_studio_reference_url", kView, command::CommandMode::kSync, kCallsService,
              &image_studio::add_image_studio_reference_url, arg<std::string>("taskId"), arg<std::string>("url"),
              arg<std::string>("angle")),
      entry("delete_image_studio_task", kView, command::CommandMode::kSync, &image_studio::delete_image_studio_task,
              arg<std::string>("taskId")),
      entry("get_image_studio_cost_hint", kView, command::CommandMode::kSync, &image_studio::get_image_studio_cost_hint,
              arg<std::string>("taskId")),
      entry("get_shared_image_service_status", kView, command::CommandMode::kSync,
              &image_studio::get_shared_image_service_status),
      // Image studio: the long steps (photo analysis, planning, replanning, angle research, the image runs), each a job of its own
      entry("analyze_image_studio_task", kView, command::CommandMode::kAsyncPool,
              &image_studio::analyze_image_studio_task_command, arg<std::string>("taskId")),
      entry("plan_image_studio_task", kView, command::CommandMode::kAsyncPool, &image_studio::plan_image_studio_task_command,
              arg<std::string>("taskId")),
      entry("replan_image_studio_task", kView, command::CommandMode::kAsyncPool,
              &image_studio::replan_image_studio_task_command, arg<std::string>("taskId")),
      entry("research_image_studio_angles", kView, command::CommandMode::kAsyncPool,
              &image_studio::research_image_studio_angles_command, arg<std::string>("taskId")),
      entry("generate_image_studio_sample", kDormant, command::CommandMode::kAsyncPool,
              &image_studio::generate_image_studio_sample_command, arg<std::string>("taskId")),
      entry("generate_image_studio_set", kView, command::CommandMode::kAsyncPool,
              &image_studio::generate_image_studio_set_command, arg<std::string>("taskId")),
      entry("generate_image_studio_remaining", kDormant, command::CommandMode::kAsyncPool,
              &image_studio::generate_image_studio_remaining_command, arg<std::string>("taskId")),
  });
}

}  // namespace lumora::app::command_rows
