#include "cloud_client/cloud_identity.h"

#include <chrono>
#include <ctime>
#include <system_error>
#include <utility>

#include "cloud_client/report_queue.h"
#include "cloud_client/shared_image_service.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "common/json/writer.h"
#include "common/service_config.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "db/key_file_change.h"
#include "db/recovery/file_copy.h"
#include "db/run_marks.h"
#include "db/secret_files.h"
#include "net/web_address.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace lumora::cloud_client {
namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kConnected = "connected";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kNotConfigured = "not_configured";

struct IdentityReading {
  std::optional<CloudIdentity> identity;  // none: no file, or a damaged one
  bool damaged = false;
};

// Names the pattern, not a time: the file is kept aside when the client is
// configured again, not when the notice is shown.
std::string damaged_notice(const fs::path& path) {
  return std::string(kCloudStateInvalidPrefix) + std::string(kCloudStateDamagedNotice) + path.filename().string() +
         std::string(kCloudStateDamagedSuffix) + "<保存时间>";
}

// A file that cannot be read fails; one that is not an identity (not UTF-8
// text, not JSON, not the identity's members) reads as damaged.
Result<IdentityReading> read_identity(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return IdentityReading{};
  auto bytes = db::recovery_files::read_file(path);
  if (!bytes) return fail(std::string(kReadCloudStateFailedPrefix) + bytes.error());
  if (!is_valid_utf8(*bytes)) return IdentityReading{.identity = std::nullopt, .damaged = true};
  auto identity = json::from_text<CloudIdentity>(*bytes);
  if (!identity) return IdentityReading{.identity = std::nullopt, .damaged = true};
  return IdentityReading{.identity = std::move(*identity)};
}

Result<std::optional<CloudIdentity>> read_identity_file(const fs::path& path) {
  IdentityReading reading = LUMORA_TRY(read_identity(path));
  if (reading.damaged) return fail(damaged_notice(path));
  return std::move(reading.identity);
}

// Links the damaged file under "<name>.damaged-<UTC time>" (a counter after
// it when that name is taken), never over another file; gives the kept name.
Result<fs::path> keep_damaged_identity(const fs::path& path) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock().now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path.string() + std::string(kCloudStateDamagedSuffix) + stamp;
  auto kept = platform::keep_under_free_name(path, base, platform::KeepBy::link);
  if (!kept) return fail(std::string(kSaveCloudStateFailedPrefix) + kept.error());
  return std::move(*kept);
}

std::string identity_file_text(const CloudIdentity& identity) {
  return json::indent_json_text(json::to_text(identity));
}

Status write_identity_file(const fs::path& path, const CloudIdentity& identity) {
  if (auto written = platform::replace_file_durably(path, identity_file_text(identity)); !written) {
    return fail(std::string(kSaveCloudStateFailedPrefix) + written.error());
  }
  return {};
}


// The address as stored (as the parser writes it back, without a final
// "/"), or the refusal; the address rule comes first. A text that readers
// could take for two hosts, or with a query or fragment that the paths of
// the requests would land in, is no backend address.
Result<std::string> checked_backend_address(std::string_view input) {
  const std::string_view text = trim(input);
  auto parsed = net::parse_web_address(text);
  if (!parsed) return fail(std::string(kBackendAddressInvalid));
  if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->username.empty() ||
      !parsed->password.empty()) {
    return fail(std::string(kBackendAddressSchemeRefused));
  }
  auto address = net::parse_base_address(text);
  if (!address) return fail(std::string(kBackendAddressInvalid));
  if (address->scheme == "http" && !net::is_loopback_host(*address->host)) {
    return fail(std::string(kBackendHttpRefused));
  }
  return address->href();
}

Result<std::string> checked_customer_code(std::string_view input) {
  std::string_view code = trim(input);
  if (code.empty() || char_count(code) > kCustomerCodeMaxChars) return fail(std::string(kCustomerCodeInvalid));
  return std::string(code);
}

bool is_connected(const CloudIdentity& identity) {
  if (!identity.last_contact_at || identity.last_error) return false;
  auto contact = parse_rfc3339(*identity.last_contact_at);
  if (!contact) return false;
  return clock().now() - *contact <= cloud_connected_window();
}

}  // namespace

fs::path cloud_identity_path(const platform::AppPaths& paths) { return paths.cloud_identity_record_path(); }

fs::path cloud_access_token_path(const platform::AppPaths& paths) { return paths.cloud_access_token_path; }

std::string new_cloud_client_id() { return "client-" + uuid_simple(random_uuid_v4()); }

