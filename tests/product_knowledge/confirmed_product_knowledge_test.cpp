// Confirmed product facts as reply knowledge, on a real database file: which
// products and items contribute, in what order, what suppresses an item, how
// an entry is filled, and one dry run that answers from such an entry.
#include "product_knowledge/confirmed_product_knowledge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "product_knowledge/product_knowledge_item.h"
#include "stores/invoked_home.h"
#include "support/schema_database.h"

namespace lumora::product_knowledge {
namespace {

// Store s1 sells 云雾绿茶 twice (p-old stored with spaces around the title,
// p-new more recently updated), once disabled (p-off); store s2 sells it too.
// 白茶's sheet is still waiting for review.
constexpr std::string_view kFixture = R"sql(
INSERT INTO stores (id, name, platform, created_at, updated_at) VALUES
  ('s1', '茶铺', 'taobao', 't', 't'), ('s2', '别家', 'taobao', 't', 't');
INSERT INTO products (id, store_id, platform_product_id, title, category, enabled, created_at, updated_at) VALUES
  ('p-old', 's1', 'a', '  云雾绿茶 ', '茶叶', 1, 't', '2025-01-01'),
  ('p-new', 's1', 'b', '云雾绿茶', '绿茶', 1, 't', '2025-02-01'),
  ('p-off', 's1', 'c', '云雾绿茶', '绿茶', 0, 't', '2025-03-01'),
  ('p-s2', 's2', 'a', '云雾绿茶', '绿茶', 1, 't', '2025-03-01'),
  ('p-white', 's1', 'd', '白茶', '白茶', 1, 't', '2025-01-01');
INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at) VALUES
  ('k-old', 'p-old', '云雾绿茶', 'confirmed', 1, 't', 't'),
  ('k-new', 'p-new', '云雾绿茶', 'confirmed', 1, 't', 't'),
  ('k-off', 'p-off', '云雾绿茶', 'confirmed', 1, 't', 't'),
  ('k-s2', 'p-s2', '云雾绿茶', 'confirmed', 1, 't', 't'),
  ('k-white', 'p-white', '白茶', 'needs_review', 0, 't', 't');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) VALUES
  ('k-old-item-1', 'k-old', 'customer_reply', '七天无理由退换', 1.0, 'human_confirmed'),
  ('k-old-item-2', 'k-old', 'feature', ' 七天无理由退换　', 1.0, 'human_confirmed'),
  ('k-old-item-3', 'k-old', 'image_suggestion', '展示茶汤', 1.0, 'human_confirmed'),
  ('k-old-item-4', 'k-old', 'Feature', '清香回甘', 1.0, 'human_confirmed'),
  ('k-old-item-5', 'k-old', 'usage', '满49包邮', 1.0, 'human_confirmed'),
  ('k-old-item-6', 'k-old', 'usage', '七天无理由退换 ', 1.0, 'human_confirmed'),
  ('k-new-item-1', 'k-new', 'warning', '七天无理由退换', 1.0, 'human_confirmed'),
  ('k-new-item-2', 'k-new', 'faq', '满49包邮', 1.0, 'human_confirmed'),
  ('k-off-item-1', 'k-off', 'feature', '停售', 1.0, 'human_confirmed'),
  ('k-s2-item-1', 'k-s2', 'feature', '别家的话', 1.0, 'human_confirmed'),
  ('k-white-item-1', 'k-white', 'feature', '待审核', 0.8, 'local_analyzer_v1');
INSERT INTO knowledge (id, store_id, knowledge_type, product_id, title, answer, updated_at, created_at) VALUES
  ('kn-ship', 's1', 'PRODUCT', 'p-old', '包邮', ' 满49包邮 ', '2025-05-01', 't'),
  ('kn-all', '', 'FREEFORM', '', '口感', '清香回甘', '2025-04-01', 't');
UPDATE knowledge SET applies_to_all_stores = 1 WHERE id = 'kn-all';
)sql";

