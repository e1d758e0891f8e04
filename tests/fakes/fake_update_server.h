// A fake update service for tests: the manifest endpoint on a loopback
// FakeOpenAiServer (plain HTTP, which the address rule allows on loopback)
// and, on first use, installers served over HTTPS by a FixturePageServer
// under kInstallerHost, trusted through the download settings it hands out.
//
// It holds a release key pair made fresh for each server and signs
// manifests with it; the program's own release key is never involved.
// Tests trust the fake's public key next to the built-in one:
//
//   FakeUpdateServer updates;
//   auto manifest = updates.release("0.4.0", installer_bytes);   // signed
//   updates.serve(manifest);
//   auto result = check_for_update(updates.address(), updates.trusted_keys());
//
// Thread-safety: as its two servers; script before calling.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/update_manifest.h"
#include "fakes/fake_openai_server.h"
#include "fakes/fixture_page_server.h"
#include "net/address_screen.h"

namespace lumora::testing {

inline constexpr std::string_view kInstallerHost = "downloads.lumora-updates.test";

class FakeUpdateServer {
 public:
  FakeUpdateServer();

  // "http://127.0.0.1:<port>": the update service address.
  std::string address() const { return http_.base_url(""); }
  // The fake's public key (32 raw bytes), and the keys a test trusts: the
  // program's built-in key and this one.
  const std::string& public_key() const { return public_key_; }
  std::vector<std::string> trusted_keys() const;

  // A manifest for this program and platform describing `installer` (its
  // size and SHA-256) at `installer_url` (default: published on the HTTPS
  // host at /releases/<version>.deb), signed with the fake's key.
  cloud_client::UpdateManifest release(std::string version, std::string_view installer,
                                       std::string installer_url = "");
  // Signs the manifest again after a test changed it (the signature member
  // is replaced).
  void sign(cloud_client::UpdateManifest& manifest) const;
  // A signature of `manifest` by another, fresh key.
  static std::string foreign_signature(const cloud_client::UpdateManifest& manifest);

  // Standing answers of the manifest path.
  void serve(const cloud_client::UpdateManifest& manifest, bool wrapped_in_data = false);
  void answer(FakeAnswer answer);
  // Requests to the manifest path.
  std::vector<CapturedRequest> requests() const { return http_.requests(); }

  // The HTTPS host (started on first use), an installer page at `path`, and
  // its address "https://kInstallerHost:<port><path>".
  FixturePageServer& installer_host();
  std::string publish_installer(const std::string& path, std::string bytes);
  std::string installer_url(std::string_view path);
  // Checked-download settings that reach the HTTPS host: its certificate as
  // the CA file and kInstallerHost pinned to 127.0.0.1.
  net::CheckedDownload download_settings();

 private:
  FakeOpenAiServer http_;
  std::unique_ptr<FixturePageServer> pages_;
  std::string seed_;
  std::string public_key_;
};

}  // namespace lumora::testing
