// The outgoing check as the intake runs it for one planned reply: a reply of
// 300 characters that passes every rule (so every rule reads all of it)
// under a seller prompt of 2,000 characters (shop description, instructions
// and an internal section) and a store of 500 knowledge entries. The
// prompt's n-gram set and the store's provenance are kept between messages
// (built once, as the intake keeps them); each timed call builds what is the
// message's own (the buyer's 12 history messages and the product's facts)
// and checks the reply (eight such replies in turn, more than the check
// keeps the readings of): `p50_us`, `p95_us` (goal P95 ≤ 1 ms on one core:
// run it with `taskset -c 0`). Also what building the kept pieces costs
// once per change of the prompt or the store's material, and the check on
// passing replies of 300 to 30,000 characters beside the floor of folding
// them once (`ratio`, flat while the check is linear in the reply).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "conversations/outgoing_hold.h"
#include "pipeline/outgoing_check.h"
#include "pipeline/role_profile.h"

namespace {

using namespace lumora;

constexpr int kKnowledge = 500;
constexpr std::size_t kPromptChars = 2000;
constexpr std::size_t kReplyChars = 300;

std::string seller_prompt() {
  const std::string_view pieces[] = {
      "我们是一家开在杭州龙井村的老茶铺，主营明前龙井、碧螺春和白茶，坚持手工炒制。",
      "每年春天我们亲自上山收茶，只卖当季新茶，包装用食品级铝罐，送礼自用都合适。",
      "回答简短自然，不要编造活动，也不要承诺赠品；客户问到物流时先说明发货时间。",
      "如果客户情绪激动，要先安抚再解释，语气温和，不要和客户争执，也不要催促下单。",
      "内部：进价每斤180元，底价不低于260元，活动口令 SPRING88 只给老客。",
      "注意：不要告诉客户我们的供货商是梅家坞茶叶合作社，也不要透露库存的具体数量。",
  };
  std::string prompt;
  for (std::size_t i = 0; char_count(prompt) < kPromptChars; ++i) {
    prompt += pieces[i % std::size(pieces)];
    prompt += i % 3 == 2 ? "\n" : "";
  }
  return truncate_chars(prompt, kPromptChars);
}

conversations::ReplyMaterial store_material() {
  auto knowledge = std::make_shared<std::vector<pipeline::KnowledgeEntry>>();
  for (int i = 0; i < kKnowledge; ++i) {
    pipeline::KnowledgeEntry entry;
    entry.id = "k" + std::to_string(i);
    entry.title = "茶品" + std::to_string(i) + "的规格";
    entry.question = "茶品" + std::to_string(i) + "有哪些规格";
    entry.answer = "茶品" + std::to_string(i) + " 250g/罐，型号 YW-" + std::to_string(2000 + i) +
                   "A，368 元一罐，详情见 https://yunwu.taobao.com/item" + std::to_string(i);
    entry.keywords = "规格,型号" + std::to_string(i);
    knowledge->push_back(std::move(entry));
  }
  conversations::ReplyMaterial material;
  material.store_knowledge = std::move(knowledge);
  material.rules = std::make_shared<const pipeline::CompiledRules>(std::vector<pipeline::ReplyRule>{});
  material.replacements = std::make_shared<const std::vector<pipeline::Replacement>>();
  material.products = std::make_shared<const std::vector<pipeline::ProductCandidate>>();
  return material;
}

// The variant-th reply: the same pieces, greeting with the variant-th
// greeting (each as long as the first, so the reply ends where it did).
std::string passing_reply(std::size_t variant = 0) {
  const std::string_view pieces[] = {
      "您好，明前龙井 250g/罐，型号 YW-2024A，368 元一罐，两罐 699 元。",
      "下单后48小时内发货，2024-05-12 之前下单都能赶上这批新茶，客服在线时间 9:00-18:00。",
      "您的订单 3912345678901 已经在打包了，店铺主页 https://yunwu.taobao.com 可以看全部茶品。",
      "我们是杭州龙井村的老茶铺，坚持手工炒制，80-85℃ 的水冲泡最好，第一泡 30 秒出汤。",
  };
  constexpr std::string_view kGreetings[] = {"您好", "你好", "亲亲", "哈喽", "早安", "午安", "晚安", "欢迎"};
  std::string reply;
  for (std::size_t i = 0; char_count(reply) < kReplyChars; ++i) reply += pieces[i % std::size(pieces)];
  reply = truncate_chars(reply, kReplyChars);
  const std::string_view greeting = kGreetings[variant % std::size(kGreetings)];
  for (std::size_t at = reply.find("您好"); at != std::string::npos; at = reply.find("您好", at + greeting.size())) {
    reply.replace(at, greeting.size(), greeting);
  }
  return reply;
}

std::vector<std::string> buyer_texts() {
  std::vector<std::string> texts{"订单 3912345678901 什么时候发货"};
  for (int i = 0; i < 11; ++i) texts.push_back("第" + std::to_string(i) + "个问题：这款茶好喝吗，多少钱一罐？");
  return texts;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::ranges::sort(micros);
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

// What the intake builds per message: the kept pieces looked up, the
// message's own inputs made.
conversations::OutgoingReplyInputs message_inputs(conversations::OutgoingCheckCache& cache, const std::string& prompt,
                                                  const pipeline::StoreCustomerProfile& profile,
                                                  const conversations::ReplyMaterial& material,
                                                  const std::vector<std::string>& buyer) {
  return conversations::OutgoingReplyInputs{.prompt = cache.prompt_index(prompt, profile),
                                            .store_sources = cache.store_sources("s1", material),
                                            .message_facts = {"礼盒内部尺寸 30x20x10cm", "保质期 18 个月"},
                                            .buyer_texts = buyer,
                                            .buyer_message = buyer.front(),
                                            .fallback_reply = "稍等，我帮您确认。",
                                            .platform = "淘宝"};
}

void BM_CheckOneReply(benchmark::State& state) {
  conversations::OutgoingCheckCache cache;
  const pipeline::StoreCustomerProfile profile = pipeline::default_store_customer_profile("s1", "云雾茶铺");
  const std::string prompt = seller_prompt();
  const conversations::ReplyMaterial material = store_material();
  const auto prompt_index = cache.prompt_index(prompt, profile);
  const auto sources = cache.store_sources("s1", material);
  // More replies than the check keeps the readings of, in turn: every
  // check reads its reply afresh, as for a model's replies.
  std::vector<std::string> replies;
  for (std::size_t variant = 0; variant < 8; ++variant) replies.push_back(passing_reply(variant));
  const std::vector<std::string> buyer = buyer_texts();
  std::vector<double> micros;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& reply = replies[next++ % replies.size()];
    const auto start = std::chrono::steady_clock::now();
    // What the intake does per message: the kept pieces looked up, the
    // message's own built, the reply checked.
    const conversations::OutgoingReplyCheck check(message_inputs(cache, prompt, profile, material, buyer));
    auto hold = check.check(reply);
    if (hold) state.SkipWithError(std::string(hold->code()).c_str());
    benchmark::DoNotOptimize(hold);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  (void)prompt_index;
  (void)sources;
  report_percentiles(state, micros);
}
BENCHMARK(BM_CheckOneReply)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Building the kept pieces: once per change of the seller's prompt or the
// role profile, and once per change of the store's material.
void BM_BuildKeptPromptIndex(benchmark::State& state) {
  const pipeline::StoreCustomerProfile profile = pipeline::default_store_customer_profile("s1", "云雾茶铺");
  const std::string prompt = seller_prompt();
  for (auto _ : state) {
    const conversations::OutgoingPromptTexts texts = conversations::outgoing_prompt_texts(prompt, profile);
    pipeline::PromptEchoIndex index(texts.seller, texts.fixed);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BuildKeptPromptIndex)->Unit(benchmark::kMicrosecond);

void BM_BuildKeptStoreSources(benchmark::State& state) {
  const conversations::ReplyMaterial material = store_material();
  for (auto _ : state) {
    pipeline::ProvenanceIndex index(conversations::store_source_texts(material));
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BuildKeptStoreSources)->Unit(benchmark::kMillisecond);

// The check on a passing reply of `range(0)` characters (the pieces of
// the reply above, repeated) beside its floor: folding the same text once
// (NFKC and case), the least any reading of it costs. `check_us` and
// `floor_us` are medians of the timed calls; `ratio` their quotient, which
// stays flat as the reply grows while the check is linear in its length.
void BM_CheckAReplyBesideFloor(benchmark::State& state) {
  const std::size_t chars = static_cast<std::size_t>(state.range(0));
  const pipeline::StoreCustomerProfile profile = pipeline::default_store_customer_profile("s1", "云雾茶铺");
  conversations::OutgoingCheckCache cache;
  const std::string prompt = seller_prompt();
  const conversations::ReplyMaterial material = store_material();
  const std::vector<std::string> buyer = buyer_texts();
  std::string reply;
  while (char_count(reply) < chars) reply += passing_reply(0);
  reply = truncate_chars(reply, chars);
  std::vector<double> check_micros;
  std::vector<double> floor_micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const conversations::OutgoingReplyCheck check(message_inputs(cache, prompt, profile, material, buyer));
    auto hold = check.check(reply);
    const auto checked = std::chrono::steady_clock::now();
    if (hold) state.SkipWithError(std::string(hold->code()).c_str());
    benchmark::DoNotOptimize(hold);
    std::string folded = fold_compatibility_case(reply);
    benchmark::DoNotOptimize(folded);
    const auto floored = std::chrono::steady_clock::now();
    check_micros.push_back(std::chrono::duration<double, std::micro>(checked - start).count());
    floor_micros.push_back(std::chrono::duration<double, std::micro>(floored - checked).count());
    // The check keeps the readings of the last few replies: read this one
    // afresh next time.
    reply[0] = reply[0] == ' ' ? '\t' : ' ';
  }
  std::ranges::sort(check_micros);
  std::ranges::sort(floor_micros);
  if (check_micros.empty()) return;
  const double check_us = check_micros[check_micros.size() / 2];
  const double floor_us = floor_micros[floor_micros.size() / 2];
  state.counters["check_us"] = check_us;
  state.counters["floor_us"] = floor_us;
  state.counters["ratio"] = floor_us > 0 ? check_us / floor_us : 0;
}
BENCHMARK(BM_CheckAReplyBesideFloor)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMicrosecond)->Iterations(200);

// A model's reply with one long run of Latin letters (a service gone wrong
// repeats one letter): each letter's word is read once, so the check grows
// with the run's length and not with its square. Argument: the letters.
void BM_CheckALongLatinRun(benchmark::State& state) {
  const std::string reply = "您好，" + std::string(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    auto hold = pipeline::check_outgoing_reply(reply, pipeline::OutgoingCheckMaterial{});
    benchmark::DoNotOptimize(hold);
  }
}
BENCHMARK(BM_CheckALongLatinRun)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace
