// The model usage behind one reply, as the role dry run reports it under
// "modelUsage" (null there when no model was used): the same token counts
// and price estimate as any chat answer fetched without the gateway. Plain
// record; safe to copy between threads.
#pragma once

#include "ai_gateway/token_usage.h"

namespace lumora::ai_model_center {

using ReplyModelUsage = ai_gateway::CallTokenUsage;

}  // namespace lumora::ai_model_center
