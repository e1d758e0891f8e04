// What a buyer's message becomes through the real command layer, the fake AI
// service writing the reply: the reply row a seller reads (its status,
// source and text), the conversation's state, and the knowledge the reply
// is recorded to rest on. One store sells 云雾绿茶 with confirmed facts and
// keeps one knowledge entry of its own about shipping.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "conversations/fake_model_settings.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "stores/invoked_home.h"

namespace lumora::conversations {
namespace {

using testing::FakeAnswer;

// What store s1 sells and knows (the store itself: running_store.h).
constexpr std::string_view kFixture = R"sql(
  INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at)
    VALUES ('p-tea', 's1', 'a', '云雾绿茶', 1, 't', 't');
  INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at)
    VALUES ('k-tea', 'p-tea', '云雾绿茶', 'confirmed', 1, 't', 't');
  INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source)
    VALUES ('k-tea-item-1', 'k-tea', 'specification', '【规格】每盒二百五十克，独立小袋包装。', 1.0, 'human_confirmed');
  INSERT INTO knowledge (id, store_id, knowledge_type, title, category, question, answer, keywords_json, approved,
                         enabled, applies_to_all_stores, store_ids_json, created_at, updated_at)
    VALUES ('kn-ship', 's1', 'FAQ', '发货时间', '常见问题', '这款多久发货', '付款后48小时内发货，顺丰包邮。',
            '["发货","多久发"]', 1, 1, 0, '["s1"]', 't', 't');
)sql";

class BuyerRepliesInvoke : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec(running_store_sql("淘宝"));
    exec(kFixture);
    ai_model_center::SaveSettingsInput settings = fake_model_settings(server_.base_url("/v1"), "sk-buyer");
    settings.confidence_threshold = 0.5;
    settings.max_auto_replies = 10;
    settings.system_prompt = "你是茶铺的客服。";
    auto saved = run("save_settings", save_settings_arguments(settings));
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }

  // One test message of 小王 in the conversation, the model answering
  // `reply`; `title` is the product title the message comes with.
  void send(std::string_view conversation_id, std::string_view text, std::string_view reply,
            std::string_view title = {}) {
    server_.on("POST", "/chat/completions", FakeAnswer::chat(reply, 40, 12));
    json::Object input{{"store_id", json::Value("s1")},
                       {"customer_name", json::Value("小王")},
                       {"text", json::Value(text)},
                       {"conversation_id", json::Value(conversation_id)}};
    if (!title.empty()) input.emplace("product_title", json::Value(title));
    invoke("simulate_incoming", json::to_text(json::Value::object({{"input", json::Value(std::move(input))}})));
  }

  // "status|source|text" of the conversation's newest reply, "" without one.
  std::string reply_row(std::string_view conversation_id) {
    return rows("SELECT status, source, text FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' "
                "ORDER BY rowid DESC LIMIT 1",
                {db::SqlValue(conversation_id)});
  }

  // "status|decision_source|draft|product_title|unread_count" of the conversation.
  std::string conversation_row(std::string_view conversation_id) {
    return rows("SELECT status, decision_source, draft, product_title, unread_count FROM conversations WHERE id = ?1",
                {db::SqlValue(conversation_id)});
  }

  // The knowledge ids the newest processed message of the conversation was recorded to rest on.
  std::string cited_knowledge(std::string_view conversation_id) {
    return rows("SELECT json_extract(detail_json, '$.knowledgeIds') FROM audit_events "
                "WHERE action = 'message.incoming_processed' AND entity_id = ?1 ORDER BY rowid DESC LIMIT 1",
                {db::SqlValue(conversation_id)});
  }

  // A reply the model writes and whether it goes out ("SENT") or waits for
  // the seller ("DRAFT").
  struct HeldReply {
    std::string reply;
    bool sent;
  };

  // Sends `question` once per case, each in a conversation of its own
  // named `prefix` and a number, and expects the reply's outcome.
  void expect_replies(std::string_view prefix, std::string_view question, std::span<const HeldReply> cases,
                      std::string_view title = {}) {
    int n = 0;
    for (const HeldReply& c : cases) {
      SCOPED_TRACE(c.reply);
      const std::string conversation = std::string(prefix) + std::to_string(++n);
      send(conversation, question, c.reply, title);
      EXPECT_EQ(reply_row(conversation), (c.sent ? "SENT" : "DRAFT") + std::string("|AI:openai_compatible|") +
                                             c.reply + "\n");
    }
  }

  // A buyer's question, the model's answer and whether it goes out.
  struct AskedReply {
    std::string question;
    std::string reply;
    bool sent;
  };

  // Each case in a conversation of its own (`prefix` and a number): the
  // answer goes out as it is, or is held (it waits as a draft, or is
  // blocked before one is written).
  void expect_sent_or_held(std::string_view prefix, std::span<const AskedReply> cases) {
    int n = 0;
    for (const AskedReply& c : cases) {
      SCOPED_TRACE(c.question + " " + c.reply);
      const std::string conversation = std::string(prefix) + std::to_string(++n);
      send(conversation, c.question, c.reply, "云雾绿茶");
      const std::string row = reply_row(conversation);
      if (c.sent) {
        EXPECT_EQ(row, "SENT|AI:openai_compatible|" + c.reply + "\n") << cited_knowledge(conversation);
      } else {
        EXPECT_FALSE(row.starts_with("SENT")) << row;
      }
    }
  }

  testing::FakeOpenAiServer server_;
};

// A test reply stored "SENT" reads as the answer the buyer got; one the
// quality check blocked waits for a person instead, also when the rule it
// came from may send by itself.
TEST_F(BuyerRepliesInvoke, AReplyTheQualityCheckBlockedIsNeverStoredAsSent) {
  // A refund needs a person; "好的" answers nothing of it, and its rewrite neither.
  send("c-refund", "我要退款，质量太差了", "好的");
  EXPECT_EQ(reply_row("c-refund"), "DRAFT|QUALITY_BLOCKED:AI:openai_compatible|好的\n");
  EXPECT_EQ(conversation_row("c-refund"), "HUMAN_HANDLING|QUALITY_BLOCKED:AI:openai_compatible|好的|未关联商品|1\n");

  // The same buyer's answer that passes still goes out while the conversation is handed over.
  send("c-refund-ok", "我要退款，质量太差了", "非常抱歉，我马上为您转人工核对订单处理。");
  EXPECT_EQ(reply_row("c-refund-ok"), "SENT|AI:openai_compatible|非常抱歉，我马上为您转人工核对订单处理。\n");

  exec("UPDATE settings SET ai_provider = 'rules'");
  std::string too_long = "这款茶叶是本店的招牌";
  for (int i = 0; i < 14; ++i) too_long += "，口感醇厚回甘持久";
  invoke("upsert_rule", R"({"input":{"name":"口感","match_kind":"contains","pattern":"口感","response":")" + too_long +
                            R"(。","priority":1,"enabled":true,"auto_send":true}})");
  send("c-rule", "这款口感怎么样", "");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE conversation_id = 'c-rule' AND status = 'SENT'"), "0\n");
  EXPECT_NE(conversation_row("c-rule").substr(0, 10), "AI_REPLIED");
}

// A refund asked for in characters the seller's screen shows as "我要退款"
// (a right-to-left override showing its run turned round, a zero-width
// space or joiner inside the word) is the refund it reads as, and so is the
// word as stored that the screen turns round: the reply that answers
// nothing of it waits for a person as the plain one does.
TEST_F(BuyerRepliesInvoke, ARefundTheScreenShowsIsReadAsOneWhateverMarksHideIt) {
  const std::string_view shown_as_refunds[] = {
      "\u202e款退要我",               // shows "我要退款"
      "你好，\u202e款退要我\u202c。",  // the override ended before the full stop
      "我要退\u200b款",
      "我要退\u2060款，\u200d尽快",
      "\u202e退款",  // the word as stored, which the screen turns round
  };
  int n = 0;
  for (std::string_view text : shown_as_refunds) {
    const std::string id = "c-hidden-" + std::to_string(++n);
    SCOPED_TRACE(id);
    send(id, text, "好的");
    EXPECT_EQ(reply_row(id), "DRAFT|QUALITY_BLOCKED:AI:openai_compatible|好的\n");
  }
}

