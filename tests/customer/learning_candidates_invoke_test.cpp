// The training page's questions the AI was unsure about, through the real
// command layer: buyers ask, the fake AI service answers, and the seller
// teaches the AI from a candidate the way the training page saves it (the
// seller's instruction as the entry's question, the candidate's message as
// its source). The question leaves the list, also when it was asked more
// than once and when it is asked again afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversations/fake_model_settings.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "stores/invoked_home.h"

namespace lumora::customer {
namespace {

using testing::FakeAnswer;

class LearningCandidatesInvoke : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec(conversations::kRunningStore);
    server_.on("POST", "/chat/completions", FakeAnswer::chat("亲，这边帮您确认一下哦。", 40, 12));
    ai_model_center::SaveSettingsInput settings = conversations::fake_model_settings(server_.base_url("/v1"), "sk-t");
    settings.max_auto_replies = 10;
    auto saved = run("save_settings", conversations::save_settings_arguments(settings));
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  json::Value ask(std::string_view customer, std::string_view text) {
    return invoke("simulate_incoming",
                  json::to_text(json::Value::object({{"input", json::Value::object({
                                                                   {"store_id", json::Value("s1")},
                                                                   {"customer_name", json::Value(customer)},
                                                                   {"text", json::Value(text)},
                                                               })}})));
  }

  // "question ×count" of each candidate of the snapshot, in its order.
  static std::vector<std::string> listed(const json::Value& snapshot) {
    std::vector<std::string> out;
    for (const json::Value& candidate : snapshot.find("learning_candidates")->as_array()) {
      out.push_back(candidate.find("question")->as_string() + " ×" +
                    json::to_text(*candidate.find("occurrence_count")));
    }
    return out;
  }

  static const json::Value* candidate_for(const json::Value& snapshot, std::string_view question) {
    for (const json::Value& candidate : snapshot.find("learning_candidates")->as_array()) {
      if (candidate.find("question")->as_string() == question) return &candidate;
    }
    return nullptr;
  }

  // The entry the training page saves for a candidate ("确认并记住").
  json::Value teach(const json::Value& candidate, std::string_view instruction) {
    const std::string question = candidate.find("question")->as_string();
    json::Object input{
        {"store_id", json::Value(candidate.find("store_id")->as_string())},
        {"knowledge_type", json::Value("COACHING")},
        {"product_id", json::Value("")},
        {"product_title", json::Value("")},
        {"title", json::Value(question)},
        {"category", json::Value("AI 培训")},
        {"question", json::Value(instruction)},
        {"answer", json::Value(instruction)},
        {"guidance", json::Value(instruction)},
        {"source_message_id", json::Value(candidate.find("id")->as_string())},
        {"incorrect_reply", json::Value(candidate.find("ai_reply")->as_string())},
        {"keywords", json::Value("")},
        {"approved", json::Value(true)},
        {"applies_to_all_stores", json::Value(false)},
        {"store_ids", json::Value::array({json::Value(candidate.find("store_id")->as_string())})},
    };
    return invoke("upsert_knowledge", json::to_text(json::Value::object({{"input", json::Value(std::move(input))}})));
  }

  testing::FakeOpenAiServer server_;
};

TEST_F(LearningCandidatesInvoke, AQuestionTaughtFromLeavesTheListHoweverOftenItWasAsked) {
  ask("小李", "杯子重不重");
  ask("小赵", "杯子重不重？");
  const json::Value before = ask("小钱", "有粉色的吗");
  ASSERT_EQ(listed(before), (std::vector<std::string>{"杯子重不重？ ×2", "有粉色的吗 ×1"}));

  const json::Value taught = teach(*candidate_for(before, "杯子重不重？"), "客户问重量，就说杯子净重约300克");
  EXPECT_EQ(listed(taught), std::vector<std::string>{"有粉色的吗 ×1"});

  // Asked again after the seller answered it, it stays off the list.
  EXPECT_EQ(listed(ask("小孙", "杯子重不重")), std::vector<std::string>{"有粉色的吗 ×1"});

  // Withdrawn (saved unapproved), the entry teaches nothing: the question is back.
  const std::string id = rows("SELECT id FROM knowledge WHERE knowledge_type = 'COACHING'");
  exec("UPDATE knowledge SET approved = 0, enabled = 0 WHERE knowledge_type = 'COACHING'");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(listed(invoke("bootstrap", "{}")),
            (std::vector<std::string>{"杯子重不重 ×3", "有粉色的吗 ×1"}));
}

}  // namespace
}  // namespace lumora::customer
