// The local copy of the shared image service the cloud lends this client:
// the record (address and models of an OpenAI-compatible media API) in
// "cloud-client/shared-image-service.json" and its API key, protected like
// every other key, in "secrets/shared-media-api-key.dpapi". Readers answer
// from this copy only and never go to the network; the cloud refresh is the
// only writer.
//
// The record file is pretty JSON (two-space indentation, keys in the order
// of the struct, no final line feed) and never holds the key. Only an
// address that may carry the seller's pictures and the key is kept: https,
// or http on this machine, with no user name or password, on a public host
// or on the configured cloud's own host (is_acceptable_shared_service_address);
// a saved record naming any other address is refused, and one found on
// disk is ignored. Readers never resolve names; the refresh and the studio,
// before the key leaves, do (screen_shared_service_address), and the studio's
// calls connect to the addresses that screen checked, never looking the
// name up again (save through a proxy the environment names for the host,
// which looks it up itself: net::PinnedHost).
//
// Save and load hold one file lock (across processes), so a reader never
// pairs the new key with the old record: a save writes the key, then the
// record, and puts the previous key back when the record cannot be written.
//
// Thread-safety: every function may be called from any thread and from
// several processes on one home.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/result.h"
#include "net/http_client.h"
#include "platform/file_lock.h"

namespace lumora::command {
class AppState;
}  // namespace lumora::command

namespace lumora::platform {
struct AppPaths;
}  // namespace lumora::platform

namespace lumora::cloud_client {

inline constexpr std::string_view kCreateCloudStateDirFailedPrefix = "无法创建云端状态目录：";
inline constexpr std::string_view kSaveCloudStateFailedPrefix = "无法保存云端状态：";
inline constexpr std::string_view kReplaceCloudStateFailedPrefix = "无法替换云端状态：";
inline constexpr std::string_view kCommitCloudStateFailedPrefix = "无法提交云端状态：";
inline constexpr std::string_view kSharedServiceAddressRefused =
    "共享生图服务地址无效：只接受 HTTPS 的公网地址（云端服务所在主机除外，本机地址可用 HTTP），"
    "且不能包含账号或密码";
// The host of the address resolves to this machine or the local network.
inline constexpr std::string_view kSharedServiceHostRefused =
    "共享生图服务地址指向本机或内网，已拒绝使用，密钥不会发往该地址";
// The host of the address does not resolve now: followed by the lookup's cause.
inline constexpr std::string_view kSharedServiceLookupFailedPrefix =
    "共享生图服务地址暂时无法解析，密钥和图片没有发出：";
// A key split by a line break could never be sent with a request.
inline constexpr std::string_view kSharedServiceKeyRefused = "云端提供的共享生图服务密钥含有换行符，无法使用，已忽略";

struct SharedImageService {
  std::string base_url;
  std::string image_model;
  std::string vision_model;
  std::string edit_model;
  std::string image_mode;
  std::string updated_at;

  bool operator==(const SharedImageService&) const = default;

