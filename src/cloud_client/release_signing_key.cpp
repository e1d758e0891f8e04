#include "cloud_client/release_signing_key.h"

#include <mutex>

#include "ai_gateway/base64.h"

namespace lumora::cloud_client {

namespace {

std::mutex test_key_mutex;
std::string test_key;  // guarded by test_key_mutex

}  // namespace

std::vector<std::string> trusted_release_keys() {
  static const std::string built_in = ai_gateway::base64_decode_strict(kReleaseSigningPublicKey).value_or("");
  std::vector<std::string> keys{built_in};
  std::lock_guard lock(test_key_mutex);
  if (!test_key.empty()) keys.push_back(test_key);
  return keys;
}

void trust_test_release_key(std::string public_key) {
  std::lock_guard lock(test_key_mutex);
  test_key = std::move(public_key);
}

}  // namespace lumora::cloud_client
