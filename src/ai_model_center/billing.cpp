/*
 * Builds the billing view in one pass: database reads first, then at most one balance query, then
 * the view is filled in. For DeepSeek, control runs from get_ai_billing through bill_source to
 * query_deepseek_balance, and read_balance_answer turns the body into an amount and a currency. A
 * failed query changes form in bill_source, where its error becomes plain message text, so
 * get_ai_billing receives a SourceBilling either way.
 */
#include "ai_model_center/billing.h"

#include <charconv>
#include <cmath>

#include "ai_gateway/answer_fields.h"
#include "ai_gateway/key_masking.h"
#include "ai_model_center/answering_text_model.h"
#include "ai_model_center/settings.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/service_config.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "net/http_status.h"
#include "net/model_clients.h"

namespace lumora::ai_model_center {
namespace {

constexpr std::string_view kCurrencyCny = "CNY";

// A text that is a decimal floating-point number as a whole (no blanks, no
// sign of its own beyond a leading "-"), finite.
std::optional<double> parse_decimal(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so stop must reach the end: "12.50"
  // gives 12.5, while "12.5 CNY" stops at the blank and gives none. It also accepts "inf" and
  // "nan", which isfinite turns away.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Empty covers a missing member, another type and unparseable text alike; the caller fails on it,
// so an unreadable amount is never shown as 0.
std::optional<double> read_amount(const json::Value* total_balance) {
  if (total_balance == nullptr) return std::nullopt;
  if (auto number = total_balance->number_if(); number && std::isfinite(*number)) return number;
  if (auto text = total_balance->string_if()) return parse_decimal(*text);
  return std::nullopt;
}

// The pointer refers into the given array, so the parsed answer must outlive it. USD then CNY
// gives the second entry, USD alone the first, and an empty array null.
const json::Value* pick_balance_entry(const json::Array& entries) {
  for (const json::Value& entry : entries) {
    const json::Value* currency = entry.find("currency");
    if (currency != nullptr && currency->string_if() == kCurrencyCny) return &entry;
  }
  return entries.empty() ? nullptr : &entries.front();
}

Result<DeepSeekBalance> read_balance_answer(const net::HttpResponse& response) {
  // Parsing comes before the status check because the detail of a refused request is read from the
  // same JSON; a refusal whose body is not JSON is reported as a parse failure, without its
  // status.
  auto parsed = json::parse(response.body);
  if (!parsed) return fail("DeepSeek 余额响应不是有效 JSON：" + parsed.error().text());
  const json::Value& answer = *parsed;

  if (response.status < 200 || response.status > 299) {
    const std::string detail = ai_gateway::provider_error_message(answer).value_or("官方接口未提供详细原因");
    return fail("DeepSeek 余额接口返回 HTTP " + net::status_text(response.status) + "：" + detail);
  }
  // Only an explicit false stops here: with a missing or non-boolean member, reading goes on.
  if (const json::Value* available = answer.find("is_available"); available && available->bool_if() == false) {
    return fail("DeepSeek 账户当前不可用，官方余额未刷新");
  }
  const json::Value* infos = answer.find("balance_infos");
  if (infos == nullptr || !infos->is_array()) return fail("DeepSeek 余额响应缺少 balance_infos");
  const json::Value* entry = pick_balance_entry(infos->as_array());
  if (entry == nullptr) return fail("DeepSeek 余额响应没有可用余额项");

  DeepSeekBalance balance;
  const json::Value* currency = entry->find("currency");
  balance.currency = currency != nullptr && currency->is_string() ? currency->as_string() : std::string(kCurrencyCny);
  const std::optional<double> amount = read_amount(entry->find("total_balance"));
  if (!amount) return fail("DeepSeek 余额响应中的金额无法解析");
  balance.amount = *amount;
  return balance;
}

// supported is true for DeepSeek alone, with or without a key. balance is filled only after a
// successful query; otherwise message carries the reason.
struct SourceBilling {
  bool supported = false;
  bool configured = false;
  std::optional<double> balance;
  std::string currency{kCurrencyCny};
  std::string message;
};

SourceBilling without_balance(bool supported, bool configured, std::string message) {
  SourceBilling billing;
  billing.supported = supported;
  billing.configured = configured;
  billing.message = std::move(message);
  return billing;
}

SourceBilling bill_source(AiProvider provider, const std::optional<std::string>& api_key,
                          const BalanceService& service) {
  switch (provider) {
    case AiProvider::kRules:
      return without_balance(false, true, "当前使用本地规则与自由知识库，不产生云端模型费用");
    case AiProvider::kOllama:
      return without_balance(false, true, "当前使用本机 Ollama，不涉及云端余额");
    case AiProvider::kDeepseek: {
      if (!api_key) return without_balance(true, false, "请先配置 DeepSeek 官方 API Key");
      auto balance = query_deepseek_balance(*api_key, service);
      // Both flags stay true because a key is held; the empty balance shows that no amount was
      // read.
      if (!balance) return without_balance(true, true, std::move(balance).error());
      SourceBilling billing = without_balance(true, true, "已从 DeepSeek 官方接口刷新余额；消费金额为本地估算");
      billing.balance = balance->amount;
      billing.currency = balance->currency;
      return billing;
    }
    case AiProvider::kOpenaiCompatible:
      break;
  }
  // With no balance query for this source, configured depends only on whether a key is held.
  return without_balance(false, api_key.has_value(), "当前 OpenAI 兼容接口暂不支持统一余额查询；请以对应服务商控制台为准");
}

}  // namespace

BalanceService configured_balance_service() {
  return BalanceService{
      .balance_url = service_config().text("ai.deepseek_balance_url", kDeepSeekBalanceUrl),
      .timeouts = net::text_client_timeouts(),
  };
}

Result<DeepSeekBalance> query_deepseek_balance(std::string_view api_key, const BalanceService& service) {
  const std::string_view key = trim(api_key);
  if (key.empty()) return fail("尚未配置 DeepSeek API Key");
  const net::HttpClient client = LUMORA_TRY(net::build_text_model_client(service.timeouts));
  auto response = net::with_address(service.balance_url, [&](const net::WebAddress& url) {
    return client.get(url, {net::bearer_header(key)});
  });
  // Each branch below assigns this, so transport errors, broken bodies and refused answers all
  // leave through the single masking step.
  Result<DeepSeekBalance> balance;
  if (!response) {
    if (response.error().kind == net::HttpError::Kind::kSend) {
      balance = fail("DeepSeek 余额查询失败：" + response.error().message);
    } else {
      // The head arrived but the body did not: it cannot be read as JSON.
      balance = fail("DeepSeek 余额响应不是有效 JSON：" + response.error().message);
    }
  } else {
    balance = read_balance_answer(*response);
  }
  // The service's own message may echo the key; the text is shown as it stands.
  if (!balance) return fail(ai_gateway::mask_sent_key(balance.error(), api_key));
  return balance;
}

Result<AiBillingView> get_ai_billing(const std::filesystem::path& db_path, const std::optional<std::string>& api_key,
                                     const BalanceService& service, const std::optional<CustomerReplyRoute>& route) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(db_path));
  const AnsweringTextModel answering = answering_text_model(LUMORA_TRY(load_settings(connection)), api_key, false, route);
  const Settings& settings = answering.settings;
  // Settings and usage are read before the balance query, so a database failure returns before
  // anything is sent.
  AiUsageTotals usage = LUMORA_TRY(aggregate_ai_usage(connection));
  // Taken before the balance query, so a slow answer does not move the time shown.
  const std::string refreshed_at = now_text();

