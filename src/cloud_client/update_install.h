// Installing an offered release: the manifest is fetched again and its
// signature verified, the version the user confirmed must be the manifest's
// and newer than this program, and the installer (the release's Debian
// package) is downloaded over HTTPS only, every redirect checked the same
// way, stopping as soon as it passes the signed size. Its size and SHA-256
// must match the signed manifest. Only then is it saved as
// <data>/updates/lumora-<version>-linux-x86_64.deb (a name of our own,
// written to a temporary file and renamed) and handed to the desktop, whose
// package installer asks the user before anything is installed. Nothing
// downloaded is run by this program, and a failure leaves no file.
//
// Settings: "updateDownloadConnectMs" (6 s), "updateDownloadTotalMs"
// (10 min), "updateInstallerMaxBytes" (512 MiB); and the test overrides
// "updateDownloadCaFile" (a PEM file of extra roots) and
// "updateDownloadHostPins" ("host=127.0.0.1" pairs), honoured only by the
// test programs' configuration (common/service_config.h), so that they can
// reach a loopback installer host.
//
// A process killed while it writes the package leaves its temporary
// ("<name>.tmp-*") beside it: the next install and the next opening of the
// home remove it, both under the lock of the updates folder
// (platform/file_lock.h, "<data>/updates.lock"), which an install holds
// while it writes and hands the package over.
//
// Thread-safety: safe on any thread; two installs of one version at once
// take turns at writing the package, and the last rename wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "cloud_client/update_manifest.h"
#include "command/command_context.h"
#include "common/json/record.h"
#include "common/result.h"
#include "net/address_screen.h"
#include "net/http_client.h"
#include "platform/desktop_opener.h"

namespace lumora::cloud_client {

inline constexpr std::string_view kInstallVersionNotConfirmed = "确认的版本与更新服务的最新版本不一致";
inline constexpr std::string_view kInstallVersionNotNewer = "该版本不比当前版本新，无需安装";
inline constexpr std::string_view kInstallNoSize = "版本清单缺少安装包大小";
inline constexpr std::string_view kInstallTooLarge = "安装包大小超过上限";
inline constexpr std::string_view kInstallerNeedsHttps = "安装包地址必须使用 HTTPS";
inline constexpr std::string_view kInstallDownloadFailedPrefix = "下载安装包失败：";
inline constexpr std::string_view kInstallSizeMismatch = "安装包大小与版本清单不符";
inline constexpr std::string_view kInstallDigestMismatch = "安装包 SHA-256 与版本清单不符";
inline constexpr std::string_view kInstallSaveFailedPrefix = "无法保存安装包：";
inline constexpr std::string_view kInstallOpenFailedPrefix = "无法打开安装包：";
inline constexpr std::string_view kInstallerOpenedState = "INSTALLER_OPENED";

struct UpdateInstallResult {
  std::string state;
  std::string version;
  std::string installer_path;
  std::string message;

  friend constexpr auto json_record(const UpdateInstallResult*) {
    return json::record<UpdateInstallResult>(
        "UpdateInstallResult", json::field("state", &UpdateInstallResult::state),
        json::field("version", &UpdateInstallResult::version),
        json::field("installerPath", &UpdateInstallResult::installer_path),
        json::field("message", &UpdateInstallResult::message));
  }
};

struct UpdateInstallOptions {
  UpdateFetchOptions fetch{};
  net::ClientTimeouts download{.connect = std::chrono::seconds(6), .total = std::chrono::minutes(10)};
  std::uint64_t max_installer_bytes = 512ull * 1024 * 1024;
  // The download's checked-mode settings; test programs pass a CA file and
  // host pins here.
  net::CheckedDownload checked{};
};

// The options as the loaded settings give them (a CA file and pins only
// from honoured test overrides).
UpdateInstallOptions update_install_options();

// <data>/updates.
std::filesystem::path updates_dir(const platform::AppPaths& paths);

// Removes what installs killed while writing their package left in
// updates_dir; skipped while an install holds the folder's lock (it sweeps
// them itself). Best effort, for the opening of a home.
void remove_interrupted_update_downloads(const platform::AppPaths& paths);

// Installs `confirmed_version` from the service at `service_address`
// (empty: kUpdateServiceUnconfigured), trusting `public_keys`.
Result<UpdateInstallResult> download_and_install_update(const platform::AppPaths& paths,
                                                        std::string_view service_address,
                                                        std::string_view confirmed_version,
                                                        std::span<const std::string> public_keys,
                                                        platform::DesktopOpener& opener,
                                                        const UpdateInstallOptions& options);

// The `download_and_install_update` command ("version": the version the
// user confirmed): the configured address, the trusted keys, the desktop's
// opener.
Result<UpdateInstallResult> download_and_install_update_command(command::CommandContext& context,
                                                                std::string version);

}  // namespace lumora::cloud_client

// The record's codec is compiled once, in update_install.cpp.
namespace lumora {
extern template struct json::Codec<cloud_client::UpdateInstallResult>;
}  // namespace lumora
