/*
 * Turns a platform text into a fixed name and code, then builds result records from the fields set
 * at construction. make_platform_adapter looks the text up in kKnownPlatforms and hands the caller
 * sole ownership of a new adapter. The operations are const and depend on no earlier call, so they
 * can run in any order. Both reads go through empty_batch, so a message batch and a task batch
 * differ only in their text and time. Fields left out of a record's initialiser take the defaults
 * declared with the record.
 */
#include "execution/platform_adapter.h"

#include <array>
#include <utility>

#include "common/text.h"
#include "common/time_text.h"
#include "execution/outbox_records.h"

namespace lumora::execution {
namespace {

constexpr std::uint8_t kRecognisedPlatformCode = 3;
constexpr std::uint8_t kReadyStateCode = 2;

struct KnownPlatform {
  std::string_view spelling;
  std::string_view platform;
};
// Latin spellings must be lower case here, because the lookup compares them with lowered input: an
// entry "JD" could never match. The count 8 is part of the type and has to change with the rows.
constexpr std::array<KnownPlatform, 8> kKnownPlatforms{{
    {"jd", "jd"},
    {"jingdong", "jd"},
    {"京东", "jd"},
    {"pdd", "pinduoduo"},
    {"pinduoduo", "pinduoduo"},
    {"拼多多", "pinduoduo"},
    {"meituan", "meituan"},
    {"美团", "meituan"},
}};

}  // namespace

// The initialiser list leaves out state_code_, which keeps the 0 from its declaration; the results
// below copy that value.
SimulatedPlatformAdapter::SimulatedPlatformAdapter(std::string platform, std::string account_id,
                                                   std::string adapter_name, std::uint8_t platform_code)
    : platform_(std::move(platform)),
      account_id_(std::move(account_id)),
      adapter_name_(std::move(adapter_name)),
      platform_code_(platform_code) {}

SessionDiscovery SimulatedPlatformAdapter::discover_sessions() const {
  return SessionDiscovery{.platform = platform_,
                          .account_id = account_id_,
                          .message = "V1 仅记录会话发现结果，未证明已登录",
                          .checked_at = now_offset_text(),
                          .logged_in = false,
                          .platform_code = platform_code_,
                          .session_reference = std::nullopt};
}

IdentityCheck SimulatedPlatformAdapter::verify_identity() const {
  return IdentityCheck{.message = "V1 未调用真实平台身份核验器", .checked_at = now_offset_text()};
}

ConnectionState SimulatedPlatformAdapter::connection_status() const {
  const bool connected = false;
  return ConnectionState{.message = "V1 模拟适配器未连接真实平台",
                         .checked_at = now_offset_text(),
                         .connected = connected,
                         .state_code = state_code_,
                         .ready = state_code_ == kReadyStateCode && connected};
}

PlatformBatch SimulatedPlatformAdapter::empty_batch(std::string_view message) const {
  return PlatformBatch{.platform = platform_,
                       .account_id = account_id_,
                       .message = std::string(message),
                       .read_at = now_offset_text(),
                       .complete = false,
                       .from_platform = false,
                       .state_code = state_code_,
                       .items = {}};
}

PlatformBatch SimulatedPlatformAdapter::read_messages() const { return empty_batch("V1 未读取真实平台消息"); }

PlatformBatch SimulatedPlatformAdapter::read_tasks() const { return empty_batch("V1 未读取真实平台任务"); }

ActionResult SimulatedPlatformAdapter::execute_action(const PlatformAction& action) const {
  return ActionResult{.message = "动作已形成统一协议，但尚未获得平台执行资格",
                      .finished_at = now_offset_text(),
                      .executed = false,
                      .state_code = state_code_,
                      .action = action};
}

SendReceipt SimulatedPlatformAdapter::send_reply(std::string_view text) const {
  return SendReceipt{.text = std::string(text),
                     .platform = platform_,
                     .account_id = account_id_,
                     .message = "V1 模拟适配器未执行任何外部平台动作",
                     .sent_at = now_offset_text(),
                     .platform_reference = std::nullopt,
                     .delivered = false,
                     .state_code = state_code_};
}

ReceiptCheck SimulatedPlatformAdapter::verify_receipt(const SendReceipt& receipt) const {
  // Copies the whole receipt, so its text, account and sending time survive; replacing the message
  // touches the copy and not the caller's receipt.
  ReceiptCheck check{.receipt = receipt, .verified = false};
  check.receipt.message = "V1 没有真实平台回执可核验";
  return check;
}

RecoveryRecord SimulatedPlatformAdapter::recover() const {
  return RecoveryRecord{.message = "V1 仅记录恢复请求，未操作真实平台窗口或会话", .requested_at = now_offset_text()};
}

std::unique_ptr<PlatformAdapter> make_platform_adapter(std::string_view platform, std::string_view account_id) {
  // "JingDong" becomes "jingdong", matches the second row and yields "jd" as platform and adapter
  // name, with code 3.
  const std::string lowered = ascii_lower(platform);
  for (const KnownPlatform& known : kKnownPlatforms) {
    if (lowered != known.spelling) continue;
    return std::make_unique<SimulatedPlatformAdapter>(std::string(known.platform), std::string(account_id),
                                                      std::string(known.platform), kRecognisedPlatformCode);
  }
  // Uses the caller's text rather than the lowered copy: "MyShop" stays "MyShop", with code 0.
  return std::make_unique<SimulatedPlatformAdapter>(std::string(platform), std::string(account_id),
                                                    std::string(kSimulatedAdapter), 0);
}

}  // namespace lumora::execution