  friend constexpr auto json_record(const SharedImageService*) {
    return json::record<SharedImageService>(
        "SharedImageService", json::field("baseUrl", &SharedImageService::base_url),
        json::field("imageModel", &SharedImageService::image_model),
        json::field("visionModel", &SharedImageService::vision_model),
        json::defaulted("editModel", &SharedImageService::edit_model),
        json::defaulted("imageMode", &SharedImageService::image_mode),
        json::defaulted("updatedAt", &SharedImageService::updated_at));
  }
};

// <data folder>/cloud-client: the folder of every cloud state file.
std::filesystem::path cloud_client_dir(const platform::AppPaths& paths);
// Creates the cloud state folder (kCreateCloudStateDirFailedPrefix + cause)
// and takes the lock of the state file `path` inside it, removing the
// temporary files a writer killed mid-save left beside it. Hold it for a
// whole load-change-save of that file.
Result<platform::FileLock> lock_cloud_state_file(const std::filesystem::path& path);

// <data folder>/cloud-client/shared-image-service.json.
std::filesystem::path shared_image_service_path(const platform::AppPaths& paths);

// Whether the cloud at `lender_url` (the backend address the seller
// configured; empty when none) may lend a service at `base_url` (trimmed):
// it parses and passes net::is_trusted_service_address, and its host is a
// domain name or a public IP address, unless it is the lender's own host
// (one loopback spelling counting for another). The address comes from
// the cloud's answer, and the key goes with every picture sent there: a
// private, link-local or loopback address the seller never chose (a local
// router, a cloud metadata service) is not one.
bool is_acceptable_shared_service_address(std::string_view base_url, std::string_view lender_url);

// What the screen of a lent service's address found.
struct ScreenedSharedService {
  // The name with every address it was looked up to, all screened: the
  // requests that carry the key connect to these only (net::PinnedHost),
  // so a name that answers a public address to the screen cannot answer
  // this machine to the request. None when nothing was looked up (an IP
  // address, the lender's own host) or the lookup failed.
  std::optional<net::PinnedHost> pinned{};
  // The lookup's own cause, when the name did not resolve now.
  std::optional<std::string> lookup_failure{};
};

// The check above, then, for a domain name that is not the lender's host,
// the addresses it resolves to now, looked up once with `resolver` (the
// test pins below, then the system resolver waited for at most `limit`,
// when empty): any one private, link-local or loopback refuses it with
// kSharedServiceHostRefused. A name that does not resolve now is not
// refused here (lookup_failure says why; nothing can be sent to it either).
// Test programs pin names to numeric addresses (loopback or public) with
// the test override "sharedImageServiceHostPins" (net::read_host_pins,
// kAnyNumeric), which answer instead of the system resolver.
Result<ScreenedSharedService> screen_shared_service_address(std::string_view base_url, std::string_view lender_url,
                                                            const net::HostResolver& resolver = {},
                                                            std::chrono::milliseconds limit = std::chrono::seconds(5));

// The backend address of this home's cloud identity, or empty.
std::string shared_service_lender_url(const command::AppState& state);

// screen_shared_service_address for this home's lender, where the key of
// the shared service is about to leave the machine: the addresses to
// connect to (none for an address that is not looked up), or the refusal,
// or the lookup's cause for a name that does not resolve now.
Result<std::optional<net::PinnedHost>> screen_shared_service_address(const command::AppState& state,
                                                                     std::string_view base_url);

// The record, or nothing: no file, a file that cannot be read or does not
// decode, a blank baseUrl or imageModel, or an address that is not
// acceptable. The texts come back untrimmed. Never an error.
std::optional<SharedImageService> load_shared_image_service(const command::AppState& state);

// The key, trimmed, or nothing (no file, unreadable, undecryptable, blank).
// Never an error.
std::optional<std::string> load_shared_media_api_key(const command::AppState& state);

// The record and its key as one pair, both read under the record's lock,
// which every save holds from the key file to the record: a save running
// meanwhile is seen whole or not at all, never its key beside the record of
// before. Nothing when either is missing, as the two loaders above.
struct SharedImageServiceCopy {
  SharedImageService service;
  std::string api_key;
};
std::optional<SharedImageServiceCopy> load_shared_image_service_copy(const command::AppState& state);

// Removes the stored record, then its key file, when the record names the
// host of `base_url`: the copy of a service whose name now resolves into
// this machine or the local network is not kept in use. True when removed,
// false when no record names that host (nothing touched). Failures:
// the file-lock texts, kSaveCloudStateFailedPrefix + cause, the key file's
// delete text.
Result<bool> forget_shared_image_service_at(const command::AppState& state, std::string_view base_url);

// Stores the key (trimmed) and then the record. Failures, each leaving the
// previous copy as it was: kSharedServiceAddressRefused (nothing touched),
// kCreateCloudStateDirFailedPrefix + cause, the key file's own texts
// (db/secret_files.h, "API 密钥不能为空" for a blank key),
// kSaveCloudStateFailedPrefix + cause when the record cannot be written (the
// previous key is put back, or the new key removed when there was none), or
// the file-lock texts, or the database's text when the run mark cannot be
// written (nothing touched). A process killed between the key file and the
// record leaves a run mark by which the next opening of the home puts the
// previous key back (db/key_file_change.h), so the new key
// never stands beside the address of before.
Status save_shared_image_service_cache(const command::AppState& state, const SharedImageService& service,
                                       std::string_view api_key);

}  // namespace lumora::cloud_client

// The record's codec is compiled once, in shared_image_service.cpp.
namespace lumora {
extern template struct json::Codec<cloud_client::SharedImageService>;
}  // namespace lumora
