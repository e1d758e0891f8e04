// A creative stage that did not end: its task still GENERATING after the
// process that started it died (killed, crashed, or its last write refused
// by a full disk), and images that failed for a reason that may pass by
// itself. The stage's start writes an owner mark (db/run_marks.h) beside
// the GENERATING task in the same transaction and clears it once the stage
// is recorded; the opening of a home turns every GENERATING task whose
// mark's owner is gone into the stage's failure with
// kCreativeRunInterrupted, as a failed chain would have been recorded; a
// task the seller rejected while its stage ran keeps its rejection, and the
// images the gone stage still held are settled as a stage ending after the
// rejection settles them (settle_rejected_run_images). The
// starts then accept those images again: a failed image without a file of
// its own whose reason is the interruption, a time-out, a rate limit or a
// server error (HTTP 5xx) may be generated once more; passed ones stay.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "product_creative/creative_records.h"

namespace lumora::product_creative {

inline constexpr std::string_view kCreativeRunInterrupted =
    "上次图片生成在完成前中断（程序意外退出或磁盘写入失败），可直接重新生成";

// The subject of a task's owner mark: "creative:" and the task id.
std::string creative_run_subject(std::string_view task_id);

// A FAILED image without a generated file: its stage never made it (an
// interruption, a server error, a chain step that refused until the seller
// mends what it named), so its stage's next start makes it again. An image
// judged on a file of its own stays as judged.
bool is_retryable_image_failure(const ProductCreativeImageTask& image);

// Every GENERATING task whose owner mark is missing or names an ended run,
// recorded as failed (record_creative_failure, stage SAMPLE when its first
// image was running, else REMAINING). Fails with the
// database's text when the tasks cannot be listed; one that cannot be
// recorded stays for the next opening.
Status recover_interrupted_creative_runs(db::DbConnection& connection);

}  // namespace lumora::product_creative
