// Confirmed product facts in real replies, through lumora-invoke on the rules
// path: the role dry run with a store and a product title, and an incoming
// buyer message on a started store. Each fact that must stay out of the reply
// is shown to reach it once the one thing that kept it out is mended, so a
// silent answer can never pass for a guarded one.
#include <gtest/gtest.h>

#include <string>

#include "conversations/fake_model_settings.h"
#include "fakes/fake_openai_server.h"
#include "stores/invoked_home.h"

namespace lumora::product_knowledge {
namespace {

// Store s1 (started, with an account) sells 云雾绿茶, whose sheet is confirmed
// with one fact and one picture hint; 白毫银针, whose sheet still waits for
// review; and 正山小种, switched off. Store s2 sells 铁观音 with a confirmed
// sheet.
constexpr std::string_view kFixture = R"sql(
PRAGMA foreign_keys = OFF;
INSERT INTO stores (id, platform, name, integration_kind, primary_account_id, running, reply_mode, created_at, updated_at)
  VALUES ('s1', 'taobao', '茶铺', 'REAL', 'a1', 1, 'auto', 't', 't'),
         ('s2', 'taobao', '别家', 'REAL', 'a2', 1, 'auto', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
  VALUES ('a1', 's1', 'taobao', '一号', 'pr1', 't', 't'), ('a2', 's2', 'taobao', '二号', 'pr2', 't', 't');
PRAGMA foreign_keys = ON;
UPDATE settings SET default_mode = 'auto', ai_provider = 'rules';
INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at) VALUES
  ('p-tea', 's1', 'a', '云雾绿茶', 1, 't', 't'),
  ('p-white', 's1', 'b', '白毫银针', 1, 't', 't'),
  ('p-red', 's1', 'c', '正山小种', 0, 't', 't'),
  ('p-oolong', 's2', 'd', '铁观音', 1, 't', 't');
INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at) VALUES
  ('k-tea', 'p-tea', '云雾绿茶', 'confirmed', 1, 't', 't'),
  ('k-white', 'p-white', '白毫银针', 'needs_review', 0, 't', 't'),
  ('k-red', 'p-red', '正山小种', 'confirmed', 1, 't', 't'),
  ('k-oolong', 'p-oolong', '铁观音', 'confirmed', 1, 't', 't');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) VALUES
  ('k-tea-item-1', 'k-tea', 'customer_reply', '云雾绿茶每盒二百五十克，独立小袋包装。', 1.0, 'human_confirmed'),
  ('k-tea-item-2', 'k-tea', 'image_suggestion', '云雾绿茶冲泡后茶汤嫩绿透亮，叶底匀整。', 1.0, 'human_confirmed'),
  ('k-white-item-1', 'k-white', 'feature', '白毫银针每饼三百五十七克，适合长期收藏。', 0.8, 'local_analyzer_v1'),
  ('k-red-item-1', 'k-red', 'feature', '正山小种松烟香浓郁，每罐一百克。', 1.0, 'human_confirmed'),
  ('k-oolong-item-1', 'k-oolong', 'feature', '铁观音每泡七克，兰花香明显。', 1.0, 'human_confirmed');
)sql";

// A fact kept out of replies, what the buyer asks (words of the fact, which
// the rules path matches by), and the one change after which the same
// question is answered from it.
struct Guarded {
  std::string name;
  std::string title;
  std::string question;
  std::string item_id;
  std::string fact;
  std::string mend;
};

const Guarded kGuarded[] = {
    {"a sheet not yet confirmed", "白毫银针", "白毫银针每饼三百五十七克", "k-white-item-1",
     "白毫银针每饼三百五十七克", "UPDATE product_knowledge SET analysis_status = 'confirmed', human_confirmed = 1"
                                  " WHERE id = 'k-white'"},
    {"a picture hint", "云雾绿茶", "云雾绿茶冲泡后茶汤嫩绿透亮", "k-tea-item-2", "茶汤嫩绿透亮",
     "UPDATE product_knowledge_items SET item_type = 'feature' WHERE id = 'k-tea-item-2'"},
    {"a switched-off product", "正山小种", "正山小种松烟香浓郁", "k-red-item-1", "松烟香浓郁",
     "UPDATE products SET enabled = 1 WHERE id = 'p-red'"},
    {"another store's product", "铁观音", "铁观音每泡七克", "k-oolong-item-1", "兰花香明显",
     "UPDATE products SET store_id = 's1' WHERE id = 'p-oolong'"},
};

