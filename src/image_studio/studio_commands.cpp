#include "image_studio/studio_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "ai_model_center/settings.h"
#include "cloud_client/shared_image_service.h"
#include "command/app_state.h"
#include "common/text.h"
#include "db/connection_shelf.h"
#include "image_studio/seller_references.h"
#include "image_studio/studio_lifecycle.h"
#include "image_studio/studio_route.h"
#include "image_studio/studio_run_recovery.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "imaging/segmentation_model.h"
#include "listing/web_reference_services.h"

namespace lumora::image_studio {
namespace {

Result<db::DbConnection> open_connection(command::CommandContext& context) {
  return db::open_database(context.state().db_path());
}

// A kept connection for the reads the view repeats on every refresh (the
// list and one cost hint per planned task): opening one reads the whole
// schema, which would cost more than the reads themselves. Put back when
// the read is done.
class KeptConnection {
 public:
  static Result<KeptConnection> take(command::AppState& state) {
    db::ConnectionShelf& shelf = state.kept().get<db::ConnectionShelf>();
    auto connection = LUMORA_TRY(shelf.take(state.db_path()));
    return KeptConnection(shelf, state.db_path(), std::move(connection));
  }
  KeptConnection(KeptConnection&& other) noexcept
      : shelf_(std::exchange(other.shelf_, nullptr)),
        path_(std::move(other.path_)),
        connection_(std::move(other.connection_)) {}
  KeptConnection& operator=(KeptConnection&&) = delete;
  ~KeptConnection() {
    if (shelf_ != nullptr) shelf_->put_back(path_, std::move(connection_));
  }
  db::DbConnection& get() { return connection_; }

