#include "image_studio/studio_task_table.h"

namespace lumora::image_studio {

Status save_image_studio_task(db::DbConnection&, const ImageStudioTask&) { return fail("not yet"); }

Status save_loaded_image_studio_task(db::DbConnection&, const ImageStudioTask&, std::string_view) {
  return fail("not yet");
}

Result<std::optional<ImageStudioTask>> load_image_studio_task(db::DbConnection&, std::string_view) {
  return fail("not yet");
}

Result<std::vector<ImageStudioTask>> get_image_studio_tasks(db::DbConnection&) { return fail("not yet"); }

Status delete_image_studio_task_row(db::DbConnection&, std::string_view) { return fail("not yet"); }

db::DbResult<ImageStudioTask> map_image_studio_task_row(const db::Row&) { return ImageStudioTask{}; }

Result<std::string> image_studio_task_to_json(const ImageStudioTask& task) { return image_studio_task_text(task); }

Result<std::string> image_studio_tasks_to_json(const std::vector<ImageStudioTask>& tasks) {
  return json::to_text(tasks);
}

}  // namespace lumora::image_studio
