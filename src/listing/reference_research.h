// Reference research: once a draft's recognised product has a brand and a
// model, pictures of exactly that model are searched on the web, at most
// eight are downloaded (checked addresses only) into the draft's references
// folder, and the vision model judges each against the brand, model and
// product type. The candidates and verdicts go into the draft's workflow
// state; the draft moves to REFERENCE_REVIEW, where the operator ticks usable
// pictures and confirms the usage rights, or to REFERENCE_BLOCKED. Nothing is
// bound to the image plan here.
//
// Every outcome that depends on outside services is recorded on the draft
// and answered with the snapshot; only bad input, storage failures and
// unreadable documents are errors. The command holds the draft's guard for
// its whole run (minutes) and writes only when the row is still what it
// read, compared inside the immediate transaction of the write; otherwise it
// fails with kDraftChangedMeanwhile and writes nothing. A product creative
// task's execution draft is refused with kCreativeDraftImagesElsewhere
// before any search.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/reference_verdicts.h"
#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/listing_inputs.h"
#include "listing/reference_candidate.h"

namespace lumora::listing {

inline constexpr std::size_t kReferenceResearchLimit = 8;
inline constexpr std::string_view kReferenceBlockedPrefix = "多角度参考图未放行：";
inline constexpr std::string_view kResearchNeedsBrandAndModel =
    "品牌或型号尚未确认，不能安全检索并混用网上相似商品图片";
inline constexpr std::string_view kResearchNeedsMediaKey = "未配置视觉模型 API Key，无法核验网上图片是否为同一型号";
inline constexpr std::string_view kResearchNeedsVisionModel = "未配置视觉核验模型，不能把搜索标题当作真实型号";
inline constexpr std::string_view kReferenceCandidateMissing = "视觉核验没有返回本候选结果，已拒绝使用";

// Brand, model and product name trimmed, then "多角度 细节图"; blank ones
// left out; joined by one space.
std::string build_reference_search_query(std::string_view brand, std::string_view model,
                                         std::string_view product_name);

// "没有找到可下载的 {brand} {model} 候选参考图".
std::string nothing_downloaded_text(std::string_view brand, std::string_view model);

// The downloaded candidates with their verdicts (by exact id) and the
// research same-model decision over the expected brand and model; a
// candidate without a verdict is rejected with kReferenceCandidateMissing.
std::vector<ListingReferenceCandidate> build_reference_candidate(
    std::vector<ListingReferenceCandidate> candidates, std::span<const ai_tasks::ReviewedListingReference> verdicts,
    std::string_view brand, std::string_view model);

// Records a blocked research on the parsed documents and writes them: the
// workflow at REFERENCE_BLOCKED with a BLOCKED reference_research, the
// reason "多角度参考图未放行：{reason}" replacing earlier reference reasons,
// the row and the audit event "listing_reference.research_blocked". Fails
// with the workflow object's, the update's or the audit's text.
Status block_reference_research(db::DbConnection& connection, std::string_view draft_id, json::Value raw_input,
                                const json::Value& image_plan, std::vector<std::string> reasons,
                                std::string_view reason);

Result<command::SnapshotAnswer> research_listing_references(command::CommandContext& context,
                                                            ResearchListingReferencesInput input);

}  // namespace lumora::listing
