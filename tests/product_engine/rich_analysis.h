// A full-sized analysis result of the shape the analysis tasks produce: 40
// facts, 5 homepage sections, 7 detail-page modules, 6 image plans and 5
// agent steps, with Chinese text, characters that need escapes and floats of
// every written form. Shared by the golden test and the benchmark.
#pragma once

#include <string>

#include "product_engine/product_analysis_result.h"

namespace lumora::product_engine::testing {

// Builds the sample from literals and loop counters alone, so repeated calls return equal values
// and the golden test can compare the JSON byte for byte with a stored file. Plain fields are
// assigned first; nested records are then filled by position in braces, so their values must
// follow the field order of each struct. Lists of repeated records start empty and grow in loops.
// A value changed here needs the golden file changed with it.
inline ProductAnalysisResult rich_analysis() {
  ProductAnalysisResult r;
  r.id = "product-task-0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  r.product_id = "product-42";
  r.product_name = "不锈钢保温杯 500ml";
  r.category = "杯具/保温杯";
  r.brand = "ACME \"精选\"";
  r.model = "TC-500\\B";
  r.material = "304 不锈钢";
  r.function = "保温保冷\t12 小时";
  r.usage = "办公室、户外\n通勤";
  r.target_customer = "上班族";
  r.selling_points = {"12 小时保温", "一键开盖", "防漏设计"};
  r.risk_points = {"容量需核对", "\u0001控制字符"};
  r.unknown_facts = {"容量", "重量"};
  // The eight values repeat over the 40 facts, so each occurs five times: facts 0, 8, 16, 24 and
  // 32 get 1.0. The golden test searches for 1e-6 and 1e+16, which only this list supplies.
  const double confidences[] = {1.0, 0.85, 1e-6, 1e+16, 0.92, 0.62, 0.15, 0.0};
  for (int i = 0; i < 40; ++i) {
    r.facts.push_back({"fact_" + std::to_string(i), "事实 " + std::to_string(i), "值 \"" + std::to_string(i) + "\"",
                       i % 2 ? "vision" : "text", confidences[i % 8], i % 3 == 0});
  }
  r.source = "local_rule_v3";
  r.confidence = 0.85;
  r.status = ProductEngineStatus::kWaitingConfirm;
  r.knowledge_id = "knowledge-7";
  // The trailing empty braces are the sections, which the loop below appends.
  r.homepage = {"首屏突出保温", "12 小时保温", "加购", {"main", "scene"}, "简洁可信", {}};
  for (int i = 0; i < 5; ++i) {
    r.homepage.sections.push_back({"section_" + std::to_string(i), "模块 " + std::to_string(i), "说明用途",
                                   {"文案一", "文案二"}, "白底主图", {"主图"}, "直接", "留白", "转化"});
  }
  for (int i = 0; i < 7; ++i) {
    r.detail_page.modules.push_back({"module_" + std::to_string(i), "详情 " + std::to_string(i), "打消顾虑",
                                     {"detail"}, {"卖点一"}, {"保温"}, "信任", "能保温多久？", "实测数据",
                                     {"测温图"}, "平实", "下单", "上图下文"});
  }
  // The loop below reads one entry per pass, so its bound of 6 must not exceed this array's
  // length.
  const char* types[] = {"main", "feature", "scene", "dimension", "comparison", "steps"};
  for (std::uint32_t i = 0; i < 6; ++i) {
    r.image_plan.push_back({i + 1, types[i], "展示主体", "白底正面", {"12 小时保温"}, {"容量"}, "书桌", "正面",
                            "杯身", "右上", "纯白", {"由图片模型生成的中文、Logo或数字"}, "所需事实未确认前不得进入生成",
                            {"text"}, i % 2 == 0});
  }
  r.updated_at = "2026-03-01T08:15:30.250+00:00";
  r.strategy = {"高性价比保温杯", "上班族", "热水凉得快", {"保温", "防漏"}, "主打实测", "基于未确认事实"};
  r.visual_style = {"清爽", "白与不锈钢色", "安心", {"办公桌", "户外"}, "主体居中", "突出质感"};
  r.visual_profile = {"保温杯", "杯具", {"银色", "圆柱"}, "金属", {"银"}, "高约 20cm", {"保温"}, {"正面", "45 度"},
                      {"办公"}, {"容量"}, 0.86, "vision_model", false};
  // Copies r.id, so the id must already be set; the steps stay empty here and are assigned next.
  r.agent_run = {"product-agent-run-1", "product-request-1", r.id, "human_review", "WAITING_HUMAN", 90,
                 "方案已准备，等待人工确认商品事实", {}, "2026-03-01T08:15:30+00:00", "2026-03-01T08:15:30+00:00"};
  r.agent_run.steps = {{"vision", "视觉识别", "COMPLETED", "已调用视觉模型并生成待确认视觉档案", "vision_model"},
                       {"strategy", "商品策略", "COMPLETED", "已根据当前事实生成定位、主页和详情页方案", "local_rule_v3"},
                       {"creative", "创意分镜", "COMPLETED", "已生成可编辑的图片分镜和本地文字安全区", "local_rule_v3"},
                       {"quality", "质量检查", "COMPLETED", "发现 1 项需确认", "deterministic_quality_v3"},
                       {"human_review", "人工确认", "WAITING", "请修正未知事实和不准确判断后确认", "operator"}};
  // The single issue listed agrees with the count in the summary text, which the quality step
  // above repeats word for word.
  r.quality_review = {"NEEDS_CONFIRMATION", 92, {{"FACTS_INCOMPLETE", "warning", "未知事实较多", "unknown_facts", false}},
                      "发现 1 项需确认", "2026-03-01T08:15:30.250+00:00"};
  return r;
}

}  // namespace lumora::product_engine::testing