class ConfirmedKnowledgeReplies : public stores::InvokedHome {
 protected:
  void SetUp() override {
    InvokedHome::SetUp();
    exec(kFixture);
  }

  // The dry run's answer for a buyer of s1 looking at the product `title`.
  json::Value dry_run(std::string_view question, std::string_view title) {
    json::Value input = json::Value::object(
        {{"text", std::string(question)}, {"storeId", "s1"}, {"productTitle", std::string(title)}});
    return invoke("debug_role_reply", json::to_text(json::Value::object({{"input", std::move(input)}})));
  }

  // Replies through the fake AI service from now on, which answers every
  // call with one harmless sentence.
  void answer_with_model(testing::FakeOpenAiServer& server) {
    server.on("POST", "/chat/completions", testing::FakeAnswer::chat("好的，我帮您看一下。", 20, 6));
    invoke("save_settings", conversations::save_settings_arguments(
                                conversations::fake_model_settings(server.base_url("/v1"), "sk-facts")));
  }

  // Source and text of the reply that an incoming message of s1 got, as the
  // conversation's newest message from the shop's side.
  // Confirms the items of an analysis answer as they were analysed.
  void confirm_as_analysed(const json::Value& analyzed) {
    const json::Value* items = analyzed.find("items");
    ASSERT_TRUE(items != nullptr && items->is_array()) << json::to_text(analyzed);
    json::Array confirmed;
    for (const json::Value& item : items->as_array()) {
      confirmed.push_back(json::Value::object(
          {{"id", *item.find("id")}, {"item_type", *item.find("item_type")}, {"content", *item.find("content")}}));
    }
    invoke("save_product_knowledge",
           json::to_text(json::Value::object({{"input", json::Value::object({{"id", *analyzed.find("id")},
                                                                            {"items", json::Value(confirmed)}})}})));
  }

  std::string incoming_reply(std::string_view customer, std::string_view question, std::string_view title) {
    json::Value input = json::Value::object({{"store_id", "s1"},
                                             {"customer_name", std::string(customer)},
                                             {"text", std::string(question)},
                                             {"product_title", std::string(title)}});
    invoke("simulate_incoming", json::to_text(json::Value::object({{"input", std::move(input)}})));
    return rows(
        "SELECT m.source || ' ' || m.text FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE c.customer_name = ?1 AND m.direction <> 'inbound' ORDER BY m.created_at DESC, m.rowid DESC LIMIT 1",
        {db::SqlValue(customer)});
  }
};

TEST_F(ConfirmedKnowledgeReplies, DryRunAnswersFromConfirmedFactsOnly) {
  const json::Value answer = dry_run("云雾绿茶每盒二百五十克", " 云雾绿茶　");
  EXPECT_EQ(answer.find("source")->string_if(), "KNOWLEDGE:product-knowledge:k-tea-item-1") << json::to_text(answer);
  EXPECT_NE(answer.find("text")->string_if().value_or("").find("独立小袋包装"), std::string::npos)
      << json::to_text(answer);

  for (const Guarded& c : kGuarded) {
    SCOPED_TRACE(c.name);
    const json::Value kept_out = dry_run(c.question, c.title);
    EXPECT_NE(kept_out.find("source")->string_if(), "KNOWLEDGE:product-knowledge:" + c.item_id)
        << json::to_text(kept_out);
    EXPECT_EQ(kept_out.find("text")->string_if().value_or("").find(c.fact), std::string::npos)
        << json::to_text(kept_out);
  }
  for (const Guarded& c : kGuarded) exec(c.mend);
  for (const Guarded& c : kGuarded) {
    SCOPED_TRACE(c.name + ", mended");
    const json::Value reached = dry_run(c.question, c.title);
    EXPECT_EQ(reached.find("source")->string_if(), "KNOWLEDGE:product-knowledge:" + c.item_id)
        << json::to_text(reached);
    EXPECT_NE(reached.find("text")->string_if().value_or("").find(c.fact), std::string::npos)
        << json::to_text(reached);
  }
}

