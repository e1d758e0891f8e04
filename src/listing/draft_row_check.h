// "Write only what is still true": a command that reads a listing draft,
// works for a while (model calls, downloads) and then writes its result
// remembers the texts it read together with the row's updated_at, and
// compares them again inside the immediate transaction of its write. A
// change made meanwhile, by a command of another process too, or a draft
// deleted meanwhile, is never overwritten: the write is refused with
// kDraftChangedMeanwhile and nothing is written.
//
// Runs on the caller's connection, inside whatever transaction it holds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::listing {

inline constexpr std::string_view kDraftChangedMeanwhile = "商品草稿已被其他操作修改，本次结果未保存";

// The columns a command read, as text, and the row's updated_at.
struct DraftRowRead {
  std::vector<std::string> texts;  // in the order of the columns asked for
  std::string updated_at;
};

// Reads `columns` (fixed column names of listing_drafts, each a text column)
// and updated_at of the draft; none when there is no such row; the
// database's text on failure.
Result<std::optional<DraftRowRead>> read_draft_for_change(db::DbConnection& connection,
                                                          std::span<const std::string_view> columns,
                                                          std::string_view draft_id);

// Succeeds when the row still holds what `read` says; kDraftChangedMeanwhile
// when it changed or is gone; the database's text when the read fails.
Status check_draft_unchanged(db::DbConnection& connection, std::span<const std::string_view> columns,
                             std::string_view draft_id, const DraftRowRead& read);

}  // namespace lumora::listing
