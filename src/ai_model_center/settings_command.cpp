#include "ai_model_center/settings_command.h"

#include <cmath>
#include <utility>

#include "ai_gateway/api_address.h"
#include "ai_gateway/media_models.h"
#include "ai_model_center/address_checks.h"
#include "ai_model_center/model_center_store.h"
#include "ai_model_center/settings.h"
#include "ai_model_center/settings_key_change.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/row_readers.h"
#include "db/secret_files.h"
#include "db/seed/builtin_providers.h"
#include "net/secret_query.h"

namespace lumora::ai_model_center {
namespace {

constexpr std::string_view kSaveSettingsSql =
    "UPDATE settings SET default_mode = ?1, confidence_threshold = ?2, auto_reply_threshold = ?2, "
    "reply_delay_ms = ?3, max_auto_replies = ?4, quiet_hours_enabled = ?5, quiet_hours_start = ?6, "
    "quiet_hours_end = ?7, ai_provider = ?8, ai_base_url = ?9, ai_model = ?10, media_base_url = ?11, "
    "vision_model = ?12, image_model = ?13, redact_logs = ?14, risk_keywords = ?15, "
    "sensitive_alert_enabled = ?16, sensitive_alert_keywords = ?17, system_prompt = ?18, fallback_reply = ?19, "
    "gateway_enabled = ?20 WHERE id = 1";

constexpr std::string_view kStoredAiBaseUrlSql = "SELECT ai_base_url FROM settings WHERE id = 1";
constexpr std::string_view kRestartAiCallsSql = "UPDATE settings SET ai_calls_counted_from = ?1 WHERE id = 1";

constexpr std::string_view kSavedDefaultMode = "auto";

Result<std::string> required_text(std::string_view value, std::string_view label) {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return fail(std::string(label) + "不能为空");
  return std::string(trimmed);
}

// A count within [low, high]; outside it, the field's range message.
Result<std::int64_t> count_in(std::uint64_t value, std::uint64_t low, std::uint64_t high, std::string_view message) {
  if (value < low || value > high) return fail(std::string(message));
  return static_cast<std::int64_t>(value);
}

// "HH:MM" from 00:00 to 23:59: two digits each, nothing around them.
bool is_clock_text(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.size() != 5 || text[2] != ':' || !digit(text[0]) || !digit(text[1]) || !digit(text[3]) ||
      !digit(text[4])) {
    return false;
  }
  return (text[0] <= '1' || (text[0] == '2' && text[1] <= '3')) && text[3] <= '5';
}

struct MediaChoice {
  std::string base_url;
  std::string vision_model;
  std::string image_model;
};

// The media service as it will be stored: empty fields take the defaults,
// the address is normalised for the image model, and retired model ids of
// the default service are replaced.
MediaChoice media_choice(const SaveSettingsInput& input) {
  MediaChoice media;
  const std::string_view trimmed = trim(input.media_base_url);
  media.base_url = trimmed.empty() ? std::string(ai_gateway::kDefaultMediaBaseUrl)
                                   : std::string(ai_gateway::trimmed_api_base(trimmed));
  const std::string_view vision = trim(input.vision_model);
  media.vision_model = vision.empty() ? std::string(ai_gateway::kPreferredVisionModel) : std::string(vision);
  const std::string_view image = trim(input.image_model);
  media.image_model = image.empty() ? std::string(ai_gateway::kDefaultImageModel) : std::string(image);
  media.base_url = ai_gateway::normalize_media_base_url(media.base_url, media.image_model);
  media.vision_model = ai_gateway::effective_vision_model(media.base_url, media.vision_model);
  if (ai_gateway::names_default_media_host(media.base_url)) {
    if (ascii_lower(media.image_model) == ascii_lower(ai_gateway::kRetiredImageModel)) {
      media.image_model = std::string(ai_gateway::kDefaultImageModel);
    }
  }
  return media;
}

bool has_web_scheme(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

// Everything the checks accept, ready to be written.
struct CheckedSettings {
  std::string ai_base_url;
  std::string ai_model;
  MediaChoice media;
  std::string system_prompt;
  std::string fallback_reply;
  std::int64_t reply_delay_ms = 0;
  std::int64_t max_auto_replies = 0;
};

Result<CheckedSettings> check_settings(const SaveSettingsInput& input) {
  CheckedSettings checked;
  checked.ai_base_url = LUMORA_TRY(required_text(input.ai_base_url, "模型地址"));
  checked.ai_model = LUMORA_TRY(required_text(input.ai_model, "模型名称"));
  checked.media = media_choice(input);
  checked.system_prompt = LUMORA_TRY(required_text(input.system_prompt, "客服角色提示词"));
  checked.fallback_reply = LUMORA_TRY(required_text(input.fallback_reply, "无相关信息时的回复"));
  // The prompt goes to the model and the fallback reply to buyers as they
  // stand: an invisible control character (a NUL cuts the text short for
  // the database's own text functions) is refused, not stored.
  for (const auto& [text, label] : {std::pair{&checked.system_prompt, "客服角色提示词"},
                                    std::pair{&checked.fallback_reply, "无相关信息时的回复"}}) {
    if (has_control_characters(*text)) return fail(std::string(label) + "含有不可见的控制字符，请删除后再保存");
  }
  if (input.ai_provider != AiProvider::kRules && !has_web_scheme(checked.ai_base_url)) {
    return fail("模型地址必须以 http:// 或 https:// 开头");
  }
  if (address_has_credentials(checked.ai_base_url)) return fail("模型地址不能包含账号或密码");
  LUMORA_TRY(net::refuse_secret_query(checked.ai_base_url, ai_gateway::kModelAddressName));
  if (input.ai_provider != AiProvider::kRules) {
    LUMORA_TRY(ai_gateway::refuse_two_readings(checked.ai_base_url, ai_gateway::kModelAddressName));
    LUMORA_TRY(ai_gateway::refuse_query_or_fragment(checked.ai_base_url, ai_gateway::kModelAddressName));
  }
  if (input.ai_provider == AiProvider::kDeepseek &&
      ai_gateway::trimmed_api_base(checked.ai_base_url) != db::kDeepSeekApiBaseUrl) {
    return fail("DeepSeek 请选择官方接口 " + std::string(db::kDeepSeekApiBaseUrl));
  }
  if (!has_web_scheme(checked.media.base_url)) return fail("视觉与生图接口地址必须以 http:// 或 https:// 开头");
  if (address_has_credentials(checked.media.base_url)) return fail("视觉与生图接口地址不能包含账号或密码");
  LUMORA_TRY(net::refuse_secret_query(checked.media.base_url, ai_gateway::kMediaAddressName));
  LUMORA_TRY(ai_gateway::refuse_two_readings(checked.media.base_url, ai_gateway::kMediaAddressName));
  LUMORA_TRY(ai_gateway::refuse_query_or_fragment(checked.media.base_url, ai_gateway::kMediaAddressName));
  if (!(input.confidence_threshold >= 0 && input.confidence_threshold <= 1)) {
    return fail("置信度门槛必须在 0 到 1 之间");
  }
  checked.reply_delay_ms =
      LUMORA_TRY(count_in(input.reply_delay_ms, 0, 5000, "发送等待时间必须在 0 到 5000 毫秒之间"));
  checked.max_auto_replies =
      LUMORA_TRY(count_in(input.max_auto_replies, 1, 10, "连续自动回复上限必须在 1 到 10 之间"));
  if (!is_clock_text(input.quiet_hours_start) || !is_clock_text(input.quiet_hours_end)) {
    return fail("静默时段必须使用 HH:MM 格式");
  }
  return checked;
}

json::Value saved_settings_detail(const SaveSettingsInput& input, const CheckedSettings& checked,
                                  const command::KeyChangeOutcome& keys) {
  return json::Value::object({
      {"defaultMode", kSavedDefaultMode},
      {"confidenceThreshold", input.confidence_threshold},
      {"replyDelayMs", checked.reply_delay_ms},
      {"maxAutoReplies", checked.max_auto_replies},
      {"quietHoursEnabled", input.quiet_hours_enabled},
      {"aiProvider", json::enum_text(input.ai_provider)},
      {"aiBaseUrl", checked.ai_base_url},
      {"aiModel", checked.ai_model},
      {"gatewayEnabled", input.gateway_enabled},
      {"aiMode", json::enum_text(ai_reply_mode(input.gateway_enabled))},
      {"mediaBaseUrl", checked.media.base_url},
      {"visionModel", checked.media.vision_model},
      {"imageModel", checked.media.image_model},
      {"redactLogs", input.redact_logs},
      {"sensitiveAlertEnabled", input.sensitive_alert_enabled},
      {"sensitiveAlertKeywords", trim(input.sensitive_alert_keywords)},
      {"apiKeyChanged", keys.model_key_changed},
      {"mediaApiKeyChanged", keys.media_key_changed},
      {"apiKeyStorage", db::kApiKeyStorage},
  });
}

}  // namespace

Result<command::SnapshotAnswer> save_settings(command::AppState& state, const SaveSettingsInput& input) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  const CheckedSettings checked = LUMORA_TRY(check_settings(input));

