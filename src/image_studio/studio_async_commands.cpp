/*
 * Runs the image studio's slow steps in two halves. The first copies keys, routes and folders out
 * of the shared state into a StudioJobInputs; the second opens a database connection of its own,
 * runs the step on those copies and turns the resulting task into the reply. Analysis, planning
 * and replanning go straight from one half to the other through run_command, while research and
 * the generation runs gather for themselves because they check or add something in between. One
 * StudioStepAudit travels by reference through the second half, so the step and the reply work on
 * the same event.
 */
#include "image_studio/studio_async_commands.h"

#include <array>
#include <utility>

#include "ai_gateway/media_models.h"
#include "ai_model_center/answering_text_model.h"
#include "ai_model_center/settings.h"
#include "ai_tasks/vision/vision_service.h"
#include "cloud_client/shared_image_service.h"
#include "command/app_state.h"
#include "common/text.h"
#include "image_studio/image_set_planning.h"
#include "image_studio/photo_analysis.h"
#include "image_studio/reference_research.h"
#include "image_studio/studio_commands.h"
#include "image_studio/studio_generation_runs.h"
#include "image_studio/studio_task_table.h"
#include "listing/web_reference_services.h"

namespace lumora::image_studio {

namespace {

// What each command copies, in its order (the database path always first).
constexpr std::array kAnalysisGathers = {Gathered::kMediaKey, Gathered::kTextModelKey};
// The order decides which failure the seller reads when several would occur. The shared service
// comes last, so a failed key read ends the call before any host name is screened.
constexpr std::array kPlanningGathers = {Gathered::kTextModelKey, Gathered::kTextRoute, Gathered::kMediaKey,
                                         Gathered::kSharedServicePlannedFor};
constexpr std::array kResearchGathers = {Gathered::kMediaKey, Gathered::kAssetsFolder};
// No text-model key here: the generation runs build their context from the media key, the shared
// service and the two folders alone.
constexpr std::array kGenerationGathers = {Gathered::kMediaKey, Gathered::kSharedService, Gathered::kAssetsFolder,
                                           Gathered::kResourceFolder};

// For commands with nothing to check or add between the halves. A failed gather returns before the
// database is opened, so the job does not run and no event is written.
Result<command::RawJson> run_command(command::CommandContext& context, std::string task_id,
                                     std::span<const Gathered> gathered, StudioStepAudit audit, const StudioJob& job) {
  StudioJobInputs inputs = LUMORA_TRY(gather_studio_job_inputs(context.state(), std::move(task_id), gathered));
  return run_studio_job(inputs, std::move(audit), job);
}

// The keys were copied when the command gathered, but the settings are read here, on the job's
// connection, so a setting saved between the two halves is already seen.
Result<ImageStudioTask> planning_step(db::DbConnection& connection, const StudioJobInputs& inputs, bool replan,
                                      StudioStepAudit& audit) {
  // The planner is the text model that answers buyers: the model centre's
  // route first, else the settings' own source and key.
  const ai_model_center::AnsweringTextModel answering = ai_model_center::answering_text_model(
      LUMORA_TRY(ai_model_center::load_settings(connection)), inputs.text_model_key, false, inputs.text_route);
  // Resolved from the settings that came back with the answering model, not from the ones just
  // loaded. Only the route of the selection is used below; its address and key go no further,
  // which is why planning can accept a shared service without checked addresses.
  const ImageRouteSelection selection = resolve_image_route(answering.settings, inputs.shared, inputs.media_key);
  const PlanningContext planning{answering.settings, answering.key, selection.route};
  return replan ? replan_image_studio_task(connection, inputs.paths, inputs.task_id, &planning, &audit)
                : plan_image_studio_task(connection, inputs.paths, inputs.task_id, &planning, &audit);
}

// Keeps the key in the audit detail with a null when there is no text. A present but empty text
// stays an empty string, so the two cases remain distinct.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

using GenerationRun = Result<ImageStudioTask> (*)(db::DbConnection&, const platform::AppPaths&, std::string_view,
                                                 const StudioImageContext&, const SetImageTools&, StudioStepAudit*);

// A generation command: its run over the route's context, its audit event
// in the run's last save; `counted` adds the number of assets the run left.
Result<command::RawJson> run_generation_command(command::CommandContext& context, std::string task_id,
                                                GenerationRun generation, std::string_view action, bool counted) {
  StudioJobInputs inputs =
      LUMORA_TRY(gather_studio_job_inputs(context.state(), std::move(task_id), kGenerationGathers));
  // The one input that is a pointer into the application state rather than a copy: the job has to
  // see the signal change while it runs, so the state must outlive the job.
  inputs.closing = &context.state().closing();
  // The flag is captured by value because the audit is moved into the job and its detail is built
  // later, from the task as it stands then.
  StudioStepAudit audit{action, [counted](const ImageStudioTask& task) {
                          json::Value detail = json::Value::object(
                              {{"error", optional_text(task.error)}, {"status", image_studio_status_text(task.status)}});
                          // Counts the whole list the task holds, not what this run added: two
                          // entries from before and three new ones give 5.
                          if (counted) detail["count"] = json::Value(task.remaining_assets.size());
                          return detail;
                        }};
  // The lambda's own parameters hide the outer inputs and audit, so the copy capture takes just
  // the function pointer.
  return run_studio_job(inputs, std::move(audit),
                        [=](db::DbConnection& connection, const StudioJobInputs& inputs,
                            StudioStepAudit& audit) -> Result<ImageStudioTask> {
                          const ai_model_center::Settings settings =
                              LUMORA_TRY(ai_model_center::load_settings(connection));
                          const StudioImageContext image_context = generation_context(settings, inputs);
                          // A null signal falls back to a plain sleep, so the pointer is
                          // dereferenced only when set. With the stoppable pause, a wait can end
                          // once the program closes.
                          const SetImageTools tools{.pause = inputs.closing ? stoppable_pause(*inputs.closing)
                                                                            : Pause(sleep_pause),
                                                    .closing = inputs.closing};
                          return generation(connection, inputs.paths, inputs.task_id, image_context, tools, &audit);
                        });
}

}  // namespace


// Walks the list in order and returns at the first failure, dropping what was already copied.
// Whatever the list does not name keeps its default, an empty optional or an empty path, so a job
// may rely only on what its own list gathers.
Result<StudioJobInputs> gather_studio_job_inputs(const command::AppState& state, std::string task_id,
                                                 std::span<const Gathered> gathered) {
  StudioJobInputs inputs{.paths = state.paths(), .task_id = std::move(task_id)};
  for (Gathered what : gathered) {
    switch (what) {
      case Gathered::kTextModelKey:
        inputs.text_model_key = LUMORA_TRY(command::model_api_key(state));
        break;
      case Gathered::kTextRoute: {
        // An unreadable model centre leaves the settings' own source.
        auto route = ai_model_center::resolve_customer_reply_route(state);
        if (route) inputs.text_route = std::move(*route);
        break;
      }
      case Gathered::kMediaKey:
        inputs.media_key = LUMORA_TRY(command::media_api_key(state));
        break;
      // Both kinds take the same path; they part only when the name cannot be looked up.
      case Gathered::kSharedService:
      case Gathered::kSharedServicePlannedFor:
        inputs.shared = load_shared_image_service_access(state);
        // Its key goes with every picture: a name the cloud gave that now
        // resolves into this machine or the local network is refused in
        // words. The status and the cost hint offer this service, so the
        // step never turns to the seller's own paid key or to local
        // composition without saying so.
        // The stored copy naming the refused host is forgotten with it: the
        // seller reads the refusal once, and the next step takes their own
        // route rather than the same refusal until the next cloud refresh.
        if (inputs.shared && !is_blank(inputs.shared->api_key)) {
          // Reached only with a non-blank key. A record whose key is blank is not screened and
          // stays in the inputs as loaded, leaving the route choice to deal with it.
          auto screened = cloud_client::screen_shared_service_address(state, inputs.shared->service.base_url);
          // This branch does not return by itself: the result still holds the refusal, and the
          // last LUMORA_TRY of this case hands it back. If forgetting the stored copy fails, that
          // error is returned in its place.
          if (!screened && screened.error() == cloud_client::kSharedServiceHostRefused) {
            LUMORA_TRY(cloud_client::forget_shared_image_service_at(state, inputs.shared->service.base_url));
          }
          // A plan only names the route: nothing of it goes to the service,
          // so a name that does not resolve now is met by the step that
          // calls it, which refuses then.
          if (!screened && what == Gathered::kSharedServicePlannedFor &&
              screened.error().starts_with(cloud_client::kSharedServiceLookupFailedPrefix)) {
            // Leaves the switch, not the loop, so the remaining entries are still gathered. The
            // service stays in the inputs and can still be chosen as the route. For kSharedService
            // the same lookup failure ends the gather, and any other screening error ends it for
            // both kinds.
            break;
          }
          // The addresses screened are the ones every call of the step connects to.
          inputs.shared->pinned_host = LUMORA_TRY(std::move(screened));
        }
        break;
      case Gathered::kAssetsFolder:
        inputs.assets_dir = state.paths().listing_assets_dir();
        break;
      case Gathered::kResourceFolder:
        inputs.resource_dir = state.resource_dir();
        break;
    }
  }
  return inputs;
}

// The job runs inside this call, so it may use the caller's inputs by reference.
Result<command::RawJson> run_studio_job(const StudioJobInputs& inputs, StudioStepAudit audit, const StudioJob& job) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(inputs.paths.database_path));
  // A failed job returns here, before the reply is built, so this frame adds no event for it. The
  // audit is lent rather than copied because audited_reply must see what the step did with it.
  const ImageStudioTask task = LUMORA_TRY(job(connection, inputs, audit));
  return audited_reply(connection, audit, task);
}