TEST_F(ConfirmedKnowledgeReplies, IncomingMessageIsAnsweredFromConfirmedFactsOnly) {
  const std::string answered = incoming_reply("买家甲", "云雾绿茶每盒二百五十克", "云雾绿茶");
  EXPECT_TRUE(answered.starts_with("KNOWLEDGE:product-knowledge:k-tea-item-1 ")) << answered;
  EXPECT_NE(answered.find("独立小袋包装"), std::string::npos) << answered;

  int buyer = 0;
  for (const Guarded& c : kGuarded) {
    SCOPED_TRACE(c.name);
    const std::string reply = incoming_reply("买家" + std::to_string(++buyer), c.question, c.title);
    EXPECT_EQ(reply.find("product-knowledge:" + c.item_id), std::string::npos) << reply;
    EXPECT_EQ(reply.find(c.fact), std::string::npos) << reply;
  }
  for (const Guarded& c : kGuarded) exec(c.mend);
  for (const Guarded& c : kGuarded) {
    SCOPED_TRACE(c.name + ", mended");
    const std::string reply = incoming_reply("买家" + std::to_string(++buyer), c.question, c.title);
    EXPECT_TRUE(reply.starts_with("KNOWLEDGE:product-knowledge:" + c.item_id + " ")) << reply;
    EXPECT_NE(reply.find(c.fact), std::string::npos) << reply;
  }
}

// A confirmed fact the seller headed with its topic reaches the model's
// prompt for the plain questions about that topic, whether the buyer names
// the product or the conversation does; a fact on another topic stays out.
TEST_F(ConfirmedKnowledgeReplies, TopicHeadedFactsReachThePromptOfTheQuestionsTheyAnswer) {
  testing::FakeOpenAiServer server;
  answer_with_model(server);
  exec(R"sql(
INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at)
  VALUES ('p-cold', 's1', 'e', '感冒灵颗粒', 1, 't', 't');
INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at)
  VALUES ('k-cold', 'p-cold', '感冒灵颗粒', 'confirmed', 1, 't', 't');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) VALUES
  ('k-cold-item-1', 'k-cold', 'customer_reply', '【发货】现货，下单后24小时内发货', 1.0, 'human_confirmed'),
  ('k-cold-item-2', 'k-cold', 'usage', ' 【 用法 】开水冲服，一次一袋', 1.0, 'human_confirmed'),
  ('k-cold-item-3', 'k-cold', 'specification', '每盒九袋，每袋十克', 1.0, 'human_confirmed');
)sql");

  struct Case {
    std::string question;
    std::string title;  // the conversation's product
    std::string reached;
    std::string kept_out;
  };
  const Case cases[] = {
      {"感冒灵颗粒多久发货？", "感冒灵颗粒", "下单后24小时内发货", "开水冲服"},
      {"多久发货", "感冒灵颗粒", "下单后24小时内发货", "开水冲服"},
      {"感冒灵颗粒的用法是什么", "", "开水冲服", "下单后24小时内发货"},
  };
  int buyer = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    const std::size_t before = server.requests().size();
    const std::string reply = incoming_reply("问发货" + std::to_string(++buyer), c.question, c.title);
    const auto requests = server.requests();
    ASSERT_GT(requests.size(), before) << reply;
    const std::string& prompt = requests[before].body;  // the call that wrote the reply
    EXPECT_NE(prompt.find(c.reached), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find(c.kept_out), std::string::npos) << prompt;
  }
}

// The seller's long-term principles go with every reply beside the
// knowledge, never in the place of an entry: with three facts that answer
// the question and the default of three, the model sees all three and the
// principle, and the reply cites exactly the facts it was shown.
TEST_F(ConfirmedKnowledgeReplies, PrinciplesNeverPushAFactOutOfThePrompt) {
  testing::FakeOpenAiServer server;
  answer_with_model(server);
  exec(R"sql(
INSERT INTO knowledge (id, store_id, knowledge_type, title, answer, approved, store_ids_json, created_at, updated_at)
  VALUES ('principle-1', 's1', 'PRINCIPLE', '原则', '不承诺赠品', 1, '["s1"]', 't', 't');
UPDATE product_knowledge_items SET content = '【发货】云雾绿茶下单后二十四小时内发货' WHERE id = 'k-tea-item-1';
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) VALUES
  ('k-tea-item-3', 'k-tea', 'faq', '【发货】云雾绿茶从杭州仓发出', 1.0, 'human_confirmed'),
  ('k-tea-item-4', 'k-tea', 'faq', '【发货】云雾绿茶节假日照常发货', 1.0, 'human_confirmed');
)sql");
  incoming_reply("问仓库", "云雾绿茶什么时候发货", "云雾绿茶");
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  const std::string& prompt = requests.front().body;
  for (std::string_view shown : {"不承诺赠品", "下单后二十四小时内发货", "从杭州仓发出", "节假日照常发货"}) {
    EXPECT_NE(prompt.find(shown), std::string::npos) << shown << "\n" << prompt;
  }
  EXPECT_EQ(rows("SELECT knowledge_sources_json FROM reply_plans"),
            R"(["knowledge:product-knowledge:k-tea-item-1","knowledge:product-knowledge:k-tea-item-3",)"
            R"("knowledge:product-knowledge:k-tea-item-4","model"])" "\n");
}

