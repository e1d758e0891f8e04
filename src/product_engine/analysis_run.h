// One product analysis from the seller's text and photo to a stored task
// waiting for confirmation: text facts by local rules, the vision model's
// reading of the photo when a media key is set (or why not), the product's
// confirmed knowledge, the plans and the agent stage. The same inputs
// return the task made for them before, untouched, unless its stored result
// no longer reads: then they are analysed again, as a new task.
//
// Blocking: waits for the vision call on the caller's thread; runs on the
// caller's connection; no state of its own.
#pragma once

#include <functional>

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "product_engine/product_analysis_input.h"

namespace lumora::product_engine {

// The vision model of one analysis, as the command resolved it.
struct ProductVisionConfig {
  std::string base_url;
  std::string model;
  std::optional<std::string> api_key;
};

// The SHA-256 fingerprint of everything that shapes an analysis: the
// product id, name, category and free text (each trimmed) and the photo's
// bytes, or the photo reference when there is no photo file; every part
// length-prefixed, so no two different inputs run together. The photo is
// read in blocks; a failed read gives "读取商品图片失败: " and the
// system's text.
Result<std::string> compute_product_input_hash(const ProductAnalysisInput& input);

// The refusal of an analysis whose input "id" names a task the seller has
// confirmed; nothing is called or stored.
inline constexpr std::string_view kConfirmedTaskKeptText = "该产品分析任务已人工确认，不能用新的分析覆盖";

// What the caller writes beside the analysed task (its audit event), in
// the same transaction: a failure leaves neither stored.
using AnalysisRecord = std::function<Status(const ProductAnalysisTask&)>;

// The analysed task (stored with status WAITING_CONFIRM and its agent run,
// with `record`, in one transaction after the vision call), or the earlier
// task with the same fingerprint as stored (only `record` is written),
// also when another analysis stored it while this one waited for the vision
// model: the fingerprint is looked up again under the write lock, so one set
// of inputs keeps one task. A failed vision call, or an answer that names
// nothing on the photo ("随拍图识别结果中没有可用的商品信息"), is written into
// the result as a failed reading, not returned. Refuses an
// input with neither text nor photo: "请上传商品图片或填写产品资料后再分析",
// and new inputs under the id of a confirmed task (kConfirmedTaskKeptText);
// a waiting task of that id is analysed again in place.
Result<ProductAnalysisTask> run_product_analysis(db::DbConnection& connection, const ProductAnalysisInput& input,
                                                 const ProductVisionConfig& vision, const AnalysisRecord& record = {});

}  // namespace lumora::product_engine
