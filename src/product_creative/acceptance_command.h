// The command get_product_creative_acceptance: the acceptance checklist of
// one creative task, read on a connection of its own. Changes nothing.
#pragma once

#include <string>

#include "command/command_context.h"
#include "common/result.h"
#include "product_creative/acceptance_checklist.h"

namespace lumora::product_creative {

Result<ProductCreativeAcceptance> get_product_creative_acceptance(command::CommandContext& context,
                                                                  std::string task_id);

}  // namespace lumora::product_creative
