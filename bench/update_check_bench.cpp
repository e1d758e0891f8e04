// One update check against the fake update service on loopback answering a
// signed manifest at once: the address rule, a fresh HTTP client, the GET,
// reading and checking the manifest, the Ed25519 verification and the
// version comparison. Reported as the median per check (`median_ms`, goal
// ≤ 20 ms). The manifest's own reading and verification, without the
// request, is shown beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cloud_client/update_check.h"
#include "common/json/json.h"
#include "fakes/fake_update_server.h"

namespace {

using lumora::cloud_client::UpdateManifest;
using lumora::testing::FakeUpdateServer;

struct Service {
  FakeUpdateServer updates;
  UpdateManifest manifest;
  std::vector<std::string> keys;
};

Service& service() {
  static const std::unique_ptr<Service> held = [] {
    auto created = std::make_unique<Service>();
    created->manifest = created->updates.release("0.4.0", std::string(4096, 'p'),
                                                 "https://downloads.example.com/lumora-0.4.0.deb");
    created->manifest.notes = std::string(3000, 'n');
    created->updates.sign(created->manifest);
    created->updates.serve(created->manifest, true);
    created->keys = created->updates.trusted_keys();
    return created;
  }();
  return *held;
}

void BM_UpdateCheck(benchmark::State& state) {
  Service& held = service();
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = lumora::cloud_client::check_for_update(held.updates.address(), held.keys);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (result.state != "UPDATE_AVAILABLE") {
      state.SkipWithError(result.error.value_or(result.state).c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  if (!millis.empty()) {
    std::nth_element(millis.begin(), millis.begin() + millis.size() / 2, millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
  }
}
BENCHMARK(BM_UpdateCheck)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ManifestCheckAndSignature(benchmark::State& state) {
  Service& held = service();
  const std::string body = lumora::json::to_text(held.manifest);
  for (auto _ : state) {
    auto manifest = lumora::cloud_client::validate_update_manifest(body);
    if (!manifest || !lumora::cloud_client::verify_release_signature(*manifest, held.keys)) {
      state.SkipWithError("the manifest did not pass");
      break;
    }
    benchmark::DoNotOptimize(manifest);
  }
}
BENCHMARK(BM_ManifestCheckAndSignature)->Unit(benchmark::kMicrosecond);

}  // namespace
