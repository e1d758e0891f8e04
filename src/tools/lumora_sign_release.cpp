// lumora-sign-release: signs a release manifest with the release-signing
// private key. A build-tree tool for whoever publishes a release; never
// installed, and the key file never enters the repository.
//
//   lumora-sign-release --key KEY.pem [--installer PACKAGE.deb] MANIFEST.json
//   lumora-sign-release --key KEY.pem --public-key
//
// KEY.pem is an Ed25519 private key in PKCS#8 PEM form, as
// `openssl genpkey -algorithm ed25519` writes it. MANIFEST.json holds the
// manifest's members (product_id, version, platform, installer_url, sha256,
// size_bytes, ...; "signature" may be absent). With --installer, sha256 and
// size_bytes are taken from the package itself. Prints the signed manifest
// as JSON on stdout and exits 0; errors go to stderr with exit code 1, usage
// errors exit 2. --public-key prints the key's public half in base64 (the
// text of kReleaseSigningPublicKey).
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "cloud_client/update_manifest.h"
#include "common/hashing.h"
#include "common/json/json.h"
#include "common/json/writer.h"
#include "common/result.h"

namespace {

using lumora::Result;
using lumora::cloud_client::UpdateManifest;

int usage() {
  std::cerr << "usage: lumora-sign-release --key KEY.pem [--installer PACKAGE.deb] MANIFEST.json\n"
               "       lumora-sign-release --key KEY.pem --public-key\n";
  return 2;
}

int report_error(std::string_view text) {
  std::cerr << text << '\n';
  return 1;
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return lumora::fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 32-byte seed of the Ed25519 key in a PEM file.
Result<std::string> read_key_seed(const std::string& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return lumora::fail("cannot read the key file " + path);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return lumora::fail("the key file holds no Ed25519 private key");
  }
  std::string seed(32, '\0');
  std::size_t length = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &length) != 1 ||
      length != seed.size()) {
    return lumora::fail("the key file holds no Ed25519 private key");
  }
  return seed;
}

Result<UpdateManifest> read_manifest(const std::string& path) {
  const std::string text = LUMORA_TRY(read_file(path));
  auto value = lumora::json::parse(text);
  if (!value || !value->is_object()) return lumora::fail(path + " is not a JSON object");
  lumora::json::Object members = value->as_object();
  if (!members.contains("signature")) members.insert_or_assign("signature", lumora::json::Value(""));
  auto manifest = lumora::json::from_value<UpdateManifest>(lumora::json::Value(std::move(members)));
  if (!manifest) return lumora::fail(path + ": " + manifest.error().text());
  return std::move(*manifest);
}

}  // namespace

int main(int argc, char** argv) {
  std::string key_path;
  std::string installer_path;
  std::string manifest_path;
  bool public_key = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      key_path = argv[++i];
    } else if (arg == "--installer" && i + 1 < argc) {
      installer_path = argv[++i];
    } else if (arg == "--public-key") {
      public_key = true;
    } else if (!arg.starts_with("--") && manifest_path.empty()) {
      manifest_path = arg;
    } else {
      return usage();
    }
  }
  if (key_path.empty() || (public_key == !manifest_path.empty())) return usage();

  auto seed = read_key_seed(key_path);
  if (!seed) return report_error(seed.error());
  if (public_key) {
    auto key = lumora::cloud_client::release_public_key(*seed);
    if (!key) return report_error(key.error());
    std::cout << lumora::base64_encode(*key) << '\n';
    return 0;
  }

  auto manifest = read_manifest(manifest_path);
  if (!manifest) return report_error(manifest.error());
  if (!installer_path.empty()) {
    auto package = read_file(installer_path);
    if (!package) return report_error(package.error());
    manifest->sha256 = lumora::sha256_hex(*package);
    manifest->size_bytes = package->size();
  }
  auto signature = lumora::cloud_client::sign_release_manifest(*manifest, *seed);
  if (!signature) return report_error(signature.error());
  manifest->signature = *signature;
  std::cout << lumora::json::indent_json_text(lumora::json::to_text(*manifest)) << '\n';
  return 0;
}
