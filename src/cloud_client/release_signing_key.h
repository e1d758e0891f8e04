// The release-signing public key built into the program, and the keys a
// release signature is checked against.
//
// Releases are signed with the matching private key, which is kept off the
// repository and off every build machine that does not publish releases;
// lumora-sign-release signs a manifest with it (see the README's "Software
// updates"). Only the public key is here: it is no secret.
//
// Test programs may trust one more key of their own making: the test
// override kTestReleaseKeySetting (common/service_config.h), honoured only
// by the test programs' configuration (the test binaries' own, and the one
// lumora-e2e, the desktop program's test build, loads). The shipped `lumora`
// never honours it, so no file or setting can add a key there.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::cloud_client {

// Ed25519 public key, standard base64 of its 32 bytes.
inline constexpr std::string_view kReleaseSigningPublicKey = "hw01XDOjp20yCtT19+wI0iBQCvNl7lhMUKSqB4aqj9c=";

// The test override naming one more trusted key: standard base64 of its
// public half.
inline constexpr std::string_view kTestReleaseKeySetting = "testReleasePublicKey";

// The built-in key's 32 bytes, then the test key when one is honoured and
// decodes.
std::vector<std::string> trusted_release_keys();

}  // namespace lumora::cloud_client
