// What the AI costs ("get_ai_billing"): the usage totals summed from the
// audit log (ai_usage.h), and what the configured text AI source says about
// money. For the DeepSeek official service the live account balance is
// queried with the seller's text-model key; every other source is explained
// in one sentence. Nothing is stored or cached: every call recomputes.
//
// A failed balance query never fails the command; it becomes the view's
// message. Only the database (opening, settings, usage) fails it.
//
// Thread-safety: every call opens its own connection and holds no lock; the
// key is copied under the application state's key lock before any network
// traffic.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_center/ai_usage.h"
#include "ai_model_center/customer_reply_route.h"
#include "common/json/record.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::ai_model_center {

// The DeepSeek official balance address: the official host with the path
// "/user/balance" (the configured API address is never used for it).
inline constexpr std::string_view kDeepSeekBalanceUrl = "https://api.deepseek.com/user/balance";

struct DeepSeekBalance {
  double amount = 0;
  std::string currency;

  friend bool operator==(const DeepSeekBalance&, const DeepSeekBalance&) = default;
};

// The answer of "get_ai_billing", written in this member order.
struct AiBillingView {
  std::string provider;
  bool supported = false;
  bool configured = false;
  std::optional<double> balance;
  std::string currency;
  double today_spend = 0;
  double total_spend = 0;
  AiUsageTotals usage;
  std::string refreshed_at;
  std::string message;

  friend constexpr auto json_record(const AiBillingView*) {
    using V = AiBillingView;
    return json::record<V>("AiBillingView", json::field("provider", &V::provider),
                           json::field("supported", &V::supported), json::field("configured", &V::configured),
                           json::field("balance", &V::balance), json::field("currency", &V::currency),
                           json::field("todaySpend", &V::today_spend), json::field("totalSpend", &V::total_spend),
                           json::field("usage", &V::usage), json::field("refreshedAt", &V::refreshed_at),
                           json::field("message", &V::message));
  }
};

// Where the balance is asked, and with which time-outs.
struct BalanceService {
  std::string balance_url{kDeepSeekBalanceUrl};
  net::ClientTimeouts timeouts;
};

// The configured service: "ai.deepseek_balance_url" and the text-model
// client's time-outs.
BalanceService configured_balance_service();

// Asks the balance with the key (trimmed; blank gives "尚未配置 DeepSeek API
// Key"). The answer prefers the first "CNY" entry of "balance_infos", else
// the first entry; its "total_balance" may be a number or a decimal text.
// Failures are the query's Chinese texts with the cause after "：".
Result<DeepSeekBalance> query_deepseek_balance(std::string_view api_key, const BalanceService& service);

// The billing view of the database at `db_path` with the in-memory
// text-model key (none when no key is held), about the model centre's
// customer reply route when there is one (its source and key), else the
// settings' text AI source.
Result<AiBillingView> get_ai_billing(const std::filesystem::path& db_path, const std::optional<std::string>& api_key,
                                     const BalanceService& service,
                                     const std::optional<CustomerReplyRoute>& route = std::nullopt);

// The command: copies the key ("模型密钥内存锁已损坏" when the lock is broken)
// and the database path, then builds the view.
Result<AiBillingView> get_ai_billing_command(command::CommandContext& context);

}  // namespace lumora::ai_model_center

// The record's codec is compiled once, in billing.cpp.
namespace lumora {
extern template struct json::Codec<ai_model_center::AiBillingView>;
}  // namespace lumora
