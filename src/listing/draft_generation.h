// The draft-generation command: one call makes a listing draft or moves it
// through its fact stage and its planning stage, by the input's
// `workflow_action`: "identify" (product_identification.h), "correct"
// (fact_correction.h) or "plan" (copy_planning.h). This is the frame the
// three share: the input's checks and normalisation in a fixed order, the
// stored draft, each action's precondition, the row write, the audit
// event, the side task record and the operations snapshot answer. Every
// check runs before any model call or write, so a refused call changed
// nothing.
//
// Each call holds the draft's guard (draft_guard.h) for its whole run, and
// writes its row and audit event only when the row is still what the call
// read at its start (draft_request.h): a change that another command or
// process made meanwhile is never overwritten, and a draft deleted during
// the run is never re-created.
//
// Blocking: the actions wait on model, search and download calls for up to
// minutes; the command runs on the outside lane. The body below the command
// is called directly by the product creative pipeline.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/listing_inputs.h"
#include "listing/web_reference_services.h"
#include "operations/operations_snapshot.h"

namespace lumora::command {
class AppState;
}

namespace lumora::listing {

inline constexpr std::string_view kUnknownDraftAction = "zezo动作只能是识别商品、修正事实或生成策划";
inline constexpr std::string_view kSourceImageNotReference =
    "source_images 只能保存图片路径、URL 或文件引用，不能保存图片二进制";
inline constexpr std::string_view kProductNameMissing = "产品名称不能为空；如仅有随拍图，请至少提供一个图片引用";
inline constexpr std::string_view kStorePlatformBlank = "账号平台必须与已绑定店铺的平台一致";
inline constexpr std::string_view kMainImageCountRange = "主图数量必须在 1 到 10 张之间";
inline constexpr std::string_view kDetailImageCountRange = "详情图数量必须在 0 到 20 张之间";
inline constexpr std::string_view kSceneImageCountRange = "场景图数量必须在 0 到 5 张之间";

// A variant's maker: its "manufacturer", else its "厂家", when that member is
// a text not blank after trimming (trimmed); none otherwise.
std::optional<std::string> variant_manufacturer(const json::Value& variant);

// The non-blank manufacturers trimmed, then each variant's maker; sorted by
// bytes, each once.
std::vector<std::string> merge_listing_manufacturers(const std::vector<std::string>& manufacturers,
                                                     const json::Array& variants);

// "目标平台 {} 与所选店铺平台 {} 不一致".
std::string platform_mismatch_text(std::string_view target_platform, std::string_view store_platform);

// The body: runs one action for the input and answers the connection it
// wrote on, or the first failure's text.
Result<db::DbConnection> run_listing_draft_action(command::AppState& state, const WebReferenceServices& services,
                                                  const GenerateListingDraftInput& input);

// The body and the operations snapshot read after the write, for callers in
// the program itself.
Result<operations::OperationsSnapshot> run_listing_draft_generation(command::AppState& state,
                                                                    const WebReferenceServices& services,
                                                                    const GenerateListingDraftInput& input);

// The command: the body with the services of the loaded settings, answered
// with the operations snapshot. A product creative task's execution draft
// is refused first with kCreativeDraftImagesElsewhere (the task runs the
// body for it itself).
Result<command::SnapshotAnswer> generate_listing_draft(command::CommandContext& context,
                                                       GenerateListingDraftInput input);

}  // namespace lumora::listing
