/*
 * Takes a confirmed release from signed manifest to opened package, with each step relying on the
 * one before it. The manifest's signature is verified before its fields are used, the version,
 * platform and size are settled before the download, and the bytes are checked in memory before
 * the updates folder is touched. Writing and opening then happen under that folder's lock, which
 * the sweep of leftover temporaries also takes. The first failing step ends the install with its
 * own text.
 */
#include "cloud_client/update_install.h"

#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cloud_client/release_signing_key.h"
#include "cloud_client/update_check.h"
#include "common/hashing.h"
#include "common/service_config.h"
#include "common/system_error.h"
#include "common/text.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace lumora::cloud_client {

namespace fs = std::filesystem;

namespace {

// "lumora-1.2.3-linux-x86_64.deb": made from the parsed numbers, so nothing
// the service wrote reaches the file name.
std::string installer_file_name(const std::vector<std::uint64_t>& version) {
  // The separator is chosen while joined is still empty for the first part, so no dot leads: {1,
  // 2, 3} grows as "1", "1.2", "1.2.3".
  std::string joined;
  for (std::uint64_t part : version) joined += (joined.empty() ? "" : ".") + std::to_string(part);
  return fmt::format("lumora-{}-{}.deb", joined, kUpdatePlatform);
}

// The installer's bytes, checked against the signed manifest.
Result<std::string> download_installer(const UpdateManifest& manifest, const UpdateInstallOptions& options) {
  auto url = net::parse_web_address(manifest.installer_url);
  if (!url || url->scheme != "https") return fail(std::string(kInstallerNeedsHttps));
  // The signed size is the body limit, so the caller must have checked that size_bytes is present;
  // it is dereferenced here and again below without a test.
  auto client = net::HttpClient::create(net::HttpClientOptions{
      .timeouts = options.download,
      .user_agent = update_user_agent(),
      .max_body_bytes = *manifest.size_bytes,
      .checked = options.checked,
  });
  if (!client) return fail(fmt::format("{}{}", kInstallDownloadFailedPrefix, client.error()));
  auto response = client->get(*url);
  if (!response) {
    // Passing the limit means the body is longer than the signed size, so it gets the same text as
    // a body that is too short.
    if (response.error().kind == net::HttpError::Kind::kTooLarge) return fail(std::string(kInstallSizeMismatch));
    return fail(fmt::format("{}{}", kInstallDownloadFailedPrefix, response.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format("{}HTTP {}", kInstallDownloadFailedPrefix, response->status));
  }
  // The client's limit only catches a body that is too long; this comparison also catches one that
  // ended early.
  if (response->body.size() != *manifest.size_bytes) return fail(std::string(kInstallSizeMismatch));
  // The digests are compared as text, so a manifest that writes its hex in capitals must be
  // lowered first.
  if (sha256_hex(response->body) != ascii_lower(manifest.sha256)) return fail(std::string(kInstallDigestMismatch));
  return std::move(response->body);
}

// The temporaries ("<name>.tmp-*", platform/durable_file.h) that installs
// killed before their rename left in `folder`; the caller holds the
// folder's lock.
void remove_partial_packages(const fs::path& folder) {
  std::error_code error;
  // Paths are collected first and removed after the walk, because changing a folder during
  // iteration leaves it unspecified whether the iterator notices.
  std::vector<fs::path> partial;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    // The link test comes first because is_regular_file follows links and would accept one that
    // points to a regular file. An entry whose type cannot be read is skipped too.
    if (entry.is_symlink(error) || !entry.is_regular_file(error)) continue;
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) partial.push_back(entry.path());
  }
  for (const fs::path& file : partial) fs::remove(file, error);
  if (!partial.empty()) platform::sync_folder(folder);
}

}  // namespace

void remove_interrupted_update_downloads(const platform::AppPaths& paths) {
  const fs::path folder = updates_dir(paths);
  std::error_code error;
  // Before the first install there is no folder, so there is nothing to sweep and no lock is
  // requested.
  if (!fs::is_directory(folder, error)) return;
  // An install writing right now holds the lock and sweeps by itself.
  auto lock = platform::FileLock::acquire(folder, std::chrono::milliseconds(200));
  if (lock) remove_partial_packages(folder);
}

