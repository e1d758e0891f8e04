// One call of the draft-generation command as its three actions see it:
// the request values the frame checked and normalised once (store,
// platform, texts with their defaults, photos, variants, manufacturers,
// settings and the media key, the stored draft as it was read), and the row
// write an action hands back to the frame.
//
// The frame writes that row only if the draft is still what it read
// (draft_row_check.h): in one immediate transaction it compares the row's
// existence, `raw_input_json` and `updated_at` with the first read, and
// writes the row and its audit event only when nothing changed. A draft that another
// command or process changed or deleted meanwhile is left as that writer
// left it, and the call fails with kDraftChangedMeanwhile.
//
// Plain records and one function on the caller's connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/settings.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/draft_row_check.h"
#include "listing/listing_inputs.h"

namespace lumora::command {
class AppState;
}

namespace lumora::listing {

inline constexpr std::string_view kDefaultTone = "专业、清晰、可信";

enum class DraftAction { kIdentify, kCorrect, kPlan };

// The corrections after their check: the name trimmed and never blank, the
// other texts trimmed, the facts trimmed, blank and repeated ones dropped.
struct ValidatedFactCorrections {
  std::string product_name{};
  std::string brand{};
  std::string model{};
  std::string product_type{};
  std::vector<std::string> facts{};
};

// The draft row as the call first read it; none when there was no row (or
// the read failed, which counts as no row).
struct StoredDraftRow {
  std::string raw_input_json;
  std::string updated_at;
};

struct DraftRequest {
  command::AppState& state;
  const GenerateListingDraftInput& input;
  DraftAction action = DraftAction::kIdentify;
  std::optional<ValidatedFactCorrections> corrections{};  // correct only

  std::string draft_id{};                              // given, or new for identify
  std::vector<std::string> source_images{};            // trimmed, sorted, once each
  std::optional<std::filesystem::path> first_photo{};  // resolved first image
  std::string product_name{};                          // may be the placeholder
  std::string source_kind{};                           // FORM, PHOTO_ONLY, FORM_AND_PHOTO
  std::string store_id{};
  std::string store_platform{};
  std::string target_platform{};
  std::string category{};
  std::string target_audience{};
  std::string tone{};
  std::string image_style{};
  json::Array variants{};
  std::vector<std::string> manufacturers{};

  ai_model_center::Settings settings{};
  std::string vision_model{};  // the effective one
  std::optional<std::string> media_key{};

  // The row as first read (its raw input); none when there was no row or
  // the read failed, which counts as no row.
  std::optional<DraftRowRead> stored_row{};
  std::optional<json::Value> stored_raw_input{};  // parsed; none when absent or not JSON
};

// The row statement of an action and its audit event.
struct DraftRowWrite {
  std::string_view sql;
  std::vector<db::SqlValue> params;
  std::string_view audit_action;
  json::Value audit_detail;
};

// The draft's raw input and update time, or none without the row or when
// the read fails.
std::optional<DraftRowRead> read_stored_draft_row(db::DbConnection& connection, std::string_view draft_id);

// Runs the write and its audit event in one immediate transaction, after
// checking that the row is still `stored` (kDraftChangedMeanwhile
// otherwise; nothing is written then). Other failures: the database's text.
Status write_draft_if_unchanged(db::DbConnection& connection, std::string_view draft_id,
                                const std::optional<DraftRowRead>& stored, const DraftRowWrite& write);

// The frame's notes, added after an action's recognition work: the
// placeholder name's note (with the recognition error when there is one),
// else the note of a typed name kept beside a failed recognition.
void add_frame_notes(std::vector<std::string>& reasons, std::string_view product_name,
                     const std::optional<std::string>& recognition_error);

// The texts as a compact JSON array.
std::string json_text_list(const std::vector<std::string>& texts);

}  // namespace lumora::listing
