/*
 * Turns a claimed command into an EXECUTING receipt: platform and account texts choose an adapter,
 * receipt_for_command fills the fields, and the adapter's own names then replace those taken from
 * the command.
 */
#include "execution/execution_simulator.h"

#include <string>

#include "common/ids.h"
#include "common/text.h"
#include "execution/platform_adapter.h"

namespace lumora::execution {
namespace {

std::string payload_text(const json::Value& payload, std::string_view name) {
  const json::Value* member = payload.find(name);
  if (member == nullptr) return {};
  return std::string(member->string_if().value_or(""));
}

}  // namespace

ExecutionReceipt simulate_execution(std::string_view owner, const OutboxCommand& command) {
  const std::string platform =
      is_blank(command.platform_id) ? payload_text(command.payload, "platform") : command.platform_id;
  const auto adapter = make_platform_adapter(platform, payload_text(command.payload, "account_id"));
  auto receipt = receipt_for_command(
      new_row_id("receipt-"), command, std::string(owner), ExecutionStatus::kExecuting,
      "V1 仅完成执行层状态模拟，已选择 " + adapter->adapter_name() + " 适配器，等待未来真实 Platform Adapter");
  receipt.executor = std::string(owner);
  // Only platform_id follows the adapter; receipt.platform keeps the payload's "platform" text, so
  // the two can differ.
  receipt.platform_id = adapter->platform();
  receipt.adapter_name = adapter->adapter_name();
  return receipt;
}

}  // namespace lumora::execution