UpdateInstallOptions update_install_options() {
  const ServiceConfig& config = service_config();
  UpdateInstallOptions options;
  options.fetch = update_fetch_options();
  // The struct's own defaults serve as the fallbacks, so they are stated in one place only.
  options.download.connect = config.millis("updateDownloadConnectMs", options.download.connect);
  options.download.total = config.millis("updateDownloadTotalMs", options.download.total);
  const std::int64_t cap =
      config.integer("updateInstallerMaxBytes", static_cast<std::int64_t>(options.max_installer_bytes));
  // A zero or negative setting becomes 0 instead of wrapping to a huge unsigned limit. With 0
  // every installer is refused, since even a size of 1 exceeds it.
  options.max_installer_bytes = cap > 0 ? static_cast<std::uint64_t>(cap) : 0;
  options.checked.ca_file = config.test_text("updateDownloadCaFile", "");
  options.checked.host_pins = net::read_host_pins(config.test_text("updateDownloadHostPins", ""));
  return options;
}

fs::path updates_dir(const platform::AppPaths& paths) { return paths.data_dir / "updates"; }

Result<UpdateInstallResult> download_and_install_update(const platform::AppPaths& paths,
                                                        std::string_view service_address,
                                                        std::string_view confirmed_version,
                                                        std::span<const std::string> public_keys,
                                                        platform::DesktopOpener& opener,
                                                        const UpdateInstallOptions& options) {
  if (service_address.empty()) return fail(std::string(kUpdateServiceUnconfigured));
  const UpdateManifest manifest = LUMORA_TRY(fetch_latest_manifest(service_address, options.fetch));
  if (!verify_release_signature(manifest, public_keys)) return fail(std::string(kSignatureNotVerified));
  // This is an exact text comparison, so "1.2" does not confirm "1.2.0". It also catches a release
  // published between the user's confirmation and this fetch.
  if (confirmed_version != manifest.version) return fail(std::string(kInstallVersionNotConfirmed));
  // Equality is refused along with older releases: with 1.2.3 running, only something above 1.2.3
  // goes on.
  if (LUMORA_TRY(compare_versions(platform::kAppVersion, manifest.version)) >= 0) {
    return fail(std::string(kInstallVersionNotNewer));
  }
  if (manifest.platform != kUpdatePlatform) return fail(std::string(kUpdateWrongPlatform));
  if (!manifest.size_bytes || *manifest.size_bytes == 0) return fail(std::string(kInstallNoSize));
  // The body is held in memory as one string, so this limit also bounds what a download may
  // occupy.
  if (*manifest.size_bytes > options.max_installer_bytes) return fail(std::string(kInstallTooLarge));

  // Downloaded before the lock is taken, so a slow transfer does not keep other installs or the
  // opening sweep waiting.
  const std::string installer = LUMORA_TRY(download_installer(manifest, options));

  std::error_code error;
  fs::create_directories(updates_dir(paths), error);
  if (error) return fail(fmt::format("{}{}", kInstallSaveFailedPrefix, error_code_text(error)));
  const fs::path target = updates_dir(paths) / installer_file_name(LUMORA_TRY(parse_version(manifest.version)));
  {
    // Held while the package is written and handed over: the opening sweep
    // and the next install remove temporaries only under this lock, so a
    // write under way is never taken for what a killed install left.
    auto lock = platform::FileLock::acquire(updates_dir(paths));
    if (!lock) return fail(fmt::format("{}{}", kInstallSaveFailedPrefix, lock.error()));
    // Must run before the write below, while no temporary of this install exists that the sweep
    // could delete.
    remove_partial_packages(updates_dir(paths));
    if (auto saved = platform::replace_file_durably(target, installer); !saved) {
      return fail(fmt::format("{}{}", kInstallSaveFailedPrefix, saved.error()));
    }
    if (auto opened = platform::open_local_file(opener, target); !opened) {
      // The result of this removal is ignored, so the caller still gets the opener's error.
      fs::remove(target, error);
      return fail(fmt::format("{}{}", kInstallOpenFailedPrefix, opened.error()));
    }
  }
  // Reached once the opener has accepted the package; whether the user completes the installation
  // is not known here.
  return UpdateInstallResult{
      .state = std::string(kInstallerOpenedState),
      .version = manifest.version,
      .installer_path = target.string(),
      .message = "安装包已通过签名和完整性校验，已交给系统安装程序，请按提示完成安装",
  };
}

Result<UpdateInstallResult> download_and_install_update_command(command::CommandContext& context,
                                                                std::string version) {
  platform::XdgOpener opener;
  return download_and_install_update(context.paths(), configured_update_service_address(), version,
                                     trusted_release_keys(), opener, update_install_options());
}

}  // namespace lumora::cloud_client

namespace lumora {
template struct json::Codec<cloud_client::UpdateInstallResult>;
}  // namespace lumora