// GoogleTest builds a new fixture object for each TEST_F, so database_ and its rows are made anew
// each time. That is why one test here may drop a table without disturbing the others.
class ConfirmedProductKnowledgeTest : public ::testing::Test {
 protected:
  void SetUp() override { database_.exec(kFixture); }

  // Flattens the loaded entries to "id@product_id" in load order, so one vector comparison checks
  // membership, order and product link together. An entry tied to no product ends in a bare "@",
  // as in "kn-all@".
  std::vector<std::string> ids(const std::optional<std::string>& title, std::string_view store = "s1") {
    auto entries = load_confirmed_product_knowledge_entries(database_.connection(), store, title);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. The run goes on after a failure, so the check below keeps an error result
    // from being dereferenced and the caller gets an empty vector.
    EXPECT_TRUE(entries) << entries.error();
    std::vector<std::string> out;
    if (entries) {
      for (const pipeline::KnowledgeEntry& entry : *entries) out.push_back(entry.id + "@" + entry.product_id);
    }
    return out;
  }

  testing::SchemaDatabase database_;
};

TEST_F(ConfirmedProductKnowledgeTest, WhichProductsAndItemsContribute) {
  // Expected at the head of the list in each case below, whatever the title. kn-ship has the later
  // updated_at (2025-05-01 against 2025-04-01) and comes first; kn-all has an empty store_id and
  // arrives through applies_to_all_stores.
  const std::vector<std::string> store_only = {"kn-ship@p-old", "kn-all@"};
  // extra is what the title adds after store_only; an empty list means the title adds nothing and
  // is still no error.
  struct Case {
    std::string name;
    std::optional<std::string> title;
    std::vector<std::string> extra;
  };
  // A title has to match whole once trimmed, and the ideographic space counts as white space. In
  // the last case p-old has six items and loses 2, 3, 5 and 6, and p-new keeps both of its own,
  // which makes four extras. p-off has the latest updated_at of the store's products but is
  // disabled, so its item must not show up.
  const Case cases[] = {
      {"no title", std::nullopt, {}},
      {"empty title", "", {}},
      {"white space only", " \t　", {}},
      {"the no-product placeholder", "　未关联商品 ", {}},
      {"no product of that title", "红茶", {}},
      {"only part of a title", "云雾", {}},
      {"a sheet not yet confirmed", "白茶", {}},
      // p-new first (newer); p-old's items: 2 and 6 repeat 1 after trimming,
      // 3 is a picture hint, 5 repeats the store's entry for p-old. kn-all's
      // answer equals item 4 but names no product, and p-new's repeats of
      // p-old's facts belong to another product: all of those stay.
      {"the products of the title",
       "　云雾绿茶 ",
       {"product-knowledge:k-new-item-1@p-new", "product-knowledge:k-new-item-2@p-new",
        "product-knowledge:k-old-item-1@p-old", "product-knowledge:k-old-item-4@p-old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = store_only;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    // Compares whole vectors, so a surplus entry or a swapped pair fails as surely as a missing
    // one.
    EXPECT_EQ(ids(c.title), expected);
  }
  // Another store sees its own product only (and the knowledge for all stores).
  EXPECT_EQ(ids("云雾绿茶", "s2"), (std::vector<std::string>{"kn-all@", "product-knowledge:k-s2-item-1@p-s2"}));
}

TEST_F(ConfirmedProductKnowledgeTest, EntryCarriesTheTrimmedTitleLabelAndStoredContent) {
  // The title passed in has a space before it and a tab after, while p-old's stored title has its
  // own spaces. The expected texts below hold neither, so both sides have to be trimmed.
  auto entries = load_confirmed_product_knowledge_entries(database_.connection(), "s1", std::string(" 云雾绿茶\t"));
  ASSERT_TRUE(entries) << entries.error();
  // Two store entries, two from p-new and two from p-old. This must be fatal, since the lines
  // below index up to 5.
  ASSERT_EQ(entries->size(), 6u);
  // Index 4 is the first p-old entry. The full text pins how it is filled: the title joins product
  // title and label with " · ", the question joins title, label and content with spaces, and the
  // category comes from the product row. updated_at is a fixed word and not a date, so it cannot
  // tell that an item was edited.
  EXPECT_EQ(json::to_text((*entries)[4]),
            R"({"id":"product-knowledge:k-old-item-1","store_id":"s1","knowledge_type":"PRODUCT","product_id":"p-old",)"
            R"("product_title":"云雾绿茶","title":"云雾绿茶 · 客服口径","category":"茶叶",)"
            R"("question":"云雾绿茶 客服口径 七天无理由退换","answer":"七天无理由退换",)"
            R"("guidance":"只依据已确认产品事实回答；超出事实范围时转人工核实","source_message_id":"",)"
            R"("incorrect_reply":"","keywords":"","approved":true,"applies_to_all_stores":false,)"
            R"("store_ids":["s1"],"updated_at":"product_knowledge_confirmed"})");
  // An unknown stored type reads as customer_reply; the other labels by type.
  EXPECT_EQ((*entries)[5].title, "云雾绿茶 · 客服口径");
  // Indexes 2 and 3 are p-new's warning and faq items, whose labels differ from the one p-old's
  // items get.
  EXPECT_EQ((*entries)[2].title, "云雾绿茶 · 注意事项");
  EXPECT_EQ((*entries)[3].title, "云雾绿茶 · 常见问题");
  // p-new and p-old share a title but not a category (绿茶 against 茶叶), so this shows that each
  // entry takes the category of its own product.
  EXPECT_EQ((*entries)[3].category, "绿茶");
}

// This list is the plain one: repeats and the picture hint, which the reply entries leave out, are
// all still here, so p-old gives six items and not two.
TEST_F(ConfirmedProductKnowledgeTest, ConfirmedItemsOfOneProduct) {
  auto items = list_confirmed_product_knowledge_items(database_.connection(), "p-old");
  ASSERT_TRUE(items) << items.error();
  std::string listed;
  for (const ProductKnowledgeItem& item : *items) {
    listed += json::to_text(item) + "\n";
  }
  // Item 4 is stored with type 'Feature', so finding it as customer_reply shows that the fallback
  // is applied when the row is read. Searching the joined text lets a failure print every item.
  EXPECT_NE(listed.find(R"({"id":"k-old-item-4","knowledge_id":"k-old","item_type":"customer_reply",)"
                        R"("content":"清香回甘","confidence":1.0,"source":"human_confirmed"})"),
            std::string::npos)
      << listed;
  ASSERT_EQ(items->size(), 6u);
  EXPECT_EQ((*items)[0].id, "k-old-item-1");
  EXPECT_EQ((*items)[5].id, "k-old-item-6");
  // p-white does have a stored item, but its sheet is unconfirmed; the other two ids match no
  // product. All three must give a successful empty list, not an error.
  for (std::string_view product : {"p-white", "", "nope"}) {
    auto none = list_confirmed_product_knowledge_items(database_.connection(), product);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty()) << product;
  }
}

TEST(ProductKnowledgeItemTypeTest, StoredTextReadsExactNamesElseCustomerReply) {
  using T = ProductKnowledgeItemType;
  // The first nine rows are the exact stored names. The last three show that matching neither
  // ignores case nor trims: "FAQ" and " faq" both miss kFaq.
  const std::pair<std::string_view, T> cases[] = {
      {"feature", T::kFeature},         {"usage", T::kUsage},
      {"specification", T::kSpecification}, {"selling_point", T::kSellingPoint},
      {"faq", T::kFaq},                 {"warning", T::kWarning},
      {"audience", T::kAudience},       {"customer_reply", T::kCustomerReply},
      {"image_suggestion", T::kImageSuggestion}, {"", T::kCustomerReply},
      {"FAQ", T::kCustomerReply},       {" faq", T::kCustomerReply},
  };
  for (const auto& [text, type] : cases) {
    EXPECT_EQ(item_type_from_stored_text(text), type) << text;
    // Checks the way back to text only for exact names. "FAQ" reads as kCustomerReply, whose text
    // is "customer_reply", so comparing it with the input would fail; the second half of the
    // condition keeps the real customer_reply row in the check.
    if (type != T::kCustomerReply || text == "customer_reply") {
      EXPECT_EQ(json::enum_text(type), text);
    }
  }
}

TEST_F(ConfirmedProductKnowledgeTest, DatabaseFailureGivesItsTextAndNoList) {
  // Makes the item query itself fail while the stores, products and sheets stay readable.
  database_.exec("DROP TABLE product_knowledge_items");
  auto entries = load_confirmed_product_knowledge_entries(database_.connection(), "s1", std::string("云雾绿茶"));
  ASSERT_FALSE(entries);
  // The SQLite message has to come through to the caller, so that the failure is not taken for a
  // product without facts.
  EXPECT_NE(entries.error().find("no such table: product_knowledge_items"), std::string::npos) << entries.error();
  // Without a product to look up, the items are never read.
  EXPECT_TRUE(load_confirmed_product_knowledge_entries(database_.connection(), "s1", std::nullopt));
}

// A reply's knowledge, read before its model call, is looked at again when
// the reply is stored: every entry of 云雾绿茶 stands until one of them is
// deleted or edited; a change elsewhere leaves them standing.
TEST_F(ConfirmedProductKnowledgeTest, EntriesStandUntilOneOfThemIsDeletedOrEdited) {
  // change is one SQL statement run between reading the entries and checking them; an empty string
  // runs nothing. kn-new would join a fresh load for s1, yet it was not among the entries read, so
  // they still stand. In the k-old-item-4 case the entry's updated_at is a fixed word, so
  // comparing dates alone would miss the edit.
  const struct Case {
    const char* change;
    bool stands;
  } cases[] = {
      {"", true},
      {"INSERT INTO knowledge (id, store_id, knowledge_type, title, answer, updated_at, created_at) "
       "VALUES ('kn-new', 's1', 'FREEFORM', '新品', '新品上市', '2025-07-01', 't')",
       true},
      {"UPDATE product_knowledge_items SET content = '别的' WHERE id = 'k-s2-item-1'", true},
      {"UPDATE product_knowledge SET human_confirmed = 0 WHERE id = 'k-white'", true},
      {"DELETE FROM knowledge WHERE id = 'kn-ship'", false},
      {"UPDATE knowledge SET answer = '满99包邮', updated_at = '2025-06-01' WHERE id = 'kn-all'", false},
      {"UPDATE knowledge SET enabled = 0 WHERE id = 'kn-ship'", false},
      {"UPDATE knowledge SET approved = 0 WHERE id = 'kn-all'", false},
      {"DELETE FROM product_knowledge_items WHERE id = 'k-new-item-2'", false},
      {"UPDATE product_knowledge_items SET content = '满99包邮' WHERE id = 'k-old-item-4'", false},
      {"UPDATE product_knowledge SET human_confirmed = 0 WHERE id = 'k-old'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case runs inside its own savepoint, so every change starts from the same fixture rows
    // and a deletion in one case cannot decide the next.
    database_.exec("SAVEPOINT change");
    // Has to run before the change, because the versions must record what a reply would have read
    // at that time.
    auto entries = load_confirmed_product_knowledge_entries(database_.connection(), "s1", std::string("云雾绿茶"));
    ASSERT_TRUE(entries) << entries.error();
    std::vector<KnowledgeVersion> versions;
    for (const pipeline::KnowledgeEntry& entry : *entries) versions.push_back(knowledge_version(entry));
    // Guards against an empty pass: with no versions the check answers true, as the end of this
    // test shows, and the cases that expect true would prove nothing.
    ASSERT_EQ(versions.size(), 6u);
    if (*c.change != '\0') database_.exec(c.change);
    auto stands = knowledge_versions_stand(database_.connection(), versions);
    ASSERT_TRUE(stands) << stands.error();
    EXPECT_EQ(*stands, c.stands);
    // ROLLBACK TO undoes the change but leaves the savepoint open, and RELEASE then removes it so
    // that the next round does not nest. In the opposite order the change would be kept.
    database_.exec("ROLLBACK TO change");
    database_.exec("RELEASE change");
  }
  // Nothing cited stands without a read.
  EXPECT_TRUE(knowledge_versions_stand(database_.connection(), {}).value_or(false));
}

// Gives the dry run a suite of its own on InvokedHome, without the rows of kFixture; the test
// inserts the few it needs.
class ConfirmedKnowledgeDryRun : public stores::InvokedHome {};

TEST_F(ConfirmedKnowledgeDryRun, ConfirmedFactAnswersUnderTheRulesSource) {
  // Chooses the "rules" provider with the gateway off, so the answer expected below has to come
  // from stored knowledge and not from a model's wording.
  auto saved = run("save_settings",
                   R"({"input":{"default_mode":"draft","confidence_threshold":0.9,"reply_delay_ms":0,"max_auto_replies":2,)"
                   R"("quiet_hours_enabled":false,"quiet_hours_start":"22:00","quiet_hours_end":"07:00","ai_provider":"rules",)"
                   R"("ai_base_url":"http://127.0.0.1:9/v1","ai_model":"m","gateway_enabled":false,"has_api_key":false,)"
                   R"("redact_logs":false,"risk_keywords":"","sensitive_alert_enabled":false,"sensitive_alert_keywords":"",)"
                   R"("system_prompt":"提示","fallback_reply":"稍等，我帮您确认。"}})");
  // Fatal, because the answers below depend on these settings having been stored.
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // The product row names neither category nor enabled, so the column defaults apply, and the
  // product must count as enabled under them for its item to contribute.
  exec(R"sql(
INSERT INTO stores (id, name, platform, created_at, updated_at) VALUES ('s1', '茶铺', 'taobao', 't', 't');
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
  VALUES ('p1', 's1', 'a', '云雾绿茶', 't', 't');
INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at)
  VALUES ('k1', 'p1', '云雾绿茶', 'confirmed', 1, 't', 't');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source)
  VALUES ('k1-item-1', 'k1', 'customer_reply', '云雾绿茶每盒二百五十克，独立小袋包装。', 1.0, 'human_confirmed');
)sql");
  // The question is only the opening of the stored answer, and the product title has spaces around
  // it, so trimming is also exercised through the command.
  const std::string input =
      R"({"input":{"text":"云雾绿茶每盒二百五十克","storeId":"s1","productTitle":" 云雾绿茶 "}})";
  const json::Value answer = invoke("debug_role_reply", input);
  // The source is "KNOWLEDGE:" followed by the entry id, which is itself "product-knowledge:"
  // followed by the item id.
  EXPECT_EQ(answer.find("source")->string_if(), "KNOWLEDGE:product-knowledge:k1-item-1") << json::to_text(answer);
  // 独立小袋包装 occurs in the stored item but not in the question, so finding it shows that the reply
  // carries the fact and does not merely echo the buyer's words.
  EXPECT_NE(answer.find("text")->string_if().value_or("").find("独立小袋包装"), std::string::npos)
      << json::to_text(answer);
  // The same question without the product gets no such answer.
  const json::Value unlinked = invoke(
      "debug_role_reply", R"({"input":{"text":"云雾绿茶每盒二百五十克","storeId":"s1","productTitle":"未关联商品"}})");
  // Rules out only this item as the source; which other source answers is left open.
  EXPECT_NE(unlinked.find("source")->string_if(), "KNOWLEDGE:product-knowledge:k1-item-1");
}

}  // namespace
}  // namespace lumora::product_knowledge
