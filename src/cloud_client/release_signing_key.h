// The release-signing public key built into the program, and the keys a
// release signature is checked against.
//
// Releases are signed with the matching private key, which is kept off the
// repository and off every build machine that does not publish releases;
// lumora-sign-release signs a manifest with it (see the README's "Software
// updates"). Only the public key is here: it is no secret.
//
// Test programs may trust one more key of their own making with
// trust_test_release_key: the test binaries, and lumora-e2e (the desktop
// program's test build) from LUMORA_TEST_RELEASE_PUBLIC_KEY. The shipped
// `lumora` and lumora-invoke never call it, and no file or setting can add
// a key.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora::cloud_client {

// Ed25519 public key, standard base64 of its 32 bytes.
inline constexpr std::string_view kReleaseSigningPublicKey = "hw01XDOjp20yCtT19+wI0iBQCvNl7lhMUKSqB4aqj9c=";

// The built-in key's 32 bytes, then the test key when one is trusted.
std::vector<std::string> trusted_release_keys();

// Test programs only: trusts `public_key` (32 raw bytes) besides the built-in
// key, replacing an earlier test key; an empty text trusts none again.
void trust_test_release_key(std::string public_key);

}  // namespace lumora::cloud_client
