#include "product_creative/creative_repository.h"

namespace lumora::product_creative {

db::DbResult<ProductCreativeTask> read_creative_task_row(const db::Row&) {
  return std::unexpected(db::DbError{.message = "not yet built"});
}
Result<std::optional<ProductCreativeTask>> find_creative_task(db::DbConnection&, std::string_view) {
  return fail("not yet built");
}
Status save_creative_task(db::DbConnection&, const ProductCreativeTask&) { return fail("not yet built"); }
Result<std::vector<ProductCreativeTask>> list_creative_tasks(db::DbConnection&) { return fail("not yet built"); }
Status insert_creative_decision(db::DbConnection&, const ProductCreativeDecision&) {
  return fail("not yet built");
}
Status insert_creative_feedback(db::DbConnection&, const ProductCreativeFeedback&) {
  return fail("not yet built");
}
Status insert_image_verification(db::DbConnection&, const ProductImageVerification&) {
  return fail("not yet built");
}
Result<std::vector<ProductCreativeDecision>> list_creative_decisions(db::DbConnection&, std::string_view) {
  return fail("not yet built");
}
Result<std::vector<ProductCreativeFeedback>> list_creative_feedback_for_task(db::DbConnection&, std::string_view) {
  return fail("not yet built");
}
Result<std::vector<ProductCreativeFeedback>> list_all_creative_feedback(db::DbConnection&) {
  return fail("not yet built");
}
Result<std::vector<ProductImageVerification>> list_image_verifications(db::DbConnection&, std::string_view) {
  return fail("not yet built");
}

}  // namespace lumora::product_creative
