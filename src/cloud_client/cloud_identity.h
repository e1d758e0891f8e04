// The cloud client's identity: the file "cloud-client/identity.json" with
// the service's base address, the customer's code, this installation's
// client id and the record of the last contact, plus the access token the
// service issued, kept only in its own key file
// ("secrets/cloud-access-token.dpapi") and never in the identity.
//
// Every load-change-save of the identity holds the file's lock (across
// processes) and writes through a temporary file and one replacing rename,
// so a reader sees the old or the new file, never none, and a contact
// recorded after a long call does not undo a configuration saved meanwhile:
// touch_cloud_identity changes only the contact members of the identity
// on disk, and only while it still holds the address that was contacted.
// The last contact belongs to its address: configuring another address
// clears it (the same address keeps it).
//
// The file is pretty JSON (two-space indentation, members in the order of
// the struct, every optional member present, null when empty, no final line
// feed). Times are those of now_offset_text (RFC 3339 UTC, "+00:00", the
// fewest exact fraction digits).
//
// Thread-safety: every function may be called from any thread and from
// several processes on one home.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_client/cloud_transport.h"
#include "common/clock.h"
#include "common/json/record.h"
#include "common/result.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::platform {
struct AppPaths;
}  // namespace lumora::platform

namespace lumora::cloud_client {

inline constexpr std::string_view kReadCloudStateFailedPrefix = "无法读取云端状态：";
inline constexpr std::string_view kCloudStateInvalidPrefix = "云端状态文件格式无效：";
// What follows kCloudStateInvalidPrefix for a file that is not an identity
// (cut short, not JSON, not UTF-8 text), then the name the damaged file will
// be kept under once the client is configured again.
inline constexpr std::string_view kCloudStateDamagedNotice =
    "文件已损坏，无法读取云端配置；重新配置云端客户端（Backend 地址和客户编号）会另建新文件，损坏的文件会改名保留为 ";
// The suffix a damaged identity's kept name ends in, before the time.
inline constexpr std::string_view kCloudStateDamagedSuffix = ".damaged-";
inline constexpr std::string_view kCloudNotConfigured = "尚未配置云端 Backend";
inline constexpr std::string_view kCloudAddressOrCodeMissing = "请先配置 Backend 地址和客户编号";
inline constexpr std::string_view kCloudClientIdInvalid = "本机 clientId 无效，请重新配置云端客户端";
inline constexpr std::string_view kBackendAddressInvalid = "Backend 地址格式无效";
inline constexpr std::string_view kBackendAddressSchemeRefused = "Backend 地址必须是无账号密码的 HTTP 或 HTTPS 地址";
inline constexpr std::string_view kBackendHttpRefused = "正式云端地址必须使用 HTTPS；HTTP 仅允许本机调试";
inline constexpr std::string_view kCustomerCodeInvalid = "客户编号不能为空且不能超过 120 个字符";

inline constexpr std::size_t kCustomerCodeMaxChars = 120;

struct CloudIdentity {
  std::string backend_url;
  std::string customer_code;
  std::string client_id;
  std::optional<std::string> customer_id;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_contact_at;
  std::optional<std::string> last_error;
  // The usage sync's position: the created_at and id of the last call
  // record it queued.
  std::optional<std::string> last_usage_sync_at;
  std::optional<std::string> last_usage_sync_id;

  bool operator==(const CloudIdentity&) const = default;

  friend constexpr auto json_record(const CloudIdentity*) {
    return json::record<CloudIdentity>(
        "CloudIdentity", json::field("backendUrl", &CloudIdentity::backend_url),
        json::field("customerCode", &CloudIdentity::customer_code),
        json::field("clientId", &CloudIdentity::client_id),
        json::field("customerId", &CloudIdentity::customer_id),
        json::field("createdAt", &CloudIdentity::created_at), json::field("updatedAt", &CloudIdentity::updated_at),
        json::field("lastContactAt", &CloudIdentity::last_contact_at),
        json::field("lastError", &CloudIdentity::last_error),
        json::field("lastUsageSyncAt", &CloudIdentity::last_usage_sync_at),
        json::field("lastUsageSyncId", &CloudIdentity::last_usage_sync_id));
  }
};

struct CloudClientConfigureInput {
  std::string backend_url;
  std::string customer_code;
  // The service's token for this customer; saved in its key file when
  // given and not blank, the saved one kept otherwise as long as the
  // address names the same service (scheme, host and port). Moving to
  // another service without a token removes the saved one: it was given
  // for the service before, and never goes to another.
  std::optional<std::string> access_token;

  friend constexpr auto json_record(const CloudClientConfigureInput*) {
    return json::record<CloudClientConfigureInput>(
        "CloudClientConfigureInput", json::field("backendUrl", &CloudClientConfigureInput::backend_url),
        json::field("customerCode", &CloudClientConfigureInput::customer_code),
        json::defaulted("accessToken", &CloudClientConfigureInput::access_token));
  }
};

struct CloudClientStatus {
  bool configured = false;
  std::string connection_state;  // "not_configured", "connected" or "offline"
  std::optional<std::string> backend_url;
  std::optional<std::string> client_id;
  std::optional<std::string> customer_code;
  std::optional<std::string> customer_id;
  std::optional<std::string> last_error;
  std::uint64_t queued_count = 0;

