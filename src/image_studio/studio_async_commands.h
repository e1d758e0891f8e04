// The image studio's long-running commands: analysing the product photo,
// planning and replanning the image set, and researching same-product
// pictures from further angles, and the three generation runs (sample, set
// and remaining images).
//
// One frame serves them all. The command reads "taskId", copies from the
// shared state what its step needs, in its own order (the database path
// first, then the keys, the shared image service, folders); a key read on a
// broken key lock ends the call with that key's text and nothing further is
// read. Research refuses to start without a non-blank media key, before the
// database is opened. Then the job opens its own connection, runs the step,
// writes the step's one audit event and answers with the task as JSON. The
// job works on copies: a key saved while it runs reaches only later calls.
//
// The commands run on the outside lane (command mode async pool); a job
// that throws is answered with the dispatcher's "task N panicked" text and
// the process goes on.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command/command_context.h"
#include "command/command_registration.h"
#include "common/json/value.h"
#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"
#include "ai_model_center/customer_reply_route.h"
#include "ai_model_center/settings.h"
#include "image_studio/studio_image_context.h"
#include "image_studio/studio_records.h"
#include "image_studio/studio_route.h"
#include "image_studio/studio_task_table.h"
#include "platform/paths.h"

namespace lumora::image_studio {

inline constexpr std::string_view kResearchNeedsMediaKey = "尚未配置视觉/生图模型 Key，无法自动检索多角度素材";

// What a command copies from the shared state for its job.
enum class Gathered {
  kTextModelKey,
  kTextRoute,  // the model centre's customer reply route, when there is one
  kMediaKey,
  kSharedService,  // the shared image service with its key, only as a pair
  // The same, for a step that only plans for it and sends nothing to it: a
  // name that does not resolve now does not stop the step.
  kSharedServicePlannedFor,
  kAssetsFolder,   // <local data>/listing-assets, composed only
  kResourceFolder,
};

// The copies a job owns.
struct StudioJobInputs {
  platform::AppPaths paths{};  // the database path among them
  std::string task_id{};
  std::optional<std::string> text_model_key{};
  std::optional<ai_model_center::CustomerReplyRoute> text_route{};
  std::optional<std::string> media_key{};
  std::optional<SharedImageServiceAccess> shared{};
  std::filesystem::path assets_dir{};
  std::filesystem::path resource_dir{};
  // The program's close: rate-limit waits of a generation run end early.
  const StopSignal* closing = nullptr;
};


// Copies what `gathered` names, in its order. Failures: the broken key
// lock's text of the first key read on it; kSharedServiceHostRefused when
// the shared service's name now resolves into this machine or the local
// network (cloud_client::screen_shared_service_address), after the stored
// copy naming it is forgotten; kSharedServiceLookupFailedPrefix and the
// cause when the name does not resolve now (kSharedService only: for
// kSharedServicePlannedFor the service stays, with no addresses). The
// addresses the screen checked go with the shared service (pinned_host) for
// every call to it.
Result<StudioJobInputs> gather_studio_job_inputs(const command::AppState& state, std::string task_id,
                                                 std::span<const Gathered> gathered);

// A step: given its audit event, which its last save writes, it answers
// the task as it left it.
using StudioJob =
    std::function<Result<ImageStudioTask>(db::DbConnection&, const StudioJobInputs&, StudioStepAudit&)>;

// The job half of the frame: opens the database, runs `job` with `audit`,
// writes the event on the same connection when the step's last save did not
// (audited_reply) and writes the task as JSON ("JSON error: …"). A refused
// event refuses the step's last save with it.
Result<command::RawJson> run_studio_job(const StudioJobInputs& inputs, StudioStepAudit audit, const StudioJob& job);

// The audit details of the planning steps: planCount, planNote, status.
json::Value plan_audit_detail(const ImageStudioTask& task);

// ---- The commands ----------------------------------------------------------

// "image_studio.analyzed": {"status"} plus "via":"customer_text_model" when
// the text model served. Gathers the media key, then the text-model key.
Result<command::RawJson> analyze_image_studio_task_command(command::CommandContext& context, std::string task_id);

// "image_studio.planned". Gathers the text-model key, the media key, the
// shared image service (kSharedServicePlannedFor); the job chooses the image
// route.
Result<command::RawJson> plan_image_studio_task_command(command::CommandContext& context, std::string task_id);

// "image_studio.replanned"; gathers as planning does.
Result<command::RawJson> replan_image_studio_task_command(command::CommandContext& context, std::string task_id);

// "image_studio.angles_researched": {"error","missingAngles","sourceImages"}.
// Gathers the media key (refused when absent or blank) and the
// listing-assets folder.
Result<command::RawJson> research_image_studio_angles_command(command::CommandContext& context,
                                                              std::string task_id);

// The media settings of a generation run: the image route's address,
// models and key, the two folders and the route.
StudioImageContext generation_context(const ai_model_center::Settings& settings, const StudioJobInputs& inputs);

// "image_studio.sample_generated": {"error","status"}. Gathers the media
// key, the shared image service, the listing-assets and resource folders.
Result<command::RawJson> generate_image_studio_sample_command(command::CommandContext& context,
                                                              std::string task_id);

// "image_studio.set_generated": {"count","error","status"}, count the
// entries of remainingAssets; gathers as the sample does.
Result<command::RawJson> generate_image_studio_set_command(command::CommandContext& context, std::string task_id);

// "image_studio.remaining_generated": {"count","error","status"}; gathers
// as the sample does.
Result<command::RawJson> generate_image_studio_remaining_command(command::CommandContext& context,
                                                                 std::string task_id);

}  // namespace lumora::image_studio