// Shared by planning and replanning, whose events differ in name only. The count is the size of
// the whole plan, and a missing note is written as null.
json::Value plan_audit_detail(const ImageStudioTask& task) {
  return json::Value::object({{"planCount", json::Value(task.plan.size())},
                              {"planNote", optional_text(task.plan_note)},
                              {"status", image_studio_status_text(task.status)}});
}

Result<command::RawJson> analyze_image_studio_task_command(command::CommandContext& context, std::string task_id) {
  // The analysis adds "via" to the detail when the text model served.
  StudioStepAudit audit{"image_studio.analyzed", [](const ImageStudioTask& task) {
                          return json::Value::object({{"status", image_studio_status_text(task.status)}});
                        }};
  return run_command(context, std::move(task_id), kAnalysisGathers, std::move(audit),
                     [](db::DbConnection& connection, const StudioJobInputs& inputs,
                        StudioStepAudit& audit) -> Result<ImageStudioTask> {
                       // Either key may be absent here; both are handed on as they are, with no
                       // refusal like the one research makes.
                       PhotoAnalysis analysis = LUMORA_TRY(analyze_image_studio_photo(
                           connection, inputs.paths, inputs.task_id, inputs.text_model_key, inputs.media_key, &audit));
                       // Only the task goes on to the reply; the rest of the analysis result is
                       // dropped.
                       return std::move(analysis.task);
                     });
}