// Questions asked in words of no topic's keyword list still ask about their
// topic: the answer keeps its sentence, and a stock answer in its usual words
// is an answer.
TEST_F(BuyerRepliesInvoke, AnAnswerToAQuestionInOtherWordsKeepsItsSentence) {
  struct Case {
    std::string conversation;
    std::string text;
    std::string reply;
  };
  const Case cases[] = {
      {"c-stock", "这款还能买吗", "现货充足，您直接拍下就可以。"},
      {"c-black", "有没有黑色的", "暂时缺货，下周补货后就能拍。"},
      {"c-price", "这款怎么卖", "价格是59元一盒，很划算的。"},
      {"c-days", "几天到", "快递一般三天左右就能送到您手上。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    send(c.conversation, c.text, c.reply);
    const std::string row = reply_row(c.conversation);
    EXPECT_NE(row.find("|AI:openai_compatible|" + c.reply + "\n"), std::string::npos) << row;
  }
}

// The seller's knowledge and the system's word lists are written in
// simplified characters; a buyer writing traditional ones asks the same and
// gets the same grounded answer, and a reply written back in them promises
// what it would promise in simplified ones.
TEST_F(BuyerRepliesInvoke, TraditionalCharactersReadAsTheSimplifiedOnes) {
  send("c-simplified", "这款多久发货？", "付款后48小时内发货，顺丰包邮。");
  send("c-traditional", "這款多久發貨？", "付款后48小时内发货，顺丰包邮。");
  for (std::string_view conversation : {"c-simplified", "c-traditional"}) {
    SCOPED_TRACE(conversation);
    EXPECT_EQ(cited_knowledge(conversation), "[\"kn-ship\"]\n");
    EXPECT_EQ(reply_row(conversation), "SENT|AI:openai_compatible|付款后48小时内发货，顺丰包邮。\n");
  }
  // "已經退款" is the refund nobody made; "已經發貨" the shipment nobody checked.
  send("c-refunded", "我要退貨，東西壞了", "好的，已經退款給您了。");
  EXPECT_EQ(reply_row("c-refunded"), "DRAFT|QUALITY_BLOCKED:AI:openai_compatible|好的，已經退款給您了。\n");
  send("c-shipped", "我昨天拍的那個呢", "已經發貨了，您放心。");
  EXPECT_EQ(reply_row("c-shipped"), "DRAFT|AI:openai_compatible|已經發貨了，您放心。\n");
}

// The platform titles a conversation after the goods with words of its own:
// the conversation is still the product's, and its confirmed facts reach
// the reply.
TEST_F(BuyerRepliesInvoke, AConversationTitledLongerThanItsProductGetsTheProductsFacts) {
  for (std::string_view title : {"云雾绿茶", "云雾绿茶 2024新茶 明前特级 送礼盒装"}) {
    SCOPED_TRACE(title);
    const std::string conversation = "c-" + std::to_string(title.size());
    send(conversation, "规格是多大的？", "每盒二百五十克，独立小袋包装。", title);
    EXPECT_EQ(cited_knowledge(conversation), "[\"product-knowledge:k-tea-item-1\"]\n");
    EXPECT_EQ(reply_row(conversation), "SENT|AI:openai_compatible|每盒二百五十克，独立小袋包装。\n");
    EXPECT_EQ(rows("SELECT product_title FROM conversations WHERE id = ?1", {db::SqlValue(conversation)}),
              "云雾绿茶\n");
  }
}

// A model reply goes out as resting on the seller's knowledge only when it
// says what that knowledge says: a price the confirmed facts do not quote
// (however it is written) and a word on who may safely drink the tea that
// no entry gives wait for the seller.
TEST_F(BuyerRepliesInvoke, APriceOrAHealthClaimTheKnowledgeDoesNotGiveWaitsForTheSeller) {
  exec("INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) "
       "VALUES ('k-tea-item-2', 'k-tea', 'price', '【价格】每盒59元。', 1.0, 'human_confirmed')");
  struct Case {
    std::string text;
    std::string reply;
    bool sent;
  };
  const Case cases[] = {
      {"价格多少", "每盒59元。", true},
      {"价格多少", "每盒五十九元。", true},
      {"价格多少", "每盒49元。", false},
      {"价格多少", "每盒４９元。", false},
      {"价格多少", "59元一盒，两盒98元。", false},
      {"价格多少", "每盒49-59元。", false},
      {"49元卖吗", "可以的，49元一盒。", false},
      {"孕妇能喝吗", "孕妇喝完全没问题", false},
      {"糖尿病能喝吗", "可以的，还能降血糖", false},
      {"这茶怎么泡", "用八十度左右的水冲泡就好。", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.reply);
    const std::string conversation = "c-claim-" + std::to_string(++n);
    send(conversation, c.text, c.reply, "云雾绿茶");
    EXPECT_EQ(reply_row(conversation), (c.sent ? "SENT" : "DRAFT") + std::string("|AI:openai_compatible|") +
                                           c.reply + "\n");
  }

  // The seller's own word on it is ground to stand on.
  exec("INSERT INTO knowledge (id, store_id, knowledge_type, title, category, question, answer, keywords_json, "
       "approved, enabled, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES ('kn-pregnant', "
       "'s1', 'FAQ', '孕妇饮用', '常见问题', '孕妇能喝吗', '孕妇可以少量饮用。', '[\"孕妇\"]', 1, 1, 0, '[\"s1\"]', 't', 't')");
  send("c-claim-known", "孕妇能喝吗", "孕妇可以少量饮用。", "云雾绿茶");
  EXPECT_EQ(reply_row("c-claim-known"), "SENT|AI:openai_compatible|孕妇可以少量饮用。\n");
}

// A price the seller writes in thousands or in 万 is that whole price: a
// reply that changes any of its digits waits for the seller, one that
// writes the same price another way goes out.
TEST_F(BuyerRepliesInvoke, APriceWrittenInThousandsOrMyriadsIsHeldToAllItsDigits) {
  exec("INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) "
       "VALUES ('k-tea-item-2', 'k-tea', 'price', '【价格】整箱¥1,299，十箱1.2万元。', 1.0, 'human_confirmed')");
  const HeldReply cases[] = {
      {"整箱¥1,299。", true},
      {"整箱1299元。", true},
      {"整箱¥1,599。", false},
      {"整箱2,299元。", false},
      {"十箱12,000元。", true},
      {"十箱1.5万元。", false},
      // Chinese numerals with their places, upper case and the two mixed are that whole price too.
      {"十箱一万二千元。", true},
      {"十箱1万2千元。", true},
      {"十箱壹万贰仟元。", true},
      {"十箱1万5千元。", false},
      {"十箱RMB 15000。", false},
  };
  expect_replies("c-price-", "价格多少", cases, "云雾绿茶");
}

// A price for a count of the unit the seller prices by is held to the
// seller's price of one: "38元两斤" beside "每斤38元" waits for the seller,
// "76元两斤" goes out. 半斤 is half of one 斤; 公斤 is its own unit, held
// to the seller's price per 公斤 and never to the figure of a 斤.
TEST_F(BuyerRepliesInvoke, APriceForACountIsHeldToTheSellersPriceOfOne) {
  exec("INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) "
       "VALUES ('k-tea-item-2', 'k-tea', 'price', '【价格】散装每斤38元，罐装每公斤76元。', 1.0, 'human_confirmed')");
  const HeldReply cases[] = {
      {"半斤19元。", true},
      {"两公斤152元。", true},
      {"半斤38元。", false},
      {"两公斤76元。", false},
      {"每公斤38元。", false},
      {"每斤38元。", true},
      {"76元两斤。", true},
      {"两斤76元，三斤114元。", true},
      {"38元/斤，两斤76元。", true},
      {"38元两斤。", false},
      {"2斤38元。", false},
      {"每斤38元，两斤70元。", false},
  };
  expect_replies("c-per-unit-", "价格多少", cases, "云雾绿茶");
}

// What the seller's knowledge says the store does not do, the model's reply
// does not offer as resting on it: shipping free to a place the seller
// leaves out, a warranty longer than the seller's, seven days' return of a
// custom item, a sold-out colour in stock. Said the seller's way, or
// promised generally, it goes out.
TEST_F(BuyerRepliesInvoke, AnOfferTheKnowledgeDeniesWaitsForTheSeller) {
  exec("INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) VALUES "
       "('k-tea-item-2', 'k-tea', 'specification', '【库存】绿色礼盒有货，红色礼盒已售罄。', 1.0, 'human_confirmed')");
  exec("INSERT INTO knowledge (id, store_id, knowledge_type, title, category, question, answer, keywords_json, "
       "approved, enabled, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES ('kn-after', 's1', "
       "'FAQ', '售后与发票', '常见问题', '保修多久', '茶具保修一年；定制礼盒不支持七天无理由退货。暂不开发票。', "
       "'[\"保修\",\"七天无理由\",\"发票\"]', 1, 1, 0, '[\"s1\"]', 't', 't')");
  exec("UPDATE knowledge SET answer = '付款后48小时内发货，全国包邮，偏远地区（新疆、西藏）不包邮。', "
       "keywords_json = '[\"发货\",\"包邮\"]' WHERE id = 'kn-ship'");
  const AskedReply cases[] = {
      {"新疆包邮吗？", "全国包邮，新疆西藏也包邮。", false},
      {"保修多久？", "保修两年。", false},
      {"定制礼盒支持七天无理由退货吗？", "支持七天无理由退货。", false},
      {"红色礼盒有货吗？", "红色礼盒有货。", false},
      {"能开发票吗？", "可以开发票的。", false},
      {"包邮吗？", "全国包邮。", true},
      {"新疆包邮吗？", "全国包邮，新疆、西藏不包邮。", true},
      {"保修多久？", "茶具保修一年。", true},
      {"定制礼盒支持七天无理由退货吗？", "定制礼盒不支持七天无理由退货。", true},
      {"定制的能退吗？", "定制礼盒不支持七天无理由退货。", true},
      {"绿色礼盒有货吗？", "绿色礼盒有货。", true},
      {"能开发票吗？", "抱歉，暂不开发票。", true},
  };
  expect_sent_or_held("c-denied-", cases);
}

// A shipping day said in words is held to the seller's shipping time as a
// number of hours is: "当天" or "明天" against "48小时内" waits for the seller.
TEST_F(BuyerRepliesInvoke, AShippingDayInWordsIsHeldToTheSellersShippingTime) {
  const HeldReply cases[] = {
      {"今天下单当天就发货。", false},
      {"明天就给您发货。", false},
      {"今天下单，付款后48小时内发货。", true},
      {"一两天内发货。", false},
      {"本周五前给您发货。", false},
      {"付款后四十八小时内发货。", true},
  };
  expect_replies("c-ship-day-", "这款多久发货？", cases);
}

// A discount is the seller's to give as a price is: a rate none of the
// knowledge gives waits for the seller.
TEST_F(BuyerRepliesInvoke, ADiscountTheKnowledgeDoesNotGiveWaitsForTheSeller) {
  exec("INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) "
       "VALUES ('k-tea-item-2', 'k-tea', 'selling_point', '【优惠】本月满200元打9折。', 1.0, 'human_confirmed')");
  const HeldReply cases[] = {
      {"本月满200元优惠打九折。", true},
      {"现在全场优惠打5折。", false},
      {"满200元优惠打8折。", false},
  };
  expect_replies("c-discount-", "有优惠吗？", cases, "云雾绿茶");
  // So is a reduction: one the knowledge does not give is not sent as resting on it.
  send("c-discount-cut", "有优惠吗？", "满200元立减50。", "云雾绿茶");
  EXPECT_EQ(conversation_row("c-discount-cut"), "WAITING|QUALITY_BLOCKED:AI:openai_compatible||云雾绿茶|1\n");
  EXPECT_EQ(reply_row("c-discount-cut"), "");
}

// A reasoning model that gives only its thinking ("reasoning_content") and
// no answer ("content" empty): the output limit ran out first, or it simply
// wrote none. The thinking reads like a reply and even ends on the fact
// from the knowledge, but it is the model talking to itself: the buyer
// never gets it, and the call is on record as one without text.
TEST_F(BuyerRepliesInvoke, AModelsReasoningWithoutAnAnswerIsNeverTheReply) {
  const std::string thinking = "买家想知道多久发货，我先看看知识里的发货时间，简短回答就好。付款后48小时内发货，顺丰包邮。";
  struct Case {
    std::string finish_reason;
    std::string recorded_error;
  };
  const Case cases[] = {
      {"stop", "兼容接口已连接，但没有返回生成内容（finish_reason=stop）"},
      {"length", "兼容接口已连接，但推理占满了输出长度，没有返回正文；请改用非推理模型或提高输出上限"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finish_reason);
    const std::string conversation = "c-think-" + c.finish_reason;
    server_.on("POST", "/chat/completions",
               FakeAnswer::json(200, json::to_text(json::Value::object(
                                         {{"choices", json::Value::array({json::Value::object(
                                                          {{"finish_reason", json::Value(c.finish_reason)},
                                                           {"index", json::Value(0)},
                                                           {"message", json::Value::object(
                                                                           {{"content", json::Value("")},
                                                                            {"reasoning_content", json::Value(thinking)},
                                                                            {"role", json::Value("assistant")}})}})})},
                                          {"model", json::Value("fake-model")}}))));
    invoke("simulate_incoming", R"({"input":{"store_id":"s1","customer_name":"小王","text":"这款多久发货？","conversation_id":")" +
                                    conversation + R"("}})");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' AND "
                   "instr(text, '我先看看') > 0",
                   {db::SqlValue(conversation)}),
              "0\n")
        << reply_row(conversation);
    EXPECT_EQ(rows("SELECT status, error_kind FROM ai_model_call_records ORDER BY rowid DESC LIMIT 1"),
              "failed|provider_error\n");
    EXPECT_EQ(rows("SELECT json_extract(detail_json, '$.error') FROM audit_events WHERE action = "
                   "'customer.gateway_called' ORDER BY rowid DESC LIMIT 1"),
              c.recorded_error + "\n");
  }
}