  // A failure once a key file has changed (the media key after the model
  // key, the audit write, the commit on a full disk) puts both keys back, so
  // an error leaves the keys as the seller had them; a kill in between is
  // undone by the next opening through the committed mark of the change.
  MarkedKeyChange key_change = LUMORA_TRY(
      mark_key_change(connection, state, {.clear = input.clear_api_key, .new_key = input.api_key},
                      {.clear = input.clear_media_api_key, .new_key = input.media_api_key}));

  // The settings row and its audit record are committed only after the key
  // files took their change, together with the removal of the mark.
  auto finished = [&]() -> Status {
    const std::optional<std::string> stored_base_url =
        LUMORA_TRY(db::query_optional_row(connection, kStoredAiBaseUrlSql, {}, db::text_column0));
    auto written = db::execute_sql(
        connection, kSaveSettingsSql,
        {kSavedDefaultMode, input.confidence_threshold, checked.reply_delay_ms, checked.max_auto_replies,
         input.quiet_hours_enabled, input.quiet_hours_start, input.quiet_hours_end,
         json::enum_text(input.ai_provider), checked.ai_base_url, checked.ai_model, checked.media.base_url,
         checked.media.vision_model, checked.media.image_model, input.redact_logs, trim(input.risk_keywords),
         input.sensitive_alert_enabled, trim(input.sensitive_alert_keywords), checked.system_prompt,
         checked.fallback_reply, input.gateway_enabled});
    if (!written) return fail(db::db_error_text(written.error()));

    const command::KeyChangeOutcome keys =
        LUMORA_TRY(command::apply_key_changes(state, key_change.model, key_change.media));
    // The model's last call shown by the status counts only calls made with
    // the key and at the address now saved.
    const std::optional<std::string> held_before =
        key_change.before.model ? key_change.before.model->held : std::nullopt;
    const bool key_replaced = keys.model_key_changed && LUMORA_TRY(command::model_api_key(state)) != held_before;
    if (key_replaced || stored_base_url != checked.ai_base_url) {
      LUMORA_TRY(db::execute(connection, kRestartAiCallsSql, {now_offset_text()}));
    }
    LUMORA_TRY(db::write_audit_event(connection, "settings.saved", "settings", "1",
                                      saved_settings_detail(input, checked, keys)));
    LUMORA_TRY(remove_key_change_mark(connection, key_change));
    return commit_change(*key_change.transaction);
  }();
  if (!finished) {
    put_back_key_change(connection, state, key_change);
    return std::unexpected(std::move(finished).error());
  }
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> save_settings_command(command::CommandContext& context, SaveSettingsInput input) {
  return save_settings(context.state(), input);
}

}  // namespace lumora::ai_model_center

namespace lumora {
template struct json::Codec<ai_model_center::SaveSettingsInput>;
}  // namespace lumora
