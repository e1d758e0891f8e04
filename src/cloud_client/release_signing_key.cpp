/*
 * Decodes the built-in key once per process, but looks up the test setting on each call and
 * returns a fresh list.
 */
#include "cloud_client/release_signing_key.h"

#include "common/base64.h"
#include "common/service_config.h"

namespace lumora::cloud_client {

std::vector<std::string> trusted_release_keys() {
  static const std::string built_in = base64_decode_strict(kReleaseSigningPublicKey).value_or("");
  std::vector<std::string> keys{built_in};
  const std::string test_key = service_config().test_text(kTestReleaseKeySetting, "");
  if (test_key.empty()) return keys;
  // A test key that fails strict decoding is dropped without an error.
  if (auto raw = base64_decode_strict(test_key); raw && !raw->empty()) keys.push_back(std::move(*raw));
  return keys;
}

}  // namespace lumora::cloud_client