// A sheet the seller pasted as "topic：fact" lines and confirmed (the
// analysis keeps only the fact of each line) still answers the questions
// about each topic: the fact reaches the model's prompt, a fact on another
// topic stays out. That holds for facts confirmed as analysed, for one the
// seller rewrote under its topic on review, and for one whose value alone
// the seller corrected, twice: the latest wording reaches the prompt, never
// the analysed one nor the first correction.
TEST_F(ConfirmedKnowledgeReplies, FactsOfColonLinesReachThePromptOfTheirTopicsQuestions) {
  testing::FakeOpenAiServer server;
  answer_with_model(server);
  exec("INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at)"
       " VALUES ('p-cold', 's1', 'e', '感冒灵颗粒', 1, 't', 't')");
  const json::Value analyzed = invoke(
      "analyze_product_knowledge",
      R"({"input":{"product_id":"p-cold","name":"感冒灵颗粒","category":"药品","raw_content":)"
      R"("发货：现货，下单后24小时内发货\n保质期：24个月\n快递：默认发中通，偏远地区发邮政\n)"
      R"(用法：开水冲服，一次一袋\n产地：广东"}})");
  const json::Value* items = analyzed.find("items");
  ASSERT_TRUE(items != nullptr && items->is_array()) << json::to_text(analyzed);
  ASSERT_EQ(items->as_array().size(), 5u) << json::to_text(analyzed);
  json::Array confirmed;
  for (const json::Value& item : items->as_array()) {
    json::Value content = *item.find("content");
    if (content.string_if() == "广东") content = json::Value("产地：广东广州");
    if (content.string_if() == "24个月") content = json::Value("12个月");
    confirmed.push_back(
        json::Value::object({{"id", *item.find("id")}, {"item_type", *item.find("item_type")}, {"content", content}}));
  }
  const auto confirm = [&] {
    invoke("save_product_knowledge",
           json::to_text(json::Value::object({{"input", json::Value::object({{"id", *analyzed.find("id")},
                                                                            {"items", json::Value(confirmed)}})}})));
  };
  confirm();
  for (json::Value& item : confirmed) {
    if (item.find("content")->string_if() == "12个月") item = json::Value::object({{"id", *item.find("id")},
                                                                                 {"item_type", *item.find("item_type")},
                                                                                 {"content", json::Value("6个月")}});
  }
  confirm();

  struct Case {
    std::string question;
    std::string reached;
    std::string kept_out;
  };
  const Case cases[] = {
      {"多久发货？", "下单后24小时内发货", "24个月"},
      {"保质期多久", "6个月", "下单后24小时内发货"},
      {"你们用哪家快递", "默认发中通", "开水冲服"},
      {"产地是哪里", "广东广州", "默认发中通"},
  };
  int buyer = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    const std::size_t before = server.requests().size();
    const std::string reply = incoming_reply("问话题" + std::to_string(++buyer), c.question, "感冒灵颗粒");
    const auto requests = server.requests();
    ASSERT_GT(requests.size(), before) << reply;
    const std::string& prompt = requests[before].body;  // the call that wrote the reply
    EXPECT_NE(prompt.find(c.reached), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find(c.kept_out), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("12个月"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("24个月"), std::string::npos) << prompt;
  }
}