Result<command::RawJson> plan_image_studio_task_command(command::CommandContext& context, std::string task_id) {
  return run_command(context, std::move(task_id), kPlanningGathers,
                     StudioStepAudit{"image_studio.planned", plan_audit_detail},
                     [](db::DbConnection& connection, const StudioJobInputs& inputs, StudioStepAudit& audit) {
                       return planning_step(connection, inputs, false, audit);
                     });
}

Result<command::RawJson> replan_image_studio_task_command(command::CommandContext& context, std::string task_id) {
  return run_command(context, std::move(task_id), kPlanningGathers,
                     StudioStepAudit{"image_studio.replanned", plan_audit_detail},
                     [](db::DbConnection& connection, const StudioJobInputs& inputs, StudioStepAudit& audit) {
                       // The flag selects the replanning step; the gathers, model choice and route
                       // are the same as for planning.
                       return planning_step(connection, inputs, true, audit);
                     });
}

Result<command::RawJson> research_image_studio_angles_command(command::CommandContext& context,
                                                              std::string task_id) {
  // Gathers for itself instead of using run_command, so that the key can be checked before the
  // database is opened.
  StudioJobInputs inputs = LUMORA_TRY(gather_studio_job_inputs(context.state(), std::move(task_id), kResearchGathers));
  // The seller's own key only: a shared image service does not stand in.
  if (!inputs.media_key || is_blank(*inputs.media_key)) return fail(std::string(kResearchNeedsMediaKey));
  StudioStepAudit audit{"image_studio.angles_researched", [](const ImageStudioTask& task) {
                          // Starts as an array, so a task with no missing angles records an empty
                          // list rather than null.
                          json::Value missing = json::Value::array();
                          for (const std::string& angle : task.missing_angles) missing.push_back(json::Value(angle));
                          return json::Value::object({{"error", optional_text(task.error)},
                                                      {"missingAngles", std::move(missing)},
                                                      {"sourceImages", json::Value(task.source_images.size())}});
                        }};
  return run_studio_job(inputs, std::move(audit),
                        [](db::DbConnection& connection, const StudioJobInputs& inputs,
                           StudioStepAudit& audit) -> Result<ImageStudioTask> {
                          const ai_model_center::Settings settings =
                              LUMORA_TRY(ai_model_center::load_settings(connection));
                          // The seller's key is paired with the address and model from the
                          // settings, without asking resolve_image_route. It is dereferenced
                          // without a check because the command has already refused an absent or
                          // blank one.
                          const ai_tasks::VisionService vision{
                              settings.media_base_url,
                              ai_gateway::effective_vision_model(settings.media_base_url, settings.vision_model),
                              *inputs.media_key};
                          return research_image_studio_angles(connection, inputs.paths, inputs.task_id, vision,
                                                              listing::web_reference_services(), &audit);
                        });
}