bool is_valid_cloud_client_id(std::string_view client_id) {
  if (client_id.size() < 8 || client_id.size() > 120) return false;
  for (char c : client_id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::chrono::milliseconds cloud_connected_window() {
  return service_config().millis("cloud.connected_window_ms", std::chrono::seconds(120));
}

Result<std::optional<CloudIdentity>> load_cloud_identity(const command::AppState& state) {
  return read_identity_file(cloud_identity_path(state.paths()));
}

Status save_cloud_identity(const command::AppState& state, const CloudIdentity& identity) {
  const fs::path path = cloud_identity_path(state.paths());
  auto lock = LUMORA_TRY(lock_cloud_state_file(path));
  return write_identity_file(path, identity);
}

Result<CloudIdentity> change_cloud_identity(const command::AppState& state,
                                            const std::function<Status(std::optional<CloudIdentity>&)>& change,
                                            DamagedIdentity damaged) {
  const fs::path path = cloud_identity_path(state.paths());
  auto lock = LUMORA_TRY(lock_cloud_state_file(path));
  IdentityReading reading = LUMORA_TRY(read_identity(path));
  if (reading.damaged && damaged == DamagedIdentity::kRefuse) return fail(damaged_notice(path));
  std::optional<CloudIdentity>& identity = reading.identity;
  LUMORA_TRY(change(identity));
  if (!identity) return fail(std::string(kCloudNotConfigured));
  std::optional<fs::path> kept;
  if (reading.damaged) kept = LUMORA_TRY(keep_damaged_identity(path));
  if (auto written = write_identity_file(path, *identity); !written) {
    std::error_code ignored;
    if (kept) fs::remove(*kept, ignored);
    return std::unexpected(std::move(written).error());
  }
  return std::move(*identity);
}

Result<CloudIdentity> check_cloud_ready(const command::AppState& state) {
  auto identity = LUMORA_TRY(load_cloud_identity(state));
  if (!identity) return fail(std::string(kCloudNotConfigured));
  if (identity->backend_url.empty() || identity->customer_code.empty()) {
    return fail(std::string(kCloudAddressOrCodeMissing));
  }
  // A file written before the address rule held the text as typed.
  identity->backend_url = LUMORA_TRY(checked_backend_address(identity->backend_url));
  if (!is_valid_cloud_client_id(identity->client_id)) return fail(std::string(kCloudClientIdInvalid));
  return std::move(*identity);
}

Status touch_cloud_identity(const command::AppState& state, CloudIdentity& identity,
                            std::optional<std::string_view> error) {
  const std::string now = format_offset_text(clock().now());
  auto apply = [&](CloudIdentity& target) {
    target.updated_at = now;
    if (error) {
      target.last_error = std::string(*error);
    } else {
      target.last_contact_at = now;
      target.last_error.reset();
    }
  };
  apply(identity);
  const fs::path path = cloud_identity_path(state.paths());
  auto lock = LUMORA_TRY(lock_cloud_state_file(path));
  auto stored = LUMORA_TRY(read_identity_file(path));
  // A contact with an address configured away meanwhile says nothing
  // about the address now configured.
  if (!stored || stored->backend_url != identity.backend_url) return {};
  apply(*stored);
  return write_identity_file(path, *stored);
}

Status record_cloud_contact(const command::AppState& state, CloudIdentity& identity, const CloudContactLog& log) {
  if (!log.contacted()) return {};
  if (log.error()) return touch_cloud_identity(state, identity, std::string_view(*log.error()));
  return touch_cloud_identity(state, identity, std::nullopt);
}

Result<std::optional<std::string>> load_cloud_access_token(const command::AppState& state) {
  const fs::path path = cloud_access_token_path(state.paths());
  // A configuration killed in another process between its token and its
  // identity left the token given for an address not saved: it is put back
  // here as the next opening would, before this running process sends it.
  if (state.changed_key_file_check()) (void)state.changed_key_file_check()(path);
  return db::load_secret_file(state.secret_protector(), path);
}

CloudCallOptions cloud_call_options(const command::AppState& state, Pause pause) {
  CloudCallOptions options;
  if (auto token = load_cloud_access_token(state); token && *token) options.access_token = std::move(**token);
  options.pause = std::move(pause);
  return options;
}

Result<CloudClientStatus> cloud_client_configure(const command::AppState& state,
                                                 const CloudClientConfigureInput& input) {
  const std::string backend_url = LUMORA_TRY(checked_backend_address(input.backend_url));
  const std::string customer_code = LUMORA_TRY(checked_customer_code(input.customer_code));

  // The token is sealed before anything is written, so a protector that
  // fails leaves everything as it was.
  std::optional<std::string> sealed_token;
  if (input.access_token && !is_blank(*input.access_token)) {
    sealed_token = LUMORA_TRY(db::seal_secret(state.secret_protector(), *input.access_token));
  }
  const fs::path token_path = cloud_access_token_path(state.paths());
  std::optional<platform::FileLock> token_lock;
  // The token file as it is, put back when the identity cannot be written;
  // the run mark lets the next opening put it back after a kill between the
  // token and the identity, so a token given for a new address never goes
  // to the address saved before.
  db::KeyFileBefore previous_token;
  bool moved_to_other_service = false;
  std::optional<db::DbConnection> mark_connection;
  std::string mark;

  auto saved = change_cloud_identity(state, [&](std::optional<CloudIdentity>& identity) -> Status {
    const std::string now = format_offset_text(clock().now());
    if (!identity) {
      identity = CloudIdentity{};
      identity->client_id = new_cloud_client_id();
      identity->created_at = now;
    }
    // The last contact was with the address it was made with: another
    // address has not been reached yet, so it does not read connected.
    if (identity->backend_url != backend_url) identity->last_contact_at.reset();
    // One service is one origin (the path prefix may differ); an address that
    // does not parse (none configured yet) is no service the token was given for.
    moved_to_other_service = !net::same_origin(identity->backend_url, backend_url);
    identity->backend_url = backend_url;
    identity->customer_code = customer_code;
    if (!is_valid_cloud_client_id(identity->client_id)) identity->client_id = new_cloud_client_id();
    identity->last_error.reset();
    identity->updated_at = now;
    if (!sealed_token && !moved_to_other_service) return {};
    // Written under the identity's lock, just before the identity it goes
    // with (change_cloud_identity writes it as identity_file_text does).
    token_lock.emplace(LUMORA_TRY(db::lock_secret_file(token_path)));
    previous_token = LUMORA_TRY(db::keep_key_file(token_path));
    // The token of the service configured before is not for this one: it
    // goes, and the new service is called without one until it is given.
    if (!sealed_token && !previous_token.sealed_file) return {};
    mark_connection.emplace(LUMORA_TRY(db::open_database(state.paths().database_path)));
    const std::optional<std::string_view> written_token =
        sealed_token ? std::optional<std::string_view>(*sealed_token) : std::nullopt;
    mark = LUMORA_TRY(db::mark_cloud_token_change(*mark_connection, state.paths(), previous_token, written_token,
                                                  identity_file_text(*identity)));
    if (auto written = sealed_token ? db::write_sealed_secret_file(token_path, *sealed_token)
                                    : db::delete_secret_file(token_path);
        !written) {
      (void)db::clear_run_mark(*mark_connection, mark);
      mark.clear();
      return written;
    }
    return {};
  }, DamagedIdentity::kKeepAside);
  // A failed save puts the token back first; a token that could not be put
  // back keeps its mark, for the next opening.
  if (!mark.empty() && (saved || db::put_back_key_file(token_path, previous_token, state.paths().recovery_dir))) {
    (void)db::clear_run_mark(*mark_connection, mark);
  }
  if (!saved) return std::unexpected(std::move(saved).error());
  token_lock.reset();
  return cloud_client_status(state);
}

Result<CloudClientStatus> cloud_client_status(const command::AppState& state) {
  auto identity = LUMORA_TRY(load_cloud_identity(state));
  auto queue = LUMORA_TRY(read_cloud_queue(state));
  CloudClientStatus status;
  status.queued_count = queue.size();
  if (!identity) {
    status.connection_state = std::string(kNotConfigured);
    return status;
  }
  status.configured = !identity->backend_url.empty() && !identity->customer_code.empty();
  status.connection_state = std::string(is_connected(*identity) ? kConnected : kOffline);
  status.backend_url = identity->backend_url;
  status.client_id = identity->client_id;
  status.customer_code = identity->customer_code;
  status.customer_id = identity->customer_id;
  status.last_error = identity->last_error;
  return status;
}

Result<CloudClientStatus> cloud_client_configure_command(command::CommandContext& context,
                                                         CloudClientConfigureInput input) {
  return cloud_client_configure(context.state(), input);
}

Result<CloudClientStatus> cloud_client_status_command(command::CommandContext& context) {
  return cloud_client_status(context.state());
}

}  // namespace lumora::cloud_client

namespace lumora {
template struct json::Codec<cloud_client::CloudIdentity>;
template struct json::Codec<cloud_client::CloudClientConfigureInput>;
template struct json::Codec<cloud_client::CloudClientStatus>;
}  // namespace lumora
