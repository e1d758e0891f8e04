// The short image-studio commands: create a task, list the tasks, confirm
// the facts or the sample, add a seller's picture by its link, delete a
// task, the cost hint of a task and whether a shared image service is set.
// Each body opens its own connection and runs one step, whose save writes
// the step's audit event in its own transaction (keys of the detail in
// ascending order), and answers with the task as its JSON text; an audit
// write that fails refuses the save with it, so the answered error has
// changed nothing.
//
// Changing bodies refuse a task another step is working on (the per-task
// guard, taken without waiting). Bodies run on the caller's thread.
#pragma once

#include <string>

#include "command/command_context.h"
#include "common/json/json.h"
#include "common/result.h"
#include "db/connection.h"
#include "image_studio/studio_command_inputs.h"
#include "image_studio/studio_task_table.h"

namespace lumora::image_studio {

inline constexpr std::string_view kJsonErrorPrefix = "JSON error: ";

// Writes a step's audit event on its connection unless the step's last save
// already did (write_step_audit), then answers with the task ("JSON error: "
// and why when it cannot be written).
Result<command::RawJson> audited_reply(db::DbConnection& connection, StudioStepAudit& audit,
                                       const ImageStudioTask& task);

// "image_studio.created" {storeId, status}; the new task.
Result<command::RawJson> create_image_studio_task(command::CommandContext& context, CreateImageStudioInput input);

// Every task, newest update first, as one JSON array.
Result<command::RawJson> list_image_studio_tasks(command::CommandContext& context);

// "image_studio.facts_confirmed" {status}; the task in PLANNING.
Result<command::RawJson> confirm_image_studio_facts(command::CommandContext& context,
                                                    ConfirmImageStudioFactsInput input);

// "image_studio.sample_confirmed" {status}; the task in BATCH_GENERATING.
Result<command::RawJson> confirm_image_studio_sample(command::CommandContext& context, std::string task_id);

// Downloads the picture (checked address, every hop) into the asset folder
// and adds it as a seller reference of the angle. "image_studio.reference_added"
// {angle as sent, error, sourceImages}; the task.
Result<command::RawJson> add_image_studio_reference_url(command::CommandContext& context, std::string task_id,
                                                        std::string url, std::string angle);

// Removes the task's row (the guard refuses while a step holds the task);
// no audit event, the task's files stay. An unknown id succeeds.
Status delete_image_studio_task(command::CommandContext& context, std::string task_id);

// The route, model and price of the task's images (nothing is written).
Result<json::Value> get_image_studio_cost_hint(command::CommandContext& context, std::string task_id);

// {"provided": false}, or true with baseUrl, imageModel, visionModel and
// updatedAt of the stored shared service; never its key or other fields.
Result<json::Value> get_shared_image_service_status(command::CommandContext& context);

}  // namespace lumora::image_studio