// Takes the whole selection, where planning keeps only its route. The checked addresses must
// travel with the base address they were resolved for, so both come from the same selection.
StudioImageContext generation_context(const ai_model_center::Settings& settings, const StudioJobInputs& inputs) {
  ImageRouteSelection selection = resolve_image_route(settings, inputs.shared, inputs.media_key);
  // Each text is moved out of the local selection once; the folders are copied because the inputs
  // are const and still serve the job.
  return StudioImageContext{.base_url = std::move(selection.base_url),
                            .image_model = std::move(selection.image_model),
                            .vision_model = std::move(selection.vision_model),
                            .api_key = std::move(selection.api_key),
                            .pinned_host = std::move(selection.pinned_host),
                            .listing_assets_dir = inputs.assets_dir,
                            .resource_dir = inputs.resource_dir,
                            .route = selection.route};
}

Result<command::RawJson> generate_image_studio_sample_command(command::CommandContext& context,
                                                              std::string task_id) {
  // A step passed here must have exactly the GenerationRun signature, as it is called through a
  // plain function pointer. The false leaves "count" out of the event.
  return run_generation_command(context, std::move(task_id), &generate_image_studio_sample,
                                "image_studio.sample_generated", false);
}

Result<command::RawJson> generate_image_studio_set_command(command::CommandContext& context, std::string task_id) {
  return run_generation_command(context, std::move(task_id), &generate_image_studio_set,
                                "image_studio.set_generated", true);
}

Result<command::RawJson> generate_image_studio_remaining_command(command::CommandContext& context,
                                                                 std::string task_id) {
  // Differs from the set command in the step and the event name; the true adds the same count of
  // remaining assets.
  return run_generation_command(context, std::move(task_id), &generate_image_studio_remaining,
                                "image_studio.remaining_generated", true);
}

}  // namespace lumora::image_studio