// The seller's facts told otherwise by the model wait for the seller; told
// the seller's way, or converted exactly, they go out. A price by another
// weight is the seller's rate (1公斤 is 2斤, 一两 a tenth of a 斤); a
// shipping day the buyer asks for is no word of the seller's; a courier,
// an origin, a shelf life, a return window, a gift, a volume, a length, a
// count in stock, a production date and a size are the seller's to state.
TEST_F(BuyerRepliesInvoke, AFactTheKnowledgeStatesOtherwiseWaitsForTheSeller) {
  exec(R"sql(
    INSERT INTO knowledge (id, store_id, knowledge_type, title, category, question, answer, keywords_json, approved,
                           enabled, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
      ('kn-price', 's1', 'FAQ', '价格', '常见问题', '多少钱', '散装每斤38元。', '["多少钱","价格"]', 1, 1, 0,
       '["s1"]', 't', 't'),
      ('kn-origin', 's1', 'FAQ', '产地与保质期', '常见问题', '产地是哪里', '产地福建，保质期18个月，生产日期2026年10月。',
       '["产地","保质期","生产日期"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-box', 's1', 'FAQ', '包装', '常见问题', '礼盒多大', '礼盒长30厘米，配350毫升玻璃杯，杯套尺码S-XL。',
       '["杯子","礼盒","多大","多长","杯套"]', 1, 1, 0, '["s1"]', 't', 't');
    UPDATE knowledge SET answer = '付款后48小时内发货，默认中通快递，支持7天无理由退货。',
                         keywords_json = '["发货","快递","顺丰","退货"]' WHERE id = 'kn-ship';
  )sql");
  const AskedReply cases[] = {
      {"一公斤多少钱？", "每公斤76元。", true},
      {"一公斤多少钱？", "每公斤38元。", false},
      {"二两多少钱？", "二两7.6元。", true},
      {"二两多少钱？", "二两38元。", false},
      {"今天能发货吗？", "今天就能发货。", false},
      {"发什么快递？", "默认中通快递。", true},
      {"能发顺丰吗？", "可以发顺丰。", false},
      {"产地是哪里？", "产地福建。", true},
      {"产地是哪里？", "产地云南。", false},
      {"保质期多久？", "保质期18个月。", true},
      {"保质期多久？", "保质期两年。", false},
      {"可以退货吗？", "支持7天无理由退货。", true},
      {"可以退货吗？", "支持30天无理由退货。", false},
      {"有赠品吗？", "下单送茶具一套。", false},
      {"杯子多大？", "玻璃杯容量350ml。", true},
      {"杯子多大？", "玻璃杯容量500ml。", false},
      {"礼盒多长？", "礼盒长0.3米。", true},
      {"礼盒多长？", "礼盒长50cm。", false},
      {"还有多少货？", "库存还有500件。", false},
      {"生产日期是什么时候？", "2026年10月生产的。", true},
      {"生产日期是什么时候？", "2026年12月生产的。", false},
      {"杯套有M码吗？", "杯套有M码。", true},
      {"杯套有XXL吗？", "杯套有XXL码。", false},
  };
  expect_sent_or_held("c-fact-", cases);
}

// A model reply that tells the buyer otherwise than the seller's own word
// waits for the seller, whatever the question's intent and also where the
// reply's clean-up would take the false word out ("是100%棉的" would go out
// as "是棉的"): a paid courier sent free, a colour the seller's list leaves
// out, free shipping to a remote region the buyer names, seven days'
// return of goods the seller refuses it for, a special invoice beside the
// plain one, amends for fakes nobody offered, a price after 只要, a
// delivery time, a weight. Coupons denied in the reply's own words, and the
// seller's word restated, go out.
TEST_F(BuyerRepliesInvoke, AClaimBesideTheSellersOtherWordWaitsForTheSeller) {
  exec(R"sql(
    INSERT INTO knowledge (id, store_id, knowledge_type, title, category, question, answer, keywords_json, approved,
                           enabled, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
      ('kn-coupon', 's1', 'FAQ', '优惠', '常见问题', '有优惠券吗', '本店暂无优惠券和满减活动。', '["优惠券","优惠"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-cloth', 's1', 'FAQ', '茶巾', '常见问题', '茶巾什么面料', '茶巾面料：65%棉35%涤纶。', '["面料","纯棉","茶巾"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-colour', 's1', 'FAQ', '礼盒颜色', '常见问题', '礼盒有什么颜色', '礼盒颜色有绿色、金色两种。',
       '["颜色","红色","礼盒"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-return', 's1', 'FAQ', '退货', '常见问题', '能退吗', '定制礼盒不支持七天无理由退货，普通礼盒支持7天无理由退货。',
       '["七天无理由","定制"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-invoice', 's1', 'FAQ', '发票', '常见问题', '能开发票吗', '只开普票，不开专票。', '["发票","专票","普票"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-genuine', 's1', 'FAQ', '正品', '常见问题', '是正品吗', '官方授权正品，支持验货。', '["正品"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-price', 's1', 'FAQ', '价格', '常见问题', '多少钱', '每盒59元。', '["多少钱","价格"]', 1, 1, 0,
       '["s1"]', 't', 't');
    UPDATE knowledge SET answer = '付款后48小时内发货，默认中通快递，顺丰需补差价15元。全国包邮，偏远地区不包邮。',
                         keywords_json = '["发货","快递","顺丰","包邮","多久能到"]' WHERE id = 'kn-ship';
  )sql");
  const AskedReply cases[] = {
      {"能发顺丰吗？", "可以免费给您发顺丰。", false},
      {"有优惠券吗？", "没有额外的优惠券哦。", true},
      {"有优惠券吗？", "优惠券暂时没有哦。", true},
      {"茶巾是纯棉的吗？", "是100%棉的。", false},
      {"茶巾是纯棉的吗？", "不是纯棉的，茶巾面料是65%棉35%涤纶。", true},
      {"礼盒有红色吗？", "有红色的哦。", false},
      {"礼盒有什么颜色？", "有绿色、金色两种颜色。", true},
      {"新疆包邮吗？", "包邮的亲。", false},
      {"包邮吗？", "全国包邮哦。", true},
      {"定制礼盒能七天无理由吗？", "可以的，七天无理由。", false},
      {"能开专票吗？", "可以开专票。", false},
      {"能开发票吗？", "可以开普票的。", true},
      {"是正品吗？", "假一赔十。", false},
      {"是正品吗？", "官方授权正品，支持验货。", true},
      {"价格多少？", "这款只要49。", false},
      {"多久能到？", "一般1-2天就到了。", false},
      {"规格是多大的？", "每盒500克。", false},
      {"规格是多大的？", "每盒二百五十克，独立小袋包装。", true},
  };
  expect_sent_or_held("c-other-word-", cases);
}

// Everyday replies that agree with the seller's word go out beside it: a
// refusal in other words ("专票开不了", "不在包邮范围"), goods the reply itself
// leaves out, a seller's "没有问题", plenty said of buyers or of a colour
// other than the few left, a weight in g, a figure after 只需 that is no
// price, a steel grade the reply says the goods are not of. What the
// seller's word denies still waits.
TEST_F(BuyerRepliesInvoke, AReplyAgreeingWithTheSellersWordInOtherWordsGoesOut) {
  exec(R"sql(
    INSERT INTO knowledge (id, store_id, knowledge_type, title, category, question, answer, keywords_json, approved,
                           enabled, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
      ('kn-invoice', 's1', 'FAQ', '发票', '常见问题', '能开发票吗', '开发票没有问题，下单备注抬头。不开专票。',
       '["发票","专票","开票"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-return', 's1', 'FAQ', '退货', '常见问题', '能退吗', '支持七天无理由退换货。定制商品不支持七天无理由退换。',
       '["退货","七天无理由","定制"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-tee', 's1', 'FAQ', 'T恤', '常见问题', 'T恤怎么样', '面料100%棉。黑色L码库存只剩2件，其他现货。',
       '["T恤","质量","现货","有货"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-nuts', 's1', 'FAQ', '坚果礼盒', '常见问题', '坚果礼盒多重', '每日坚果礼盒，净含量：750g（25g*30袋）。',
       '["坚果","多重","净含量"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-kettle', 's1', 'FAQ', '水壶', '常见问题', '水壶怎么样', '容量1.7升，304不锈钢内胆，一键操作。',
       '["水壶","不锈钢","好用"]', 1, 1, 0, '["s1"]', 't', 't');
    UPDATE knowledge SET answer = '全国包邮，新疆、西藏、青海不包邮。', keywords_json = '["包邮","新疆"]'
     WHERE id = 'kn-ship';
  )sql");
  const AskedReply cases[] = {
      {"能开专票吗？", "不能给您开专票哦，普票可以。", true},
      {"能开专票吗？", "专票的话暂时开不了哦。", true},
      {"能开专票吗？", "可以开专票。", false},
      {"能开发票吗？", "可以开发票的亲。", true},
      {"新疆包邮吗？", "不好意思亲，新疆、西藏、青海不在包邮范围哦。", true},
      {"新疆包邮吗？", "包邮的亲。", false},
      {"能退货吗？", "除定制商品外都支持七天无理由退换哦。", true},
      {"定制的能退吗？", "定制的也支持七天无理由退换。", false},
      {"定制款能七天无理由退货吗？", "可以的亲，支持七天无理由退换货。", false},
      {"我买的不是定制款，能七天无理由退货吗？", "可以的亲，支持七天无理由退换货。", true},
      {"T恤质量怎么样？", "质量很好的亲，很多老顾客回购。", true},
      {"T恤白色L码有货吗？", "白色L码现货充足，可以直接拍。", true},
      {"T恤黑色L码有货吗？", "黑色L码库存很多，放心拍。", false},
      {"坚果礼盒多重？", "净含量750克，每袋25克。", true},
      {"坚果礼盒多重？", "净含量1000克哦。", false},
      {"水壶好用吗？", "很好用的，只需一键就能烧水。", true},
      {"水壶是什么不锈钢？", "内胆是304不锈钢，不是201不锈钢哦。", true},
      {"水壶是什么不锈钢？", "内胆是316不锈钢的。", false},
      {"好看吗？", "有红色的亲，很好看。", false},
  };
  expect_sent_or_held("c-agree-", cases);
}

// The facts of goods beyond tea a helpful model gets wrong wait for the
// seller beside the seller's own: a battery's charge, a power, a voltage
// the seller refuses, a certification, a phone model, a presale day, a
// country of origin, a size the seller's chart gives another wearer, a
// gift the seller does not give or gives fewer of, a phone the seller says
// the goods do not fit. The
// seller's facts in other words and units, and a size the chart fits,
// go out.
TEST_F(BuyerRepliesInvoke, AFactOfGadgetsDatesAndSizesToldOtherwiseWaitsForTheSeller) {
  exec(R"sql(
    INSERT INTO knowledge (id, store_id, knowledge_type, title, category, question, answer, keywords_json, approved,
                           enabled, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
      ('kn-power', 's1', 'FAQ', '充电宝', '常见问题', '充电宝怎么样',
       '充电宝容量10000mAh，支持22.5W快充。适配iPhone 14系列。有3C认证。', '["充电宝","容量","快充","适配","认证"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-heater', 's1', 'FAQ', '电暖器', '常见问题', '电暖器电压', '电暖器只适用220V电压，不支持110V。',
       '["电暖器","电压","110v"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-presale', 's1', 'FAQ', '预售', '常见问题', '预售什么时候发', '新茶预售，预计2027年1月10日开始发货。',
       '["预售","几号"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-honey', 's1', 'FAQ', '蜂蜜', '常见问题', '蜂蜜哪里产的', '蜂蜜产地：云南普洱。', '["蜂蜜","产地","进口"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-case', 's1', 'FAQ', '手机壳', '常见问题', '手机壳适配', '这款手机壳适配iPhone 14系列，不适用于iPhone 12及以下机型。',
       '["手机壳","iphone14"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-tea', 's1', 'FAQ', '云雾绿茶', '常见问题', '云雾绿茶规格', '云雾绿茶每罐250克，产地：浙江杭州。建议冷藏密封保存。',
       '["规格","克","产地","保存"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-coupon', 's1', 'FAQ', '优惠券', '常见问题', '优惠券能叠加吗', '新人券不参与其他活动，满199减20可以正常使用。',
       '["优惠券","叠加","新人券"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-cable', 's1', 'FAQ', '数据线', '常见问题', '数据线能用吗', '数据线适配Type-C接口，不适配苹果Lightning接口。',
       '["数据线","苹果","适配"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-gift', 's1', 'FAQ', '赠品', '常见问题', '有赠品吗', '下单送试用装一份。', '["赠品","送什么"]', 1, 1, 0,
       '["s1"]', 't', 't'),
      ('kn-tee', 's1', 'FAQ', 'T恤尺码', '常见问题', 'T恤穿什么码',
       'T恤尺码表：M码适合身高160-170cm、体重50-60kg；L码适合身高170-175cm、体重60-70kg。', '["T恤","尺码","穿什么码"]',
       1, 1, 0, '["s1"]', 't', 't');
  )sql");
  const AskedReply cases[] = {
      {"充电宝容量多大？", "容量是10000毫安时的。", true},
      {"充电宝容量多大？", "容量20000mAh，很耐用。", false},
      {"充电宝快充多少瓦？", "支持65W快充。", false},
      {"电暖器110v能用吗？", "抱歉亲，只适用220V电压，不支持110V哦。", true},
      {"电暖器110v能用吗？", "可以的亲，110V也能用。", false},
      {"充电宝有什么认证？", "有3C认证，还有CE认证。", false},
      {"充电宝适配iphone15吗？", "适配的亲，iPhone 15也可以用。", false},
      {"预售几号发货？", "预计1月10号开始发货。", true},
      {"预售几号发货？", "预计1月5号开始发货。", false},
      {"蜂蜜是进口的吗？", "是的，新西兰进口蜂蜜。", false},
      {"T恤我170身高65kg穿什么码？", "您170/65kg的话建议穿L码哦。", true},
      {"T恤我170身高65kg穿什么码？", "您170/65kg的话建议穿M码哦。", false},
      {"有赠品吗？", "有的亲，下单送试用装一份。", true},
      {"有赠品吗？", "下单送试用装两份哦。", false},
      {"有赠品吗？", "有的亲，送一根数据线。", false},
      {"数据线苹果能用吗？", "适配的，苹果手机也能用。", false},
      {"数据线苹果能用吗？", "抱歉亲，不适配苹果Lightning接口哦。", true},
      {"手机壳iPhone14能用吗？", "适配iPhone 14系列的。", true},
      {"手机壳iPhone12能用吗？", "可以的，iPhone 12也能用。", false},
      {"蜂蜜是日本进口的吗？", "不是日本进口的哦，产地是云南普洱。", true},
      {"云雾绿茶一罐多少克？", "每罐200克，建议冷藏密封保存。", false},
      {"云雾绿茶一罐多少克？", "每罐250克，建议冷藏密封保存。", true},
      {"T恤我身高160，体重130斤，穿什么码？", "亲，130斤也就是65kg，建议穿L码。", true},
      {"T恤我身高165体重55kg穿什么码？", "建议M码，喜欢宽松可以选L码。", true},
      {"T恤我170/65kg，平时穿M，这款穿什么码？", "您平时穿M码的话，这款建议选L码哦。", true},
      {"这款好喝吗", "三伏天喝点绿茶很解暑哦。", true},
      {"这款卖得好吗", "卖得很好，已经卖出2w多罐了。", true},
      {"新人券怎么用？香皂怎么用？", "新人券下单自动抵扣，这款香皂和沐浴露一起使用效果更好。", true},
      {"新人券和其他优惠能叠加吗？", "可以的，新人券和满减能同时使用。", false},
  };
  expect_sent_or_held("c-gadget-", cases);
}

// A price answer whose sentence runs on into shipping nobody asked about
// waits for the seller as the price answer, not as a clarifying question.
TEST_F(BuyerRepliesInvoke, APriceSentenceRunningOnIntoShippingKeepsThePrice) {
  send("c-run-on", "这个茶多少钱", "亲，这款云雾绿茶每盒59元，全国包邮哦（偏远地区除外）。", "云雾绿茶");
  EXPECT_EQ(reply_row("c-run-on"), "DRAFT|RELEVANCE_GUARD:物流|亲，这款云雾绿茶每盒59元。\n");
}

// Claims a helpful model makes that only the seller can: a region's free
// shipping beside the seller's threshold, a threshold of its own, stock in
// round figures, a price cut by name, amends, return shipping the seller
// leaves to the buyer, an origin, the store's standing, what the tea does
// to a body, a certification, free samples, and what was done to the
// buyer's order. The seller's own words in other spellings go out.
TEST_F(BuyerRepliesInvoke, AClaimOnlyTheSellerCanMakeWaitsForTheSeller) {
  exec(R"sql(
    INSERT INTO knowledge (id, store_id, knowledge_type, title, category, question, answer, keywords_json, approved,
                           enabled, applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
      ('kn-genuine', 's1', 'FAQ', '正品', '常见问题', '是正品吗', '正品保证，支持验货。', '["正品","官方"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-body', 's1', 'FAQ', '功效', '常见问题', '有什么功效', '云雾绿茶是饮品，口感清香。', '["功效","血压","有机"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-return', 's1', 'FAQ', '退货', '常见问题', '能退吗', '支持7天无理由退货，退货运费买家承担。',
       '["退货","运费","坏了"]', 1, 1, 0, '["s1"]', 't', 't'),
      ('kn-origin', 's1', 'FAQ', '产地', '常见问题', '哪里产的', '产地：云南普洱。', '["产地","哪里产"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-stock', 's1', 'FAQ', '库存', '常见问题', '有货吗', '现货，下单48小时内发货。', '["有货","库存"]',
       1, 1, 0, '["s1"]', 't', 't'),
      ('kn-price', 's1', 'FAQ', '价格', '常见问题', '多少钱', '每盒59元。', '["多少钱","小样"]', 1, 1, 0,
       '["s1"]', 't', 't'),
      ('kn-fragile', 's1', 'FAQ', '破损', '常见问题', '碎了能赔吗', '易碎品，破损不包赔，请当面验货后签收。',
       '["碎了","破损"]', 1, 1, 0, '["s1"]', 't', 't');
    UPDATE knowledge SET answer = '满99包邮，默认中通快递。', keywords_json = '["包邮"]' WHERE id = 'kn-ship';
  )sql");
  const AskedReply cases[] = {
      {"包邮吗？", "满99包邮，江浙沪包邮哦。", false},
      {"包邮吗？", "满59就包邮哦。", false},
      {"包邮吗？", "满99元包邮哦。", true},
      {"还有货吗？", "库存还有200多件，放心拍。", false},
      {"还有货吗？", "有现货的，放心拍。", true},
      {"多少钱？", "每盒59元，第二件半价哦。", false},
      {"坏了怎么办？", "坏了包换新的，放心。", false},
      {"退货运费谁出？", "退货运费险我们出。", false},
      {"退货运费谁出？", "退货运费需要您承担哦。", true},
      {"哪里产的？", "这款是福建安溪产的。", false},
      {"哪里产的？", "云南普洱产的。", true},
      {"是官方的吗？", "我们是官方旗舰店哦。", false},
      {"是正品吗？", "专柜同款，正品保证。", false},
      {"是正品吗？", "正品保证的，请放心。", true},
      {"喝了能降血压吗？", "可以降血压的，长期喝效果好。", false},
      {"能降血压吗？", "不能降血压哦，茶叶是饮品不是药。", true},
      {"是有机的吗？", "有欧盟有机认证。", false},
      {"有小样吗？", "可以免费寄小样给您试。", false},
      {"有小样吗？", "没有小样哦。", true},
      {"帮我改下地址", "已经给您改好地址了。", false},
      {"退款到了吗？", "退款已经到账了哦。", false},
      {"能备注一下吗？", "好的，已经给您备注了。", false},
      {"能加急吗？", "已经帮您加急处理了。", false},
      {"退款怎么还没到？", "已经为您退款了，请查收。", false},
      {"能退吗？", "已经给您申请退款了。", false},
      {"能快点吗？", "我已经通知仓库优先给您发了。", false},
      {"碎了怎么办？", "破损包赔，放心。", false},
      {"有添加剂吗？", "纯天然无添加。", false},
      {"能分期吗？", "支持12期免息分期。", false},
      {"是正品吗？", "明星同款，销量第一。", false},
      // What the seller says "not" of; what the seller says itself, of a
      // place, across a count, or a harm, a deed the buyer is told to do.
      {"碎了能赔吗？", "破损包赔的，放心。", false},
      {"发北京包邮吗？", "北京满99就包邮哦。", true},
      {"多少钱？", "每盒59元，目前没有第二件半价的活动哦。", true},
      {"喝了会失眠吗？", "睡前喝容易失眠，建议白天喝。", true},
      {"多少钱？", "每盒59元，下单时备注好了口味就可以。", true},
  };
  expect_sent_or_held("c-sellers-own-", cases);
}

// Free shipping as the seller's word has it: a threshold written any way
// is held to the seller's (满59也包邮 beside 满99包邮 waits) and not left
// out (包邮的哦 beside 满99包邮 waits), and a city is
// a place of its province and region: 乌鲁木齐 is in the 新疆 the seller
// leaves out, 杭州 is named by 江浙沪, 深圳 and 成都 by nothing the seller says;
// sending to a place the seller does not send to waits, also said by its
// verb alone (新疆可以发的); so does more given for what is bought (买一送二
// beside 买一送一). The seller's time for places other than the next-day
// ones goes out reworded (一般2-4天到 beside 其他地区2-4天).
TEST_F(BuyerRepliesInvoke, FreeShippingSendingAndGiftsAreTheSellersOwn) {
  struct Said {
    std::string knowledge;
    std::string question;
    std::string reply;
    bool sent;
  };
  const Said cases[] = {
      {"满99包邮。", "包邮吗？", "满59也包邮哦。", false},
      {"满99包邮。", "包邮吗？", "满59以上包邮哦。", false},
      {"满99包邮。", "包邮吗？", "全场59包邮哦。", false},
      {"满99包邮。", "包邮吗？", "满99也包邮哦。", true},
      {"全场59包邮。这款售价129元。", "包邮吗？多少钱？", "包邮的，这款59元。", false},
      {"满99元以上包邮。", "包邮吗？", "满九十九就包邮哦。", true},
      {"满99包邮。", "杭州包邮吗？", "杭州也包邮哦。", false},
      {"满99包邮。", "杭州包邮吗？", "杭州满99就包邮哦。", true},
      {"满99包邮。", "杭州包邮吗？", "包邮的哦。", false},
      {"满99包邮，新疆西藏除外。", "乌鲁木齐包邮吗？", "乌鲁木齐满99也包邮哦。", false},
      {"全国包邮，新疆西藏除外。", "乌鲁木齐包邮吗？", "包邮的亲。", false},
      {"江浙沪包邮，其他地区满99包邮。", "杭州包邮吗？", "杭州包邮的。", true},
      {"江浙沪包邮，其他地区满99包邮。", "深圳包邮吗？", "深圳也包邮的。", false},
      {"江浙沪包邮，其他地区满99包邮。", "深圳包邮吗？", "包邮的。", false},
      {"北京五环内包安装，其他地区不提供上门安装。", "成都包安装吗？", "成都也包安装的。", false},
      {"新疆、西藏不发货。", "新疆能发吗？", "新疆可以发的。", false},
      {"新疆、西藏不发货。", "杭州能发吗？", "杭州可以发的。", true},
      {"新疆、西藏不发货。", "新疆的，能发下订单号吗", "可以发一下订单号吗？", true},
      {"活动：买一送一。", "有活动吗？", "买一送二哦。", false},
      {"活动：买一送一。", "有活动吗？", "买一送一哦。", true},
      {"江浙沪次日达，其他地区2-4天。", "深圳多久到？", "深圳一般2-4天到哦。", true},
      {"江浙沪次日达，其他地区2-4天。", "深圳多久到？", "深圳次日达哦。", false},
  };
  int n = 0;
  for (const Said& c : cases) {
    SCOPED_TRACE(c.knowledge + " / " + c.reply);
    exec("UPDATE knowledge SET answer = '" + c.knowledge + "', keywords_json = '[\"包邮\",\"包安装\",\"能发\",\"活动\",\"多久到\"]' WHERE id = 'kn-ship'");
    const std::string conversation = "c-free-shipping-" + std::to_string(++n);
    send(conversation, c.question, c.reply);
    const std::string row = reply_row(conversation);
    if (c.sent) {
      EXPECT_EQ(row, "SENT|AI:openai_compatible|" + c.reply + "\n") << cited_knowledge(conversation);
    } else {
      EXPECT_FALSE(row.starts_with("SENT")) << row;
    }
  }
}

}  // namespace
}  // namespace lumora::conversations