  friend constexpr auto json_record(const CloudClientStatus*) {
    return json::record<CloudClientStatus>(
        "CloudClientStatus", json::field("configured", &CloudClientStatus::configured),
        json::field("connectionState", &CloudClientStatus::connection_state),
        json::field("backendUrl", &CloudClientStatus::backend_url),
        json::field("clientId", &CloudClientStatus::client_id),
        json::field("customerCode", &CloudClientStatus::customer_code),
        json::field("customerId", &CloudClientStatus::customer_id),
        json::field("lastError", &CloudClientStatus::last_error),
        json::field("queuedCount", &CloudClientStatus::queued_count));
  }
};

// <data folder>/cloud-client/identity.json.
std::filesystem::path cloud_identity_path(const platform::AppPaths& paths);
// <secrets>/cloud-access-token.dpapi.
std::filesystem::path cloud_access_token_path(const platform::AppPaths& paths);

// "client-" and 32 lowercase hexadecimal digits.
std::string new_cloud_client_id();
// 8 to 120 characters, each an ASCII letter or digit, "-", ".", ":" or "_".
bool is_valid_cloud_client_id(std::string_view client_id);

// How long after the last contact the status still reads "connected"
// (120 s; setting "cloud.connected_window_ms").
std::chrono::milliseconds cloud_connected_window();

// The stored identity, none when there is no file, or
// kReadCloudStateFailedPrefix + cause. A file that is no identity gives
// kCloudStateInvalidPrefix + kCloudStateDamagedNotice + "identity.json" +
// kCloudStateDamagedSuffix + "<保存时间>": every operation on the identity
// reports it, until a configuration keeps the damaged file under that name
// and writes a new identity.
Result<std::optional<CloudIdentity>> load_cloud_identity(const command::AppState& state);

// Writes the identity whole under the file's lock. Failures:
// kCreateCloudStateDirFailedPrefix, kSaveCloudStateFailedPrefix +
// cause, or the file-lock texts; the previous file then stays.
Status save_cloud_identity(const command::AppState& state, const CloudIdentity& identity);

// What a change does with a file that is no identity: refuse with the
// load's text, or (a configuration, which gives every member anew) keep it
// under "identity.json.damaged-<UTC time to the second>" and start from none.
enum class DamagedIdentity { kRefuse, kKeepAside };

// Loads, lets `change` edit (it may create an identity from none), and
// saves, all under the file's lock; an error of `change` saves nothing.
// Gives the identity as saved. A damaged file kept aside is linked under
// its kept name before the new file replaces it; when the save fails the
// link goes again, so the damaged file stays as it was.
Result<CloudIdentity> change_cloud_identity(
    const command::AppState& state,
    const std::function<Status(std::optional<CloudIdentity>&)>& change,
    DamagedIdentity damaged = DamagedIdentity::kRefuse);

// The identity when a cloud call may be made, else kCloudNotConfigured,
// kCloudAddressOrCodeMissing, kCloudClientIdInvalid or the load's text.
Result<CloudIdentity> check_cloud_ready(const command::AppState& state);

// Records one contact: no error sets updatedAt and lastContactAt to now and
// clears lastError; an error sets updatedAt and lastError. Both the
// caller's copy and the identity on disk change in these members only.
// Without an identity on disk, or when the one on disk names another
// backend address than the caller's, nothing is written.
Status touch_cloud_identity(const command::AppState& state, CloudIdentity& identity,
                            std::optional<std::string_view> error);

// touch_cloud_identity with what `log` noted; nothing when it noted no
// exchange.
Status record_cloud_contact(const command::AppState& state, CloudIdentity& identity,
                            const CloudContactLog& log);

// The saved access token (trimmed), none when none is saved, or the key
// file's error text. A token change of a configuration killed before its
// identity was written is undone first (db/key_file_change.h).
Result<std::optional<std::string>> load_cloud_access_token(const command::AppState& state);

// The options of a cloud call from this home: the saved access token (none
// when it cannot be read) and `pause`.
CloudCallOptions cloud_call_options(const command::AppState& state, Pause pause = {});

// Validates and stores address, code and (when given) the access token,
// then answers the status. The address rule runs before the code rule.
Result<CloudClientStatus> cloud_client_configure(const command::AppState& state,
                                                 const CloudClientConfigureInput& input);

// The status view; reads only.
Result<CloudClientStatus> cloud_client_status(const command::AppState& state);

// Command-table entries.
Result<CloudClientStatus> cloud_client_configure_command(command::CommandContext& context,
                                                         CloudClientConfigureInput input);
Result<CloudClientStatus> cloud_client_status_command(command::CommandContext& context);

}  // namespace lumora::cloud_client

// The records' codecs are compiled once, in cloud_identity.cpp.
namespace lumora {
extern template struct json::Codec<cloud_client::CloudIdentity>;
extern template struct json::Codec<cloud_client::CloudClientConfigureInput>;
extern template struct json::Codec<cloud_client::CloudClientStatus>;
}  // namespace lumora