  // Provider and key both come from answering, so they belong together; api_key enters only
  // through answering_text_model.
  SourceBilling source = bill_source(settings.ai_provider, answering.key, service);
  AiBillingView view;
  view.provider = std::string(json::enum_text(settings.ai_provider));
  view.supported = source.supported;
  view.configured = source.configured;
  view.balance = source.balance;
  view.currency = std::move(source.currency);
  view.today_spend = usage.today_estimated_cost_cny;
  view.total_spend = usage.total_estimated_cost_cny;
  view.usage = std::move(usage);
  view.refreshed_at = refreshed_at;
  view.message = std::move(source.message);
  return view;
}

Result<AiBillingView> get_ai_billing_command(command::CommandContext& context) {
  const std::optional<std::string> api_key = LUMORA_TRY(command::model_api_key(context.state()));
  const std::filesystem::path db_path = context.state().db_path();
  // The figure is about the model that answers buyers; an unreadable model
  // centre leaves the settings' own source.
  auto route = resolve_customer_reply_route(context.state());
  // A failed lookup and a successful one without a route both arrive as nullopt, so neither stops
  // the view.
  return get_ai_billing(db_path, api_key, configured_balance_service(), route ? *route : std::nullopt);
}

}  // namespace lumora::ai_model_center

namespace lumora {
// The header declares this instantiation extern, so users of the codec rely on this definition to
// link.
template struct json::Codec<ai_model_center::AiBillingView>;
}  // namespace lumora