 private:
  KeptConnection(db::ConnectionShelf& shelf, std::filesystem::path path, db::DbConnection connection)
      : shelf_(&shelf), path_(std::move(path)), connection_(std::move(connection)) {}
  db::ConnectionShelf* shelf_;
  std::filesystem::path path_;
  db::DbConnection connection_;
};

// A reply text the writer could not give answers "JSON error: " and why.
Result<command::RawJson> json_reply(Result<std::string> text) {
  if (!text) return fail(std::string(kJsonErrorPrefix) + text.error());
  return command::RawJson{std::move(*text)};
}

json::Value status_detail(const ImageStudioTask& task) {
  return json::Value::object({{"status", image_studio_status_text(task.status)}});
}

}  // namespace

Result<command::RawJson> audited_reply(db::DbConnection& connection, StudioStepAudit& audit,
                                       const ImageStudioTask& task) {
  LUMORA_TRY(write_step_audit(connection, audit, task));
  return json_reply(image_studio_task_to_json(task));
}

Result<command::RawJson> create_image_studio_task(command::CommandContext& context, CreateImageStudioInput input) {
  auto connection = LUMORA_TRY(open_connection(context));
  StudioStepAudit audit{"image_studio.created", [](const ImageStudioTask& task) {
                          return json::Value::object({{"status", image_studio_status_text(task.status)},
                                                      {"storeId", json::Value(task.store_id)}});
                        }};
  const ImageStudioTask task =
      LUMORA_TRY(insert_image_studio_task(connection, input, &audit, context.state().paths().local_data_dir));
  return audited_reply(connection, audit, task);
}

Result<command::RawJson> list_image_studio_tasks(command::CommandContext& context) {
  std::vector<ImageStudioTask> tasks;
  {
    // The connection goes back before the answer is written.
    auto connection = LUMORA_TRY(KeptConnection::take(context.state()));
    // A run another process left running when it died (or a run of this
    // one that ended without its last save) is settled here as at the next
    // opening: the open program lists the tasks every few seconds and would
    // otherwise show it running until it starts again. A run that still
    // holds its task is left alone. One whose settling the disk refused is
    // shown settled all the same: no run works on it, and the next listing
    // saves it once there is room. A row another save changed meanwhile
    // is shown as that save left it.
    std::vector<UnsavedStudioRecovery> unsaved;
    (void)recover_interrupted_studio_runs(connection.get(), context.state().paths(), &unsaved);
    tasks = LUMORA_TRY(get_image_studio_tasks(connection.get(), context.state().paths().listing_assets_dir()));
    show_unsaved_recoveries(tasks, std::move(unsaved));
  }
  return json_reply(image_studio_tasks_to_json(tasks));
}

Result<command::RawJson> confirm_image_studio_facts(command::CommandContext& context,
                                                    ConfirmImageStudioFactsInput input) {
  auto connection = LUMORA_TRY(open_connection(context));
  StudioStepAudit audit{"image_studio.facts_confirmed", status_detail};
  const ImageStudioTask task =
      LUMORA_TRY(apply_confirmed_facts(connection, context.state().paths().local_data_dir, input, &audit));
  return audited_reply(connection, audit, task);
}

Result<command::RawJson> confirm_image_studio_sample(command::CommandContext& context, std::string task_id) {
  auto connection = LUMORA_TRY(open_connection(context));
  StudioStepAudit audit{"image_studio.sample_confirmed", status_detail};
  const ImageStudioTask task =
      LUMORA_TRY(mark_sample_confirmed(connection, context.state().paths().local_data_dir, task_id, &audit));
  return audited_reply(connection, audit, task);
}

Result<command::RawJson> add_image_studio_reference_url(command::CommandContext& context, std::string task_id,
                                                        std::string url, std::string angle) {
  auto connection = LUMORA_TRY(open_connection(context));
  StudioStepAudit audit{"image_studio.reference_added", [&angle](const ImageStudioTask& task) {
                          return json::Value::object(
                              {{"angle", json::Value(angle)},
                               {"error", task.error ? json::Value(*task.error) : json::Value()},
                               {"sourceImages", json::Value(task.source_images.size())}});
                        }};
  const ImageStudioTask task = LUMORA_TRY(add_reference_image_from_url(
      connection, context.state().paths(), task_id, url, angle, listing::web_reference_services(), &audit));
  return audited_reply(connection, audit, task);
}

Status delete_image_studio_task(command::CommandContext& context, std::string task_id) {
  auto connection = LUMORA_TRY(open_connection(context));
  // A step working on the task would otherwise save it back or lose its
  // files' record halfway; the delete waits for no one and is refused.
  auto guard = LUMORA_TRY(StudioTaskGuard::take(context.state().paths().local_data_dir, task_id));
  return delete_image_studio_task_row(connection, task_id);
}

Result<json::Value> get_image_studio_cost_hint(command::CommandContext& context, std::string task_id) {
  command::AppState& state = context.state();
  std::size_t image_count = 0;
  ai_model_center::Settings settings;
  {
    auto connection = LUMORA_TRY(KeptConnection::take(state));
    settings = LUMORA_TRY(ai_model_center::load_settings(connection.get()));
    auto task = LUMORA_TRY(load_image_studio_task(connection.get(), task_id));
    if (!task) return fail(std::string(kStudioTaskMissing));
    image_count = task->plan.size();
  }
  const std::optional<std::string> media_key = LUMORA_TRY(command::media_api_key(state));
  const std::optional<SharedImageServiceAccess> shared = load_shared_image_service_access(state);
  const ImageRouteSelection selection = resolve_image_route(settings, shared, media_key);
  std::string local_model_problem;
  if (selection.route == ImageStudioRoute::kLocalComposition) {
    local_model_problem = imaging::segmentation_model_problem(imaging::segmentation_model_state(
        state.paths().listing_assets_dir(), state.resource_dir(), imaging::expected_segmentation_digest()));
  }
  return image_studio_cost_hint(settings, selection, image_count, local_model_problem);
}

Result<json::Value> get_shared_image_service_status(command::CommandContext& context) {
  // Provided only as the pictures' route would take it: the record together
  // with a key that reads here (a copy whose key is gone, or was protected
  // on another computer, serves no picture).
  const auto access = load_shared_image_service_access(context.state());
  if (!access || is_blank(access->api_key)) return json::Value::object({{"provided", json::Value(false)}});
  const cloud_client::SharedImageService* service = &access->service;
  return json::Value::object({
      {"baseUrl", json::Value(service->base_url)},
      {"imageModel", json::Value(service->image_model)},
      {"provided", json::Value(true)},
      {"updatedAt", json::Value(service->updated_at)},
      {"visionModel", json::Value(service->vision_model)},
  });
}

}  // namespace lumora::image_studio
