/*
 * Builds update manifests, signs them with a key pair of its own and publishes them with their
 * installers. The seed made at construction yields the public key and signs each manifest in
 * release and sign. Manifests go out as the standing answer of the plain HTTP server, while
 * installers go to an HTTPS page server that starts when something first needs its port, pages or
 * certificate. A test usually calls release, then serve, and passes trusted_keys and
 * download_settings to the code under test.
 */
#include "fakes/fake_update_server.h"

#include <sodium.h>

#include <stdexcept>

#include "cloud_client/release_signing_key.h"
#include "common/hashing.h"
#include "common/json/json.h"
#include "platform/paths.h"

namespace lumora::testing {

namespace {

std::string fresh_seed() {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  std::string seed(crypto_sign_SEEDBYTES, '\0');
  randombytes_buf(seed.data(), seed.size());
  return seed;
}

}  // namespace

FakeUpdateServer::FakeUpdateServer() : seed_(fresh_seed()) {
  auto key = cloud_client::release_public_key(seed_);
  if (!key) throw std::runtime_error(key.error());
  public_key_ = *key;
}

std::vector<std::string> FakeUpdateServer::trusted_keys() const {
  std::vector<std::string> keys = cloud_client::trusted_release_keys();
  keys.push_back(public_key_);
  return keys;
}

cloud_client::UpdateManifest FakeUpdateServer::release(std::string version, std::string_view installer,
                                                       std::string installer_url) {
  cloud_client::UpdateManifest manifest;
  manifest.product_id = std::string(platform::kAppIdentifier);
  // Must run before version is moved away below, as the path is built from it: "0.4.0" becomes
  // "/releases/0.4.0.deb". With a given address nothing is published, yet the hash and size still
  // describe the installer bytes.
  if (installer_url.empty()) installer_url = publish_installer("/releases/" + version + ".deb", std::string(installer));
  manifest.version = std::move(version);
  manifest.notes = "修复若干问题";
  manifest.published_at = "2026-12-01T08:00:00+00:00";
  manifest.installer_url = std::move(installer_url);
  manifest.sha256 = sha256_hex(installer);
  manifest.platform = std::string(cloud_client::kUpdatePlatform);
  manifest.size_bytes = installer.size();
  // Signs last, once the fields above have their final values.
  sign(manifest);
  return manifest;
}

void FakeUpdateServer::sign(cloud_client::UpdateManifest& manifest) const {
  manifest.signature = cloud_client::sign_release_manifest(manifest, seed_).value();
}

// Draws a new seed on each call, so the result does not verify with public_key_. The manifest is
// left unchanged; a test puts the signature in itself.
std::string FakeUpdateServer::foreign_signature(const cloud_client::UpdateManifest& manifest) {
  return cloud_client::sign_release_manifest(manifest, fresh_seed()).value();
}

void FakeUpdateServer::serve(const cloud_client::UpdateManifest& manifest, bool wrapped_in_data) {
  const std::string text = json::to_text(manifest);
  // The wrapped form is {"code":0,"data":{...}} around the same JSON text, so the manifest is
  // written identically in both.
  answer(FakeAnswer::json(200, wrapped_in_data ? R"({"code":0,"data":)" + text + "}" : text));
}

// Since on replaces the entry for the same method and path, the latest call decides what later
// requests get.
void FakeUpdateServer::answer(FakeAnswer answer) {
  http_.on("GET", std::string(cloud_client::kUpdateManifestPath), std::move(answer));
}

FixturePageServer& FakeUpdateServer::installer_host() {
  if (!pages_) pages_ = std::make_unique<FixturePageServer>(std::vector<std::string>{std::string(kInstallerHost)});
  return *pages_;
}

std::string FakeUpdateServer::publish_installer(const std::string& path, std::string bytes) {
  installer_host().set_page(path, FixturePage{.content_type = "application/vnd.debian.binary-package",
                                              .body = std::move(bytes)});
  return installer_url(path);
}

// Asking for the port starts the HTTPS host if it is not running yet, so building an address has
// that side effect.
std::string FakeUpdateServer::installer_url(std::string_view path) {
  return "https://" + std::string(kInstallerHost) + ":" + std::to_string(installer_host().port()) + std::string(path);
}

net::CheckedDownload FakeUpdateServer::download_settings() {
  net::CheckedDownload settings;
  settings.ca_file = installer_host().certificate_file().string();
  // The host name is pinned to loopback, so a download connects to the local page server while the
  // address keeps the name in kInstallerHost.
  settings.host_pins = {{std::string(kInstallerHost), "127.0.0.1"}};
  return settings;
}

}  // namespace lumora::testing
