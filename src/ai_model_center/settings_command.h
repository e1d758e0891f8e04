// "save_settings": the front end's settings views write the settings row
// and the two API keys (text model, media) through this one command, which
// answers with the refreshed application snapshot.
//
// The input is checked first, in a fixed order, and the first failing check
// is the command's error text with nothing changed. Then the row is written
// (one statement), each key is kept in its key file and in memory under the
// application state's key lock, and the audit event "settings.saved" is
// written; its detail never carries a key, the quiet hours, the keywords of
// risk, the prompt or the fallback reply. The row and the event are one
// transaction, committed after the keys changed; any failure rolls the row
// back and puts the key files and held keys back as they were, and a kill
// between the key change and the commit is undone by the next opening of
// the home (db/key_file_change.h).
//
// Thread-safety: runs on any command thread with its own connection; the
// keys change under the key lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command/program_answers.h"
#include "common/json/record.h"
#include "common/result.h"
#include "domain/enumerations.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::ai_model_center {

// The form the front end sends back (the snapshot's settings, changed).
// The two counts are whole non-negative numbers: a negative, fractional or
// non-numeric count is refused by the argument reader; the range check
// then gives the form's own message.
struct SaveSettingsInput {
  std::string default_mode;  // read and not used: the row always says "auto"
  double confidence_threshold = 0;
  std::uint64_t reply_delay_ms = 0;
  std::uint64_t max_auto_replies = 0;
  bool quiet_hours_enabled = false;
  std::string quiet_hours_start;
  std::string quiet_hours_end;
  AiProvider ai_provider = AiProvider::kRules;
  std::string ai_base_url;
  std::string ai_model;
  bool gateway_enabled = false;
  bool has_api_key = false;  // read and not used
  bool redact_logs = false;
  std::string risk_keywords;
  bool sensitive_alert_enabled = false;
  std::string sensitive_alert_keywords;
  std::string system_prompt;
  std::string fallback_reply;
  std::optional<std::string> api_key;
  bool clear_api_key = false;
  std::string media_base_url;  // empty: the default media service
  std::string vision_model;    // empty: the default vision model
  std::string image_model;     // empty: the default image model
  std::optional<std::string> media_api_key;
  bool clear_media_api_key = false;

  friend constexpr auto json_record(const SaveSettingsInput*) {
    using I = SaveSettingsInput;
    return json::record<I>(
        "SaveSettingsInput", json::field("default_mode", &I::default_mode),
        json::field("confidence_threshold", &I::confidence_threshold),
        json::field("reply_delay_ms", &I::reply_delay_ms), json::field("max_auto_replies", &I::max_auto_replies),
        json::field("quiet_hours_enabled", &I::quiet_hours_enabled),
        json::field("quiet_hours_start", &I::quiet_hours_start), json::field("quiet_hours_end", &I::quiet_hours_end),
        json::field("ai_provider", &I::ai_provider), json::field("ai_base_url", &I::ai_base_url),
        json::field("ai_model", &I::ai_model), json::defaulted("gateway_enabled", &I::gateway_enabled),
        json::defaulted("has_api_key", &I::has_api_key), json::field("redact_logs", &I::redact_logs),
        json::field("risk_keywords", &I::risk_keywords),
        json::field("sensitive_alert_enabled", &I::sensitive_alert_enabled),
        json::field("sensitive_alert_keywords", &I::sensitive_alert_keywords),
        json::field("system_prompt", &I::system_prompt), json::field("fallback_reply", &I::fallback_reply),
        json::defaulted("api_key", &I::api_key), json::defaulted("clear_api_key", &I::clear_api_key),
        json::defaulted("media_base_url", &I::media_base_url), json::defaulted("vision_model", &I::vision_model),
        json::defaulted("image_model", &I::image_model), json::defaulted("media_api_key", &I::media_api_key),
        json::defaulted("clear_media_api_key", &I::clear_media_api_key));
  }
};

// Checks the input, writes the row, the keys and the audit event, and
// returns the snapshot built on the same connection.
Result<command::SnapshotAnswer> save_settings(command::AppState& state, const SaveSettingsInput& input);

// Command-table entry.
Result<command::SnapshotAnswer> save_settings_command(command::CommandContext& context, SaveSettingsInput input);

}  // namespace lumora::ai_model_center

// The record's codec is compiled once, in settings_command.cpp.
namespace lumora {
extern template struct json::Codec<ai_model_center::SaveSettingsInput>;
}  // namespace lumora