// Questions and answers copied from two spreadsheet columns arrive as rows
// of cells with a tab between them, a cell holding a line break or a quote
// quoted as the spreadsheet quotes it. Confirmed as analysed, each row
// answers its question with the answer alone, as the cell showed it: the
// buyer never gets the question read back with the answer glued on, nor a
// cell cut at its line break with a stray quote at each half.
TEST_F(ConfirmedKnowledgeReplies, RowsPastedFromASpreadsheetAnswerWithTheirAnswerCell) {
  exec("INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at)"
       " VALUES ('p-cup', 's1', 'e', '保温杯', 1, 't', 't')");
  const json::Value analyzed = invoke(
      "analyze_product_knowledge",
      R"({"input":{"product_id":"p-cup","name":"保温杯","category":"杯具","raw_content":)"
      R"("问题\t答案\r\n保温多久\t装开水后12小时仍在60度以上\r\n能放冰块吗\t可以，保冷24小时\r\n能装热茶吗\t\r\n)"
      R"(杯盖能拆吗\t\"能拆\r\n密封圈也能拆下清洗\"\r\n能用洗碗机吗\t\"可以，\"\"耐高温\"\"款\"\r\n"}})");
  ASSERT_NO_FATAL_FAILURE(confirm_as_analysed(analyzed));

  struct Case {
    std::string question;
    std::string answer;
  };
  const Case cases[] = {
      {"保温多久", "装开水后12小时仍在60度以上"},
      {"能放冰块吗", "可以，保冷24小时"},
      {"杯盖能拆吗", "能拆 密封圈也能拆下清洗"},
      {"能用洗碗机吗", "可以，\"耐高温\"款"},
  };
  int buyer = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    const json::Value answer = dry_run(c.question, "保温杯");
    EXPECT_TRUE(answer.find("source")->string_if().value_or("").starts_with("KNOWLEDGE:product-knowledge:"))
        << json::to_text(answer);
    EXPECT_EQ(answer.find("text")->string_if(), c.answer) << json::to_text(answer);
    const std::string reply = incoming_reply("表格买家" + std::to_string(++buyer), c.question, "保温杯");
    EXPECT_TRUE(reply.ends_with(" " + c.answer + "\n")) << reply;
    EXPECT_EQ(reply.find('\t'), std::string::npos) << reply;
  }

  // Neither the sheet's heading row nor a row whose answer cell is still
  // empty is a fact: a buyer who has "a question" is not answered "答案", and
  // the buyer asking the unanswered one never gets it read back as its answer.
  // They keep their numbers among the lines, so the items are numbered as
  // in a sheet analysed before they were told apart.
  std::string numbers;
  for (const json::Value& item : analyzed.find("items")->as_array()) {
    const std::string& id = item.find("id")->as_string();
    numbers += id.substr(id.rfind('-') + 1) + " ";
  }
  EXPECT_EQ(numbers, "2 3 5 6 ") << json::to_text(analyzed);
  EXPECT_EQ(incoming_reply("表格买家" + std::to_string(++buyer), "我有个问题想问一下", "保温杯").find(" 答案\n"),
            std::string::npos);
  for (const json::Value& item : analyzed.find("items")->as_array()) {
    EXPECT_NE(item.find("content")->as_string(), "能装热茶吗") << json::to_text(analyzed);
  }
  const json::Value unanswered = dry_run("能装热茶吗", "保温杯");
  EXPECT_NE(unanswered.find("text")->string_if(), "能装热茶吗") << json::to_text(unanswered);
  EXPECT_EQ(incoming_reply("表格买家" + std::to_string(++buyer), "能装热茶吗", "保温杯").find(" 能装热茶吗\n"),
            std::string::npos);
}

// A product page's description copied as its source: paragraphs, a styled
// span, character references and a table of parameters. Confirmed as
// analysed, each fact answers as the page showed it, never with the page's
// marks ("<span style：…>") or with a fact cut at the ';' of "&nbsp;"; a "<"
// that opens no element is the seller's own text. The sheet keeps the text
// as it was pasted, trimmed: the page is read where its lines are.
TEST_F(ConfirmedKnowledgeReplies, DescriptionCopiedAsPageSourceAnswersWithTheTextThePageShowed) {
  exec("INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at)"
       " VALUES ('p-mug', 's1', 'g', '陶瓷杯', 1, 't', 't')");
  const std::string page =
      R"(<p>材质：<span style="color:red">高温陶瓷</span></p><p>&nbsp;容量约350ml&amp;杯口8cm</p>)"
      R"(<div>适用：<3岁儿童需大人陪同</div><table><tr><td>保质期</td><td>长期</td></tr>)"
      R"(<tr><th>产地</th><td>景德镇</td></tr></table>)";
  const json::Value analyzed = invoke(
      "analyze_product_knowledge",
      json::to_text(json::Value::object({{"input", json::Value::object({{"category", json::Value("杯具")},
                                                                       {"name", json::Value("陶瓷杯")},
                                                                       {"product_id", json::Value("p-mug")},
                                                                       {"raw_content", json::Value("\n " + page + " \n")}})}})));
  ASSERT_NO_FATAL_FAILURE(confirm_as_analysed(analyzed));
  EXPECT_EQ(analyzed.find("raw_content")->as_string(), page);

  std::string contents;
  for (const json::Value& item : analyzed.find("items")->as_array()) {
    contents += item.find("content")->as_string() + "|";
  }
  EXPECT_EQ(contents, "高温陶瓷|容量约350ml&杯口8cm|<3岁儿童需大人陪同|长期|景德镇|") << json::to_text(analyzed);

  struct Case {
    std::string question;
    std::string answer;
  };
  const Case cases[] = {{"材质是什么", "高温陶瓷"}, {"保质期多久", "长期"}, {"产地是哪里", "景德镇"}};
  int buyer = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    const std::string reply = incoming_reply("网页买家" + std::to_string(++buyer), c.question, "陶瓷杯");
    EXPECT_TRUE(reply.starts_with("KNOWLEDGE:product-knowledge:")) << reply;
    EXPECT_TRUE(reply.ends_with(" " + c.answer + "\n")) << reply;
  }
}

