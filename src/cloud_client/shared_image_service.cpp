/*
 * Keeps the record and the key of a lent image service on disk as a pair and decides which
 * addresses that service may have. A check without lookups guards each save and each read of the
 * record; a second screen resolves the name and returns the addresses to connect to. Loads hold
 * the record's lock, and saving and forgetting take the key file's lock after it. Saving writes
 * the key before the record, with a run mark covering the gap, while forgetting removes the record
 * before the key.
 */
#include "cloud_client/shared_image_service.h"

#include <system_error>
#include <utility>

#include "cloud_client/cloud_identity.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "common/json/writer.h"
#include "common/service_config.h"
#include "common/system_error.h"
#include "common/text.h"
#include "db/connection.h"
#include "db/key_file_change.h"
#include "db/run_marks.h"
#include "db/recovery/file_copy.h"
#include "db/secret_files.h"
#include "net/address_screen.h"
#include "net/web_address.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"

namespace lumora::cloud_client {
namespace {

namespace fs = std::filesystem;

// A result always has a host, which is why callers read `host` without testing it again.
std::optional<net::WebAddress> parsed_address(std::string_view text) {
  auto address = net::parse_web_address(trim(text));
  if (!address || !address->has_host()) return std::nullopt;
  return std::move(*address);
}

// Only hosts are compared, not scheme or port, so the lender may run the service on another port
// of its machine. A lender address that does not parse matches nothing.
bool is_lenders_host(const net::WebAddress& address, std::string_view lender_url) {
  const auto lender = parsed_address(lender_url);
  if (!lender) return false;
  return *lender->host == *address.host ||
         (net::is_loopback_host(*lender->host) && net::is_loopback_host(*address.host));
}

// A domain name, or an IP address no refused range holds.
bool is_public_host(std::string_view host) {
  // A name passes here whatever it resolves to; that question is left to
  // screen_shared_service_address, as this check must work without the network.
  if (net::is_domain_name_host(host)) return true;
  // An IPv6 host carries brackets inside a web address; the range check gets the bare number.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return !net::refused_address_reason(host).has_value();
}

// Both callers hold the record's lock. Any defect in the file reads as no record.
std::optional<SharedImageService> read_record_file(const fs::path& path, std::string_view lender_url) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  auto bytes = db::recovery_files::read_file(path);
  if (!bytes) return std::nullopt;
  auto record = json::from_text<SharedImageService>(*bytes);
  if (!record) return std::nullopt;
  if (trim(record->base_url).empty() || trim(record->image_model).empty()) return std::nullopt;
  // Checked again on reading because the answer depends on the lender configured now: a record on
  // the lender's own private host is no longer returned once the backend address names another
  // host.
  if (!is_acceptable_shared_service_address(record->base_url, lender_url)) return std::nullopt;
  return std::move(*record);
}

}  // namespace

fs::path cloud_client_dir(const platform::AppPaths& paths) { return paths.data_dir / "cloud-client"; }

Result<platform::FileLock> lock_cloud_state_file(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(std::string(kCreateCloudStateDirFailedPrefix) + error_code_text(error));
  auto lock = LUMORA_TRY(platform::FileLock::acquire(path));
  // Done only with the lock held, so that the temporary file of a writer still working under this
  // lock is not removed.
  platform::remove_stale_temp_files(path);
  return lock;
}

fs::path shared_image_service_path(const platform::AppPaths& paths) {
  return paths.shared_image_service_record_path();
}

bool is_acceptable_shared_service_address(std::string_view base_url, std::string_view lender_url) {
  const auto address = parsed_address(base_url);
  if (!address || !net::is_trusted_service_address(*address)) return false;
  return is_lenders_host(*address, lender_url) || is_public_host(*address->host);
}

