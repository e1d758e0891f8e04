// Overhead of one AI gateway call: the checks, a fresh text-model client,
// one loopback POST to a fake OpenAI-compatible service that answers at
// once, and the reading of its answer. Reported per call (the single
// caller's median as "median_us") and as calls per second with 8 callers at
// once, the shape of message intake under load. The plain HTTP client on
// the same route is the baseline, so the gateway's own share shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "ai_gateway/gateway.h"
#include "fakes/fake_openai_server.h"

namespace {

using lumora::ai_gateway::GatewayChatRequest;
using lumora::ai_gateway::GatewayProviderKind;
using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;

// One fake service for the whole program, shared by every benchmark thread.
FakeOpenAiServer& fake_service() {
  static const std::unique_ptr<FakeOpenAiServer> server = [] {
    auto created = std::make_unique<FakeOpenAiServer>();
    created->on("POST", "/chat/completions", FakeAnswer::chat("您好，这款商品今天下单明天发货。", 420, 18));
    return created;
  }();
  return *server;
}

GatewayChatRequest customer_reply_request() {
  GatewayChatRequest request;
  request.base_url = fake_service().base_url();
  request.model = "deepseek-chat";
  request.api_key = "sk-bench";
  request.kind = GatewayProviderKind::kDeepSeek;
  request.messages = {{"system", std::string(600, 'x')},
                      {"system", "店铺知识：发货时间为下单后 24 小时内。"},
                      {"user", "请问什么时候发货？"}};
  request.temperature = 0.2;
  request.max_tokens = 160;
  return request;
}

// One thread gives the single-call latency (median_us); eight show the
// gateway under concurrent calls.
void BM_GatewayCall(benchmark::State& state) {
  const GatewayChatRequest request = customer_reply_request();
  const bool timed = state.threads() == 1;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = lumora::ai_gateway::generate_text_via_gateway(request);
    if (timed) {
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (!result.outcome) {
      state.SkipWithError(result.outcome.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  if (!micros.empty()) {
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GatewayCall)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainHttpPost(benchmark::State& state) {
  const std::string url = fake_service().base_url() + "/chat/completions";
  const std::string body = lumora::ai_gateway::chat_request_body_text(customer_reply_request());
  for (auto _ : state) {
    auto client = lumora::net::build_text_model_client();
    auto response = lumora::net::with_address(url, [&](const lumora::net::WebAddress& address) {
      return client->post_json(address, body, {lumora::net::bearer_header("sk-bench")});
    });
    if (!response) {
      state.SkipWithError(response.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainHttpPost)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