// A sheet analysed and confirmed before heading rows and unanswered rows
// were told apart numbered them as items; the seller deleted those at review
// and reworded the rest. Each fact still answers the topic of its own line.
TEST_F(ConfirmedKnowledgeReplies, SheetsStoredEarlierKeepTheTopicsOfTheirLines) {
  exec(R"sql(
    INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at)
      VALUES ('p-pot', 's1', 'f', '保温壶', 1, 't', 't');
    INSERT INTO product_knowledge (id, product_id, name, raw_content, analysis_status, human_confirmed,
                                   created_at, updated_at)
      VALUES ('k-pot', 'p-pot', '保温壶',
              '问题' || char(9) || '答案' || char(10) || '保温多久' || char(9) || '12小时' || char(10) ||
              '能装热茶吗' || char(9) || char(10) || '颜色' || char(9) || '黑色',
              'confirmed', 1, 't', 't');
    INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) VALUES
      ('k-pot-item-2', 'k-pot', 'customer_reply', '装开水后半天都烫手', 1.0, 'human_confirmed'),
      ('k-pot-item-4', 'k-pot', 'customer_reply', '黑白两款可选', 1.0, 'human_confirmed');
  )sql");
  EXPECT_EQ(dry_run("保温多久", "保温壶").find("text")->string_if(), "装开水后半天都烫手");
  EXPECT_EQ(dry_run("有什么颜色", "保温壶").find("text")->string_if(), "黑白两款可选");
}

// Lines of one sheet that differ only in the topic before the colon (one
// price per colour) are analysed into facts that do not name it; the model
// is told which topic each fact is of, so it can tell the buyer which colour
// costs which. Two colours of one price share one fact.
TEST_F(ConfirmedKnowledgeReplies, FactsOfColonLinesTellTheModelTheirTopics) {
  testing::FakeOpenAiServer server;
  answer_with_model(server);
  exec("INSERT INTO products (id, store_id, platform_product_id, title, enabled, created_at, updated_at)"
       " VALUES ('p-pen', 's1', 'e', '钢笔', 1, 't', 't')");
  const json::Value analyzed =
      invoke("analyze_product_knowledge",
             R"({"input":{"product_id":"p-pen","name":"钢笔","category":"文具","raw_content":)"
             R"("红色：售价59元，现货\n蓝色：售价69元，预售7天发货\n黑色：售价59元，现货\n【包装】礼盒装"}})");
  ASSERT_NO_FATAL_FAILURE(confirm_as_analysed(analyzed));

  incoming_reply("问颜色", "红色和蓝色分别多少钱？包装呢", "钢笔");
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  const std::string& prompt = requests.front().body;
  // The heading the prompt gives a fact: from the 【 before it to the fact.
  const auto heading = [&](std::string_view fact) -> std::string {
    const std::size_t at = prompt.find(fact);
    if (at == std::string::npos) return "(missing)";
    const std::size_t open = at == 0 ? std::string::npos : prompt.rfind("【", at - 1);
    return open == std::string::npos ? "(no heading)" : prompt.substr(open, at - open);
  };
  EXPECT_TRUE(heading("售价69元").starts_with("【钢笔 · 客服口径 · 蓝色（")) << prompt;
  EXPECT_TRUE(heading("售价59元").starts_with("【钢笔 · 客服口径 · 红色、黑色（")) << prompt;
  // A fact that names its topic itself keeps the plain heading.
  EXPECT_TRUE(heading("【包装】礼盒装").starts_with("【钢笔 · 客服口径（")) << prompt;
}

}  // namespace
}  // namespace lumora::product_knowledge
