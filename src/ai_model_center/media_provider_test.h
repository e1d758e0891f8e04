// The live test of the media (vision and image) service that the settings
// row names ("test_media_provider"): it asks the service for its model
// list, settles on the vision model to test (replacing a retired one on the
// default media service), sends one small vision request with a built-in
// 32 by 32 test picture, keeps the vision model that worked in the settings
// and records the audit event "media_provider.tested". The image model is
// only looked up in the list, never called.
//
// A failed test is an ordinary answer with ok false; the command fails only
// for the key lock, the database, the settings read or update and the audit
// event. Failure texts are masked with the media key before they are
// answered or audited.
//
// Thread-safety: nothing lives between calls; each run opens its own
// connection and HTTP clients. Runs may overlap (the last one to finish
// writes vision_model last).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/provider_test.h"
#include "ai_model_center/settings.h"
#include "common/json/value.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::ai_model_center {

// The ids of a "models" answer in answer order: the string "id" of every
// object element of the array "data"; anything else gives an empty list.
std::vector<std::string> read_model_ids(const json::Value& answer);

// The vision model to test: the configured id when the list is empty or
// holds it (exactly, as stored) or the service is not the default media
// service; else the first of the three current Qwen3-VL models the list
// holds; else the first listed id whose ASCII lower-case form contains "vl"
// and "instruct" and none of "embedding", "reranker", "thinking"; else none.
std::optional<std::string> select_vision_model_from_list(std::string_view configured,
                                                         const std::vector<std::string>& model_ids,
                                                         bool default_service);

// The id under which the image model is looked for in the list: trimmed;
// on the default media service the retired FLUX.1-schnell (ASCII case
// ignored) is looked for as "Kwai-Kolors/Kolors".
std::string image_model_for_list_check(std::string_view image_model, bool default_service);

// The PNG bytes of the test picture: opaque white with a centred 16 by 16
// square of (31, 42, 47); or "无法生成内置视觉测试图：" and the cause.
Result<std::string> build_vision_test_image();

struct MediaTestSuccess {
  std::string message;
  std::string vision_model;  // the vision model that answered
};

// Runs the two requests against the settings' media service with the media
// key and the media client's time-outs. The error is the test's failure
// text (key masked).
Result<MediaTestSuccess> run_media_provider_test(const Settings& settings, const std::optional<std::string>& media_key,
                                                 net::ClientTimeouts timeouts);

// The whole test on the database at `db_path`: settings read, test, the
// settings update and the audit event.
Result<ProviderTestResult> test_media_provider(const std::filesystem::path& db_path,
                                               const std::optional<std::string>& media_key,
                                               net::ClientTimeouts timeouts);

// The command: copies the media key ("视觉与生图密钥内存锁已损坏" when the
// lock is broken) and the database path, then runs the test.
Result<ProviderTestResult> test_media_provider_command(command::CommandContext& context);

}  // namespace lumora::ai_model_center
