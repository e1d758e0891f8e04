// One reply plan from the rules source (no model) against a large seller
// setup: 1,000 enabled rules (every tenth a regex) and 5,000 knowledge
// entries held in memory, for a buyer message that no rule or entry answers,
// so every rule and every entry is looked at. Reports the median and 95th
// percentile of single plans (goal: P95 ≤ 1 ms on one core), scoring every
// entry (/0) and matching through the knowledge index the intake keeps with
// the store's knowledge (/1); the knowledge matching alone the same two ways
// (the index's is the floor under the plan's); and the cost of reading the
// same rules and entries from the database, compiling the rules and
// preparing the entries for matching.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/init_database.h"
#include "pipeline/denied_offers.h"
#include "pipeline/discount_rates.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/knowledge_index.h"
#include "pipeline/matching_text.h"
#include "pipeline/quoted_prices.h"
#include "pipeline/reply_context_views.h"
#include "pipeline/reply_planner.h"
#include "pipeline/reply_rule.h"
#include "pipeline/role_profile.h"
#include "pipeline/rule_matcher.h"
#include "pipeline/shipping_durations.h"
#include "pipeline/warranty_terms.h"
#include "temp_folder.h"

namespace {

using namespace lumora;
using namespace lumora::pipeline;

constexpr int kRules = 1000;
constexpr int kKnowledge = 5000;
// A question about the warranty that none of the generated rules or entries
// covers.
constexpr std::string_view kMessage = "请问这个保修期是多久，坏了能修吗？我想先了解一下";

ReplyRule generated_rule(int i) {
  ReplyRule rule;
  rule.id = "rule-" + std::to_string(i);
  rule.name = "规则" + std::to_string(i);
  if (i % 10 == 0) {
    rule.match_kind = MatchType::kRegex;
    rule.pattern = "^型号" + std::to_string(i) + "[A-Z]+\\d{3}$";
  } else {
    rule.match_kind = MatchType::kContains;
    rule.pattern = "关键词" + std::to_string(i) + "|别名" + std::to_string(i);
  }
  rule.response = "这是第" + std::to_string(i) + "条规则的回复。";
  rule.priority = kRules - i;
  rule.enabled = true;
  rule.applies_to_all_stores = true;
  return rule;
}

KnowledgeEntry generated_entry(int i) {
  KnowledgeEntry entry;
  entry.id = "knowledge-" + std::to_string(i);
  entry.knowledge_type = i % 5 == 0 ? "PRODUCT" : "FREEFORM";
  entry.product_title = i % 5 == 0 ? "商品" + std::to_string(i) : "";
  entry.title = "商品" + std::to_string(i) + "的规格说明";
  entry.category = "通用";
  entry.question = "商品" + std::to_string(i) + "有哪些规格";
  entry.answer = "商品" + std::to_string(i) + "有三种规格，以页面为准。";
  entry.keywords = "规格" + std::to_string(i) + ",型号" + std::to_string(i);
  entry.approved = true;
  entry.applies_to_all_stores = true;
  return entry;
}

ai_model_center::Settings rules_settings() {
  ai_model_center::Settings settings;
  settings.ai_provider = AiProvider::kRules;
  settings.system_prompt = "你是店铺客服。";
  settings.fallback_reply = "稍等，我帮您确认。";
  settings.max_context_items = 8;
  return settings;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  std::ranges::sort(micros);
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

void BM_RulesSourcePlan(benchmark::State& state) {
  std::vector<ReplyRule> rules;
  for (int i = 0; i < kRules; ++i) rules.push_back(generated_rule(i));
  const CompiledRules compiled(std::move(rules));
  std::vector<KnowledgeEntry> knowledge;
  for (int i = 0; i < kKnowledge; ++i) knowledge.push_back(generated_entry(i));
  // Held between messages, the list keeps what matching works out of each
  // entry, and with /1 the index built with it.
  prepare_knowledge_matching(knowledge);
  const KnowledgeIndex index(knowledge);
  const KnowledgeIndex* used = state.range(0) != 0 ? &index : nullptr;
  const ai_model_center::Settings settings = rules_settings();
  const StoreCustomerProfile profile = default_store_customer_profile("s1", "测试店");
  const std::vector<ConversationTurn> turns = {{"INBOUND", "你好"}, {"OUTBOUND", "您好，请问有什么可以帮您？"}};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ReplyPlan plan = plan_reply(kMessage, compiled, knowledge, {}, settings, std::nullopt,
                                ai_tasks::ReplyCallRoute::kDirect, turns, std::nullopt, profile, used);
    benchmark::DoNotOptimize(plan);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_RulesSourcePlan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(400);

// The knowledge matching of one plan alone: every entry scored (/0), or
// through the index (/1).
void BM_KnowledgeMatching(benchmark::State& state) {
  std::vector<KnowledgeEntry> knowledge;
  for (int i = 0; i < kKnowledge; ++i) knowledge.push_back(generated_entry(i));
  const KnowledgeIndex index(knowledge);
  const KnowledgeIndex* used = state.range(0) != 0 ? &index : nullptr;
  const std::string normalized = normalize_for_matching(kMessage);
  const std::set<std::string> terms = text_terms(normalized);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto matches = match_knowledge(knowledge, normalized, terms, used);
    benchmark::DoNotOptimize(matches);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_KnowledgeMatching)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(400);

// What a model's reply is held to before it may stand on the knowledge it
// was shown: a 300-character reply that states prices, a shipping time, a
// discount, a warranty, offers and facts (a courier, an origin, a volume),
// against eight shown entries (title, answer and guidance each). /0: the
// shipping, price and discount checks alone (the floor); /1: with the
// warranty, the denied-offer and the stated-fact checks.
void BM_ModelReplyGroundingChecks(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) {
    texts.push_back("商品" + std::to_string(i) + "的售后与价格");
    texts.push_back("每斤38元，两斤装70元，满200元打9折。付款后48小时内发货，全国包邮，偏远地区（新疆、西藏）不包邮。"
                    "本品保修一年，定制商品不支持七天无理由退货。白色有货，黑色已售罄。默认中通快递，产地福建，容量350毫升。");
    texts.push_back("先答价格，再说发货。");
  }
  std::vector<std::string_view> grounds(texts.begin(), texts.end());
  std::string reply;
  while (reply.size() < 900) {  // ≈ 300 Chinese characters
    reply += "亲，每斤38元，两斤装70元，满200元打9折，付款后48小时内发货，全国包邮，本品保修一年，白色有货哦。中通快递，产地福建，容量350ml。";
  }
  const bool all = state.range(0) != 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool grounded = shipping_durations_named_by(reply, grounds) && quoted_prices_named_by(reply, grounds) &&
                    discount_rates_named_by(reply, grounds);
    if (all) {
      grounded = grounded && warranty_terms_named_by(reply, grounds) && offers_not_denied_by(reply, grounds) &&
                 facts_named_by(reply, grounds);
    }
    benchmark::DoNotOptimize(grounded);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_ModelReplyGroundingChecks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(400);

// Reading the enabled rules and the usable knowledge from the database,
// compiling the rules and preparing the entries: what a caller pays when it
// does not keep them.
void BM_LoadRulesAndKnowledge(benchmark::State& state) {
  const std::filesystem::path folder = bench::make_temp_folder();
  const std::filesystem::path path = folder / "bench.sqlite3";
  if (auto status = db::init_database(path); !status) {
    state.SkipWithError(status.error().c_str());
    return;
  }
  auto connection = db::open_database(path);
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return;
  }
  (void)db::execute_sql_unbound(*connection, "BEGIN");
  for (int i = 0; i < kRules; ++i) {
    const ReplyRule rule = generated_rule(i);
    (void)db::execute_sql(*connection,
                          "INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, "
                          "applies_to_all_stores, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1, "
                          "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                          {db::SqlValue(rule.id), db::SqlValue(rule.name),
                           db::SqlValue(std::string(rule.match_kind == MatchType::kRegex ? "regex" : "contains")),
                           db::SqlValue(rule.pattern), db::SqlValue(rule.response), db::SqlValue(rule.priority)});
  }
  for (int i = 0; i < kKnowledge; ++i) {
    const KnowledgeEntry entry = generated_entry(i);
    (void)db::execute_sql(*connection,
                          "INSERT INTO knowledge (id, store_id, knowledge_type, product_title, title, question, "
                          "answer, keywords_json, applies_to_all_stores, store_ids_json, created_at, updated_at) "
                          "VALUES (?1, 's1', ?2, ?3, ?4, ?5, ?6, ?7, 1, '[\"s1\"]', "
                          "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                          {db::SqlValue(entry.id), db::SqlValue(entry.knowledge_type),
                           db::SqlValue(entry.product_title), db::SqlValue(entry.title),
                           db::SqlValue(entry.question), db::SqlValue(entry.answer),
                           db::SqlValue("[\"规格" + std::to_string(i) + "\",\"型号" + std::to_string(i) + "\"]")});
  }
  (void)db::execute_sql_unbound(*connection, "COMMIT");

  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rules = load_enabled_rules(*connection, "s1");
    auto knowledge = load_store_knowledge(*connection, "s1");
    if (!rules || !knowledge) {
      state.SkipWithError("load failed");
      break;
    }
    const CompiledRules compiled(std::move(*rules));
    prepare_knowledge_matching(*knowledge);
    benchmark::DoNotOptimize(compiled);
    benchmark::DoNotOptimize(knowledge);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["rules"] = kRules;
  state.counters["knowledge"] = kKnowledge;
  report_percentiles(state, micros);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadRulesAndKnowledge)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
