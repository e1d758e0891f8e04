// Same-product reference research: from the task's facts a few search
// keywords are built, the web image search runs for them, up to eight
// candidate pictures are downloaded (checked public addresses only) into the
// task's reference folder, the vision model judges each against the seller's
// photo, and every accepted picture becomes reference material of its angle
// (and a source image when no picture covers that angle yet), labelled with
// its provenance by host. The run ends with a note for the seller and one
// save.
//
// That nothing usable was found is not an error: it is the research note.
// Errors (a failed verification, every search failed with no candidate, a
// missing task, the guard, storage) leave the stored task as it was;
// downloaded files stay in the reference folder. The step takes the task's
// guard itself for its whole run; callers must not hold it. Blocking.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/vision_service.h"
#include "common/result.h"
#include "db/connection.h"
#include "image_studio/studio_records.h"
#include "image_studio/studio_task_table.h"
#include "listing/web_reference_services.h"
#include "platform/paths.h"

namespace lumora::image_studio {

inline constexpr std::size_t kResearchedMaterialsEnough = 8;
inline constexpr std::size_t kResearchCandidatesEnough = 12;
inline constexpr std::size_t kResearchDownloads = 8;
inline constexpr double kResearchAcceptConfidence = 0.6;

// Removes every text that, trimmed, is empty or has fewer than 4 characters
// other than the ASCII space; the rest stay unchanged and in order.
void drop_short_queries(std::vector<std::string>& queries);

// The appearance terms (at most 3 colour pieces, then components, 4 in all;
// each at most 6 characters, all different).
std::vector<std::string> research_appearance_terms(const ImageStudioFacts& facts);

// The search keywords of a run, sorted and without repeats; `name` is the
// facts' name or else the task's.
std::vector<std::string> research_queries(const ImageStudioFacts& facts, std::string_view name);

// The research run on one task. `vision` goes unchanged to the candidate
// verification; `web` gives the search page and the download settings.
Result<ImageStudioTask> research_image_studio_angles(db::DbConnection& connection, const platform::AppPaths& paths,
                                                     std::string_view task_id,
                                                     const ai_tasks::VisionService& vision,
                                                     const listing::WebReferenceServices& web,
                                                     StudioStepAudit* audit = nullptr);

}  // namespace lumora::image_studio
