// The reply settings as the seller saved them, at the intake, through the
// real command layer. The quiet hours: a conversation the seller put in a
// mode by hand keeps it through them and after them. The local
// clock of each lumora-invoke run is placed by its time zone, hours away from
// either end of the quiet hours. The risk keywords: a buyer writing one in
// traditional characters is handed to a person as one writing it in
// simplified ones, where an automatic rule would otherwise answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "conversations/fake_model_settings.h"
#include "conversations/running_store.h"
#include "stores/invoked_home.h"

namespace lumora::conversations {
namespace {

// A POSIX time zone whose local clock reads about `hour`:00 now.
std::string zone_reading(int hour) {
  using namespace std::chrono;
  const auto now = floor<minutes>(system_clock::now());
  const auto utc_minutes = (now - floor<days>(now)).count();
  long long offset = ((utc_minutes - hour * 60LL) % 1440 + 1440) % 1440;  // UTC minus local
  if (offset > 720) offset -= 1440;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return "TZ=QQQ" + std::string(1, sign) + std::to_string(offset / 60) + ":" +
         (offset % 60 < 10 ? "0" : "") + std::to_string(offset % 60);
}

class ReplySettingsInvoke : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec(kRunningStore);
    for (const auto& [pattern, response] : {std::pair{"发货", "您好，付款后48小时内发货。"},
                                            std::pair{"包邮", "全国包邮，偏远地区除外。"},
                                            std::pair{"尺码", "尺码按平时穿的选就好。"}}) {
      invoke("upsert_rule", R"({"input":{"name":")" + std::string(pattern) + R"(","match_kind":"contains","pattern":")" +
                                std::string(pattern) + R"(","response":")" + response +
                                R"(","priority":10,"enabled":true,"auto_send":true}})");
    }
    ai_model_center::SaveSettingsInput settings = fake_model_settings("http://127.0.0.1:9/v1", "");
    settings.ai_provider = AiProvider::kRules;
    settings.gateway_enabled = false;
    settings.api_key.reset();
    settings.quiet_hours_enabled = true;
    settings.quiet_hours_start = "00:00";
    settings.quiet_hours_end = "12:00";
    settings.risk_keywords = "退款，發票|赔偿";
    invoke("save_settings", save_settings_arguments(settings));
  }

  // A test message at local `hour`:00; the snapshot's mode of the conversation.
  std::string send_at(int hour, std::string_view conversation, std::string_view text) {
    invoke_environment_ = {zone_reading(hour)};
    const json::Value snapshot =
        invoke("simulate_incoming", R"({"input":{"store_id":"s1","conversation_id":")" + std::string(conversation) +
                                        R"(","customer_name":"小王","text":")" + std::string(text) + R"("}})");
    const json::Value* shown = item_with_id(*snapshot.find("conversations"), conversation);
    return shown == nullptr ? "?" : std::string(shown->find("mode")->string_if().value_or("?"));
  }

  std::string last_outcome(std::string_view conversation) {
    return rows("SELECT c.mode || ' ' || c.status || ' ' || m.status FROM conversations c JOIN messages m "
                "ON m.conversation_id = c.id AND m.direction = 'OUTBOUND' WHERE c.id = ?1 ORDER BY m.rowid DESC LIMIT 1",
                {db::SqlValue(conversation)});
  }
};

TEST_F(ReplySettingsInvoke, AModeTheSellerChoseByHandOutlastsTheQuietHours) {
  struct Case {
    std::string_view conversation;
    std::string_view chosen;
    std::string_view after;  // conversation mode, status, reply status after the quiet hours
  };
  const Case cases[] = {
      {"c-draft", "DRAFT_WAIT", "DRAFT_WAIT WAITING_REVIEW DRAFT\n"},
      {"c-human", "HUMAN", "HUMAN HUMAN_HANDLING DRAFT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conversation);
    send_at(18, c.conversation, "什么时候发货");
    invoke("set_conversation_mode",
           R"({"conversationId":")" + std::string(c.conversation) + R"(","mode":")" + std::string(c.chosen) + R"("})");
    send_at(6, c.conversation, "包邮吗");
    send_at(18, c.conversation, "尺码怎么选");
    EXPECT_EQ(last_outcome(c.conversation), c.after);
  }
}

TEST_F(ReplySettingsInvoke, ARiskKeywordInEitherScriptHandsTheMessageToAPerson) {
  struct Case {
    std::string_view conversation;
    std::string_view text;
    std::string_view source;  // the conversation's decision source
  };
  const Case cases[] = {
      {"r-simplified", "发货慢了要赔偿", "风险词：赔偿"},
      {"r-traditional", "发货慢了要賠償", "风险词：赔偿"},
      {"r-keyword-traditional", "发货能开发票吗", "风险词：發票"},
      {"r-both-traditional", "發貨能開發票嗎", "风险词：發票"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(send_at(18, c.conversation, c.text), "HUMAN");
    EXPECT_EQ(rows("SELECT status || ' ' || decision_source FROM conversations WHERE id = ?1",
                   {db::SqlValue(c.conversation)}),
              "HUMAN_HANDLING " + std::string(c.source) + "\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE conversation_id = ?1 AND status = 'SENT'",
                   {db::SqlValue(c.conversation)}),
              "0\n");
  }
  // Without a keyword the same rule answers on its own.
  EXPECT_EQ(send_at(18, "r-none", "發貨快嗎"), "AUTO");
  EXPECT_EQ(last_outcome("r-none"), "AUTO AI_REPLIED SENT\n");
}

}  // namespace
}  // namespace lumora::conversations
