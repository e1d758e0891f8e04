/*
 * Fills the fixed legacy run, leaving its ids, times and steps empty, and instantiates the JSON
 * codecs the header declares extern.
 */
#include "product_engine/agent_run.h"

namespace lumora::product_engine {

ProductAgentRun legacy_agent_run() {
  ProductAgentRun run;
  run.current_agent = "legacy";
  run.status = "LEGACY";
  run.progress = 0;
  run.message = "旧版任务尚未经过 V3 Agent 调度";
  return run;
}

}  // namespace lumora::product_engine

namespace lumora {
template struct json::Codec<product_engine::ProductAgentStep>;
template struct json::Codec<product_engine::ProductAgentRun>;
}  // namespace lumora
