/*
 * Compares the folder slug of one draft id with those of the stored drafts, in code because the
 * slug is not a column.
 */
#include "listing/draft_folder_sharing.h"

#include <string>

#include "db/execute.h"
#include "listing/review_reasons.h"

namespace lumora::listing {

Result<bool> draft_folder_shared(db::DbConnection& connection, std::string_view draft_id) {
  const std::string slug = slugify_ascii(draft_id);
  auto statement = LUMORA_TRY(db::with_error_text(db::prepare_statement(connection, "SELECT id FROM listing_drafts")));
  for (;;) {
    bool row = LUMORA_TRY(db::with_error_text(statement.step()));
    if (!row) return false;
    std::string id = LUMORA_TRY(db::with_error_text(statement.column_text(0)));
    // The draft's own row has the same slug, so the id test keeps it from counting.
    if (id != draft_id && slugify_ascii(id) == slug) return true;
  }
}

}  // namespace lumora::listing
