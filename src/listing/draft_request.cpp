/*
 * Loads a draft's row at the start of a call and, at its end, stores the action's row and audit
 * event if a second read still matches the first. It also words the notes about a missing name or
 * failed recognition.
 */
#include "listing/draft_request.h"

#include "common/json/json.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"
#include "listing/workflow_state.h"

namespace lumora::listing {
namespace {

// Shared by the first read and both checks before the write, so they compare the same columns.
constexpr std::string_view kReadColumns[] = {"raw_input_json"};

}  // namespace

std::optional<DraftRowRead> read_stored_draft_row(db::DbConnection& connection, std::string_view draft_id) {
  auto row = read_draft_for_change(connection, kReadColumns, draft_id);
  if (!row) return std::nullopt;
  return std::move(*row);
}

Status write_draft_if_unchanged(db::DbConnection& connection, std::string_view draft_id,
                                const std::optional<DraftRowRead>& stored, const DraftRowWrite& write) {
  return db::write_in_one_transaction(connection, [&]() -> Status {
    // A failed first read also arrives here as no row, so finding one now stops the write.
    if (stored) {
      LUMORA_TRY(check_draft_unchanged(connection, kReadColumns, draft_id, *stored));
    } else if (LUMORA_TRY(read_draft_for_change(connection, kReadColumns, draft_id))) {
      // A draft made meanwhile under this id is not ours to overwrite.
      return fail(std::string(kDraftChangedMeanwhile));
    }
    LUMORA_TRY(db::with_error_text(db::execute_sql(connection, write.sql, write.params)));
    return db::write_audit_event(connection, write.audit_action, "listing_draft", draft_id, write.audit_detail);
  });
}

// At most one note is added, and the placeholder case goes first. A real name with the error
// "timeout" gets the second note; without an error it gets none.
void add_frame_notes(std::vector<std::string>& reasons, std::string_view product_name,
                     const std::optional<std::string>& recognition_error) {
  if (product_name == kProductNamePlaceholder) {
    reasons.push_back(recognition_error ? "随拍图自动识别未完成：" + *recognition_error + "；需要人工补充或重新生成"
                                        : std::string("随拍图没有识别出明确商品名称，需要人工补充或重新生成"));
  } else if (recognition_error) {
    reasons.push_back("已保留手工商品名，但随拍图识别失败：" + *recognition_error +
                      "；确认商品与图片一致前不会进入策划或生图");
  }
}

std::string json_text_list(const std::vector<std::string>& texts) { return json::to_text(texts); }

}  // namespace lumora::listing
