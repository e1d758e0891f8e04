// The message-sequence check of one conversation with 200 identities on the
// page and 200 in its baseline (the most a reading keeps). Goal: ≤ 1 ms.
//  - BM_SequenceOverlap200x200: the two overlap measures alone, on the
//    worst case for the contiguous overlap (every window compared to its
//    last identity, 20,100 identity comparisons).
//  - BM_SequenceCheck200x200: check_message_sequence on a real database as
//    a cycle meets it most often: the page moved on by one bubble (baseline
//    read, comparison, baseline written and committed).
//  - BM_SequenceCheck200x200Fallback: the heaviest path: every baseline
//    identity still on the page but reordered, every buyer bubble already
//    stored, so all the fallback rules run their lookups before the
//    conversation is re-baselined (status texts and event written).
// The baseline is put back between iterations, outside the measured time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/hashing.h"
#include "conversations/message_baseline.h"
#include "conversations/message_baseline_overlap.h"
#include "conversations/message_baseline_store.h"
#include "db/connection.h"
#include "setup_sql.h"

namespace {

using namespace lumora;
using conversations::DomMessage;

constexpr int kBubbles = 200;
constexpr std::string_view kAccount = "acc-bench";
constexpr std::string_view kConversation = "conv-bench";

using lumora::bench::check;
using lumora::bench::run;

// Bubble i: every fourth one the seller's.
DomMessage bubble(int i) {
  DomMessage made;
  made.direction = std::string(i % 4 == 3 ? lumora::kOutboundDirection : lumora::kInboundDirection);
  made.text = fmt::format("顾客的第 {} 条消息：这件商品什么时候发货？", i);
  made.identity = fnv1a64_fields_hex({made.direction, made.text, "1"});
  return made;
}

std::vector<std::string> identities(const std::vector<DomMessage>& messages) {
  std::vector<std::string> made;
  for (const DomMessage& message : messages) made.push_back(message.identity);
  return made;
}

struct BenchHome : bench::FreshDatabase {
  BenchHome() {
    run(connection,
        "INSERT INTO stores (id, platform, name, running, primary_account_id, created_at, updated_at) "
        "VALUES ('store-bench', 'meituan', 'shop', 1, 'acc-bench', 't', 't')");
    run(connection,
        "INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at) "
        "VALUES ('acc-bench', 'store-bench', 'meituan', 'main', 'p-bench', 't', 't')");
    run(connection,
        "INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) "
        "VALUES ('conv-row', 'store-bench', 'buyer', 't', 't')");
  }

  void put_baseline(const std::vector<std::string>& sequence) {
    check(conversations::save_sequence_baseline(connection, conversations::dom_sequence_key(kAccount, kConversation),
                                           kConversation, sequence, true)
              .has_value(),
          "baseline");
  }
  void store_message(const DomMessage& message) {
    run(connection,
        "INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, idempotency_key, "
        "created_at) VALUES (?1, 'conv-row', ?2, 'customer', ?3, 'RECEIVED', 'CUSTOMER', ?4, 't')",
        {"message-" + message.identity, message.direction, message.text,
         conversations::platform_message_key(kAccount, kConversation, message.identity)});
  }
};

conversations::PageReading reading_of(std::vector<DomMessage> messages) {
  conversations::PageReading reading;
  reading.realtime_ready = true;
  reading.conversation_id = std::string(kConversation);
  reading.messages = std::move(messages);
  return reading;
}

void BM_SequenceOverlap200x200(benchmark::State& state) {
  const std::string same(16, '0');
  std::vector<std::string> baseline(kBubbles, same);
  baseline.back() = std::string(15, '0') + "1";
  const std::vector<std::string> current(kBubbles, same);
  for (auto _ : state) {
    benchmark::DoNotOptimize(conversations::contiguous_overlap(baseline, current));
    benchmark::DoNotOptimize(conversations::baseline_prefix_overlap(baseline, current));
  }
}
BENCHMARK(BM_SequenceOverlap200x200)->Unit(benchmark::kMicrosecond);

// Times one check; the baseline is put back first, outside the measure.
void time_checks(benchmark::State& state, BenchHome& home, const std::vector<std::string>& baseline,
                 const conversations::PageReading& reading, bool expect_rebaselined) {
  for (auto _ : state) {
    home.put_baseline(baseline);
    const auto start = std::chrono::steady_clock::now();
    auto checked = conversations::check_message_sequence(home.connection, kAccount, "store-bench", reading);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    check(checked.has_value() && checked->rebaselined == expect_rebaselined, "check");
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}

void BM_SequenceCheck200x200(benchmark::State& state) {
  BenchHome home;
  std::vector<DomMessage> seen;
  for (int i = 0; i < kBubbles; ++i) seen.push_back(bubble(i));
  std::vector<DomMessage> page(seen.begin() + 1, seen.end());
  page.push_back(bubble(kBubbles));
  time_checks(state, home, identities(seen), reading_of(page), false);
}
BENCHMARK(BM_SequenceCheck200x200)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_SequenceCheck200x200Fallback(benchmark::State& state) {
  BenchHome home;
  std::vector<DomMessage> seen;
  for (int i = 0; i < kBubbles; ++i) seen.push_back(bubble(i));
  for (const DomMessage& message : seen) {
    if (message.direction == lumora::kInboundDirection) home.store_message(message);
  }
  // Odd bubbles, then even ones, the first bubble last: no contiguous
  // overlap either way, a baseline prefix of one.
  std::vector<DomMessage> page;
  for (int i = 1; i < kBubbles; i += 2) page.push_back(seen[i]);
  for (int i = 2; i < kBubbles; i += 2) page.push_back(seen[i]);
  page.push_back(seen[0]);
  time_checks(state, home, identities(seen), reading_of(page), true);
}
BENCHMARK(BM_SequenceCheck200x200Fallback)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