Result<ScreenedSharedService> screen_shared_service_address(std::string_view base_url, std::string_view lender_url,
                                                            const net::HostResolver& resolver,
                                                            std::chrono::milliseconds limit) {
  if (!is_acceptable_shared_service_address(base_url, lender_url)) {
    return fail(std::string(kSharedServiceAddressRefused));
  }
  // Dereferenced without a test because the check above has already parsed this same text.
  const net::WebAddress address = *parsed_address(base_url);
  // An IP address was judged by its range in the check above, and the lender's host is exempt, so
  // neither needs a lookup; the empty result means nothing to pin.
  if (is_lenders_host(address, lender_url) || !net::is_domain_name_host(*address.host)) {
    return ScreenedSharedService{};
  }
  const auto pins = net::read_host_pins(service_config().test_text("sharedImageServiceHostPins", ""),
                                        net::PinnedAddresses::kAnyNumeric);
  // A resolver passed in wins over the pins, and the pins over the system. The lambda holds `pins`
  // and `limit` by reference, so it must not outlive this call.
  const net::HostResolver looked_up = resolver ? resolver : [&](std::string_view host) -> Result<std::vector<std::string>> {
    if (const auto pin = pins.find(host); pin != pins.end()) return std::vector<std::string>{pin->second};
    return net::resolve_host_addresses(host, limit);
  };
  // Looked up once: the answer screened is the answer connected to.
  auto found = looked_up(*address.host);
  // A failed lookup is returned as a success carrying its cause, which lets a caller tell "not
  // now" from a refusal.
  if (!found) return ScreenedSharedService{.lookup_failure = std::move(found).error()};
  // The resolver given to the screen ignores the name and repeats the answer already found, so no
  // second lookup can differ from the first.
  auto screened = net::screen_public_host(*address.host, [&](std::string_view) { return found; }, limit);
  if (!screened) {
    // The two kinds of failure are told apart by the error text alone; this works only while the
    // screen returns exactly that constant.
    if (screened.error() == net::kRefusedNonPublicAddressText) return fail(std::string(kSharedServiceHostRefused));
    return ScreenedSharedService{.lookup_failure = std::move(screened).error()};
  }
  return ScreenedSharedService{.pinned = net::PinnedHost{*address.host, std::move(*screened)}};
}

std::string shared_service_lender_url(const command::AppState& state) {
  auto identity = load_cloud_identity(state);
  // An identity that cannot be loaded counts as none, which is the stricter side: no host then
  // gets the lender's exemption.
  if (!identity || !*identity) return {};
  return (*identity)->backend_url;
}

Result<std::optional<net::PinnedHost>> screen_shared_service_address(const command::AppState& state,
                                                                     std::string_view base_url) {
  ScreenedSharedService screened =
      LUMORA_TRY(screen_shared_service_address(base_url, shared_service_lender_url(state)));
  // Nothing goes to a name that does not resolve; should it resolve by the
  // time a request would leave, it would be to an address nobody screened.
  if (screened.lookup_failure) return fail(std::string(kSharedServiceLookupFailedPrefix) + *screened.lookup_failure);
  // An empty value is a success as well: the address is an IP address or the lender's own host.
  return std::move(screened.pinned);
}

std::optional<SharedImageService> load_shared_image_service(const command::AppState& state) {
  const fs::path path = shared_image_service_path(state.paths());
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  // Read before the lock is taken, so the identity is not loaded while the record is locked.
  const std::string lender = shared_service_lender_url(state);
  auto lock = platform::FileLock::acquire(path);
  if (!lock) return std::nullopt;
  return read_record_file(path, lender);
}

std::optional<std::string> load_shared_media_api_key(const command::AppState& state) {
  const fs::path record_path = shared_image_service_path(state.paths());
  // Declared outside the block so that the lock lasts until the key has been read. The lock is the
  // record's, not the key file's, because a save holds it across both writes.
  std::optional<platform::FileLock> lock;
  std::error_code error;
  // A save creates this folder before it touches the key, so without the folder there is no save
  // to wait for and the key is read unlocked.
  if (fs::is_directory(record_path.parent_path(), error)) {
    auto taken = platform::FileLock::acquire(record_path);
    if (!taken) return std::nullopt;
    lock.emplace(std::move(*taken));
  }
  auto key = db::load_secret_file(state.secret_protector(), state.paths().shared_media_key_path);
  if (!key || !*key) return std::nullopt;
  return std::move(**key);
}

std::optional<SharedImageServiceCopy> load_shared_image_service_copy(const command::AppState& state) {
  const fs::path path = shared_image_service_path(state.paths());
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  const std::string lender = shared_service_lender_url(state);
  auto lock = platform::FileLock::acquire(path);
  if (!lock) return std::nullopt;
  // Uses the helper that takes no lock, since this function already holds the one
  // load_shared_image_service would acquire; calling the two loaders in turn would let a save slip
  // in between them.
  std::optional<SharedImageService> service = read_record_file(path, lender);
  if (!service) return std::nullopt;
  auto key = db::load_secret_file(state.secret_protector(), state.paths().shared_media_key_path);
  if (!key || !*key) return std::nullopt;
  return SharedImageServiceCopy{std::move(*service), std::move(**key)};
}

Result<bool> forget_shared_image_service_at(const command::AppState& state, std::string_view base_url) {
  const auto refused = parsed_address(base_url);
  if (!refused) return false;
  const fs::path record_path = shared_image_service_path(state.paths());
  std::error_code error;
  if (!fs::exists(record_path, error)) return false;
  auto lock = LUMORA_TRY(lock_cloud_state_file(record_path));
  auto bytes = db::recovery_files::read_file(record_path);
  if (!bytes) return false;
  // Decoded directly instead of through read_record_file, which would hide a record whose address
  // is no longer acceptable and so keep it from being removed.
  auto record = json::from_text<SharedImageService>(*bytes);
  if (!record) return false;
  const auto stored = parsed_address(record->base_url);
  // Compared under the lock, so a record that a save has meanwhile moved to another host stays.
  // The match is on the exact host; path and port do not count.
  if (!stored || *stored->host != *refused->host) return false;
  // Record lock first, then key lock, as in the save; the opposite order in one of them could
  // leave two processes waiting for each other.
  auto key_lock = LUMORA_TRY(db::lock_secret_file(state.paths().shared_media_key_path));
  // The record first: a key left alone pairs with nothing.
  fs::remove(record_path, error);
  if (error) return fail(std::string(kSaveCloudStateFailedPrefix) + error_code_text(error));
  // Syncs the folder after the record's removal and before the key is deleted, to keep that order
  // on disk too.
  platform::sync_folder(record_path.parent_path());
  LUMORA_TRY(db::delete_secret_file(state.paths().shared_media_key_path));
  (void)key_lock;
  (void)lock;
  return true;
}

Status save_shared_image_service_cache(const command::AppState& state, const SharedImageService& service,
                                       std::string_view api_key) {
  if (!is_acceptable_shared_service_address(service.base_url, shared_service_lender_url(state))) {
    return fail(std::string(kSharedServiceAddressRefused));
  }
  const fs::path record_path = shared_image_service_path(state.paths());
  auto lock = LUMORA_TRY(lock_cloud_state_file(record_path));

  const fs::path& key_path = state.paths().shared_media_key_path;
  auto key_lock = LUMORA_TRY(db::lock_secret_file(key_path));
  // Sealing and encoding come before any write, so a failure in either leaves both files
  // untouched; the run mark below also needs both results.
  const std::string sealed = LUMORA_TRY(db::seal_secret(state.secret_protector(), api_key));
  const std::string text = json::indent_json_text(json::to_text(service));

  // The key file as it stands, kept under a second name (and as bytes, for
  // when that name cannot be made) to be put back should the record not
  // follow; the run mark lets the next opening put it back after a kill.
  db::KeyFileBefore before = LUMORA_TRY(db::keep_key_file(key_path));
  auto connection = LUMORA_TRY(db::open_database(state.paths().database_path));
  // The mark must exist before the first file changes: a kill after the key write would otherwise
  // leave nothing to tell the next opening about the half-done save.
  const std::string mark =
      LUMORA_TRY(db::mark_shared_service_key_change(connection, state.paths(), before, sealed, text));

  if (auto written = db::write_sealed_secret_file(key_path, sealed); !written) {
    (void)db::clear_run_mark(connection, mark);
    // The record has not been touched yet, so the mark is dropped and the key file's own error is
    // returned.
    return written;
  }
  if (auto written = platform::replace_file_durably(record_path, text); !written) {
    // The new key is already in place here, and beside the old record it would be paired with the
    // wrong address.
    const Status put_back = db::put_back_key_file(key_path, before, state.paths().recovery_dir);
    // A key that could not be put back keeps its mark, for the next opening.
    if (put_back) (void)db::clear_run_mark(connection, mark);
    // Reports why the record could not be written, whether or not the old key went back.
    return fail(std::string(kSaveCloudStateFailedPrefix) + written.error());
  }
  (void)db::clear_run_mark(connection, mark);
  (void)key_lock;
  (void)lock;
  // The locks end on return, after the step that clears the mark, so another save cannot begin
  // between the record write and that step.
  return {};
}

}  // namespace lumora::cloud_client

namespace lumora {
// The header declares this instantiation extern, so the definition here is the one other sources
// link against.
template struct json::Codec<cloud_client::SharedImageService>;
}  // namespace lumora
