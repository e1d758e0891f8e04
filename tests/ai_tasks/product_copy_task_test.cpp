/*
 * Tests the product copy task, from the request it sends to the rules a finished answer must meet.
 * Small helpers build answers as raw JSON text: brief_json() writes one image brief, copy_answer()
 * wraps a list of them, and with() or without_last() spoil one detail of a good set. Most failure
 * rows therefore carry a single fault, which ties each error text to its cause. An answer first
 * has to parse; then its title, selling points and briefs are checked against the counts asked for
 * in the brief. The last test calls the check for a set of briefs directly, without a server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_tasks/product_copy_task.h"
#include "ai_tasks/text_task_support.h"
#include "common/json/json.h"

namespace lumora::ai_tasks {
namespace {

using namespace text_task_testing;
using testing::FakeAnswer;

// The values match product_copy.json. The counts, 2 main and 3 detail images, also decide which
// answers are accepted, so answers for this brief need five image briefs in that split.
ProductCopyBrief golden_brief() {
  ProductCopyBrief brief;
  brief.product_name = "无线鼠标";
  brief.category = "电脑外设";
  brief.target_audience = "办公人群";
  brief.tone = "简洁可信";
  brief.manufacturers = {"华南电子", "星河科技"};
  brief.variants = json::Value::array({json::Value::object({{"price", 59}, {"name", "黑色"}})});
  brief.facts = "已核验：2.4G/蓝牙双模\n待核验：续航";
  brief.platform = "淘宝";
  brief.main_image_count = 2;
  brief.detail_image_count = 3;
  brief.visual_style = "极简白";
  return brief;
}

// The index is pasted in without quotes, so a caller can pass 1.5, -1 or a quoted "1" to get a
// wrong type. Text in more must start with a comma, because it follows the last field directly.
std::string brief_json(std::string_view kind, std::string_view index, std::string_view more = "") {
  return std::string(R"({"kind":")") + std::string(kind) + R"(","index":)" + std::string(index) +
         R"(,"goal":"g","scene":"s","composition":"c","visual_focus":"v")" + std::string(more) + "}";
}

// An answer with the given briefs, and a title, three selling points and a
// description unless `head` says otherwise.
std::string copy_answer(const std::vector<std::string>& briefs,
                        std::string_view head = R"("title":"无线鼠标","selling_points":["a","b","c"],"detail_description":"d")") {
  // The head is pasted in as raw members and must not end in a comma, since one is added before
  // image_briefs.
  std::string answer = "{" + std::string(head) + R"(,"image_briefs":[)";
  for (std::size_t i = 0; i < briefs.size(); ++i) answer += (i ? "," : "") + briefs[i];
  return answer + "]}";
}

// Three main and five detail briefs, numbered from 1.
std::vector<std::string> three_and_five() {
  // Positions 0 to 2 hold the main briefs and 3 to 7 the detail briefs; the failure rows pick
  // their targets by these positions.
  std::vector<std::string> briefs;
  for (int i = 1; i <= 3; ++i) briefs.push_back(brief_json("main", std::to_string(i)));
  for (int i = 1; i <= 5; ++i) briefs.push_back(brief_json("detail", std::to_string(i)));
  return briefs;
}

// Needs a list with at least one entry, as pop_back() on an empty vector is undefined.
std::vector<std::string> without_last(std::vector<std::string> briefs) {
  briefs.pop_back();
  return briefs;
}

// The position is not checked and must be below the size of the list.
std::vector<std::string> with(std::vector<std::string> briefs, std::size_t at, std::string replacement) {
  briefs[at] = std::move(replacement);
  return briefs;
}

TEST(ProductCopyTask, SendsTheGoldenRequestAndReturnsTheAnswerAsRead) {
  testing::FakeOpenAiServer server;
  // The kinds MAIN and Detail count like their lower-case forms, and main goes from 1 to 7, so
  // numbers need not be consecutive. Together that makes the 2 main and 3 detail briefs the golden
  // brief asks for.
  std::string answer = "```json\n" +
                       copy_answer({brief_json("MAIN", "1", R"(,"headline":"2.4G 双模","extra":true)"),
                                    brief_json("main", "7"), brief_json("detail", "1"), brief_json("Detail", "2"),
                                    brief_json("detail", "3")},
                                   R"("title":" 无线鼠标 ","selling_points":["a","b","c","d"],"detail_description":"d","note":1)") +
                       "\n```";
  server.on("POST", "/chat/completions", FakeAnswer::chat(answer));
  // The blanks and the newline around the key must be gone from the header checked below.
  auto content = plan_product_copy(settings_for(server), "  " + std::string(kTestKey) + "\n", golden_brief());
  ASSERT_TRUE(content) << content.error();
  auto request = server.last_request();
  EXPECT_EQ(request.body, golden("product_copy.json"));
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kTestKey));
  // The checks do not tidy the answer: the title keeps its blanks, the kind its capitals, and a
  // fourth selling point stays.
  EXPECT_EQ(content->title, " 无线鼠标 ");
  EXPECT_EQ(content->selling_points.size(), 4u);
  ASSERT_EQ(content->image_briefs.size(), 5u);
  EXPECT_EQ(content->image_briefs[0].kind, "MAIN");
  EXPECT_EQ(content->image_briefs[0].headline, "2.4G 双模");
  EXPECT_EQ(content->image_briefs[1].index, 7u);
  // An optional text the model left out is read as empty.
  EXPECT_EQ(content->image_briefs[1].color_direction, "");
}

TEST(ProductCopyTask, OllamaNeedsNoKeyAndEmptyListsAreWrittenAsSuch) {
  testing::FakeOpenAiServer server;
  server.on("POST", "/chat/completions", FakeAnswer::chat(copy_answer({})));
  auto brief = golden_brief();
  brief.manufacturers.clear();
  brief.variants = json::Array{};
  // A negative count is accepted and means that no images are wanted: the answer without briefs
  // passes. The prompt still shows the number as given, -2.
  brief.main_image_count = -2;
  brief.detail_image_count = 0;
  auto content = plan_product_copy(settings_for(server, AiProvider::kOllama), std::nullopt, brief);
  ASSERT_TRUE(content) << content.error();
  auto request = server.last_request();
  EXPECT_FALSE(request.has_header("Authorization"));
  std::string user = request.json()->find("messages")->as_array()[1].find("content")->as_string();
  EXPECT_NE(user.find("\n厂家：\n规格：[]\n"), std::string::npos);
  EXPECT_NE(user.find("主图数量：-2\n详情图数量：0\n"), std::string::npos);
}

TEST(ProductCopyTask, RefusesAndFailsWithItsTexts) {
  testing::FakeOpenAiServer server;
  const std::string l = "商品文案模型";
  // The 8 is the sum of the 3 main and 5 detail images requested at the end of this test.
  const std::string count_error = "商品策划分镜数量错误：需要 8 张，模型返回 ";
  // One text covers a wrong kind, a blank required field, and an index that is 0, missing or
  // repeated.
  const std::string brief_error = "商品策划分镜存在缺失字段、错误类型或重复编号";
  // Wrong types and repeated keys fail while parsing and name the field or value. A missing title
  // does so too, whereas missing selling points or briefs are read as empty lists and fail in the
  // later checks. In the last row position 7, the fifth detail brief, becomes main 4: the total is
  // still 8 and no number repeats, but the split is 4 and 4 instead of 3 and 5.
  std::vector<FailureCase> cases = {
      {"rules source sends nothing, even with a key", std::nullopt, "规则模式不调用模型", Match::kExact,
       AiProvider::kRules},
      {"DeepSeek without a key", std::nullopt, "尚未配置 API 密钥", Match::kExact, AiProvider::kDeepseek, std::nullopt},
      {"OpenAI-compatible with a key of blanks", std::nullopt, "尚未配置 API 密钥", Match::kExact,
       AiProvider::kOpenaiCompatible, "   "},
      {"no object", FakeAnswer::chat("抱歉"), l + "没有返回 JSON 对象"},
      {"last brace before the first", FakeAnswer::chat("}{\"title\":\"t\""), l + "返回的 JSON 不完整"},
      {"no title", FakeAnswer::chat(R"({"detail_description":"d"})"), l + " JSON 无法解析: missing field `title`",
       Match::kPrefix},
      {"title twice", FakeAnswer::chat(R"({"title":"a","title":"b","detail_description":"d"})"),
       l + " JSON 无法解析: duplicate field `title`", Match::kPrefix},
      {"a key twice inside a brief",
       FakeAnswer::chat(copy_answer(with(three_and_five(), 2, R"({"kind":"main","kind":"detail"})"))),
       l + " JSON 无法解析: duplicate field `kind`", Match::kPrefix},
      {"fractional index", FakeAnswer::chat(copy_answer(with(three_and_five(), 0, brief_json("main", "1.5")))),
       l + " JSON 无法解析: invalid type: floating point `1.5`, expected u64", Match::kPrefix},
      {"negative index", FakeAnswer::chat(copy_answer(with(three_and_five(), 0, brief_json("main", "-1")))),
       l + " JSON 无法解析: invalid value: integer `-1`, expected u64", Match::kPrefix},
      {"index as text", FakeAnswer::chat(copy_answer(with(three_and_five(), 0, brief_json("main", "\"1\"")))),
       l + " JSON 无法解析: invalid type: string \"1\", expected u64", Match::kPrefix},
      {"headline null", FakeAnswer::chat(copy_answer(with(three_and_five(), 0, brief_json("main", "1", R"(,"headline":null)")))),
       l + " JSON 无法解析: invalid type: null, expected a string", Match::kPrefix},
      {"blank title",
       FakeAnswer::chat(copy_answer(three_and_five(), R"("title":"  ","selling_points":["a","b","c"],"detail_description":"d")")),
       "商品文案模型返回的标题或详情为空"},
      {"two selling points",
       FakeAnswer::chat(copy_answer(three_and_five(), R"("title":"t","selling_points":["a","b"],"detail_description":"d")")),
       "商品文案模型没有返回至少 3 条完整卖点"},
      {"a blank selling point",
       FakeAnswer::chat(copy_answer(three_and_five(), R"("title":"t","selling_points":["a"," ","c"],"detail_description":"d")")),
       "商品文案模型没有返回至少 3 条完整卖点"},
      {"no selling points", FakeAnswer::chat(R"({"title":"t","detail_description":"d"})"),
       "商品文案模型没有返回至少 3 条完整卖点"},
      {"no briefs", FakeAnswer::chat(R"({"title":"t","selling_points":["a","b","c"],"detail_description":"d"})"),
       count_error + "0 张"},
      {"one brief short", FakeAnswer::chat(copy_answer(without_last(three_and_five()))),
       count_error + "7 张"},
      {"a kind other than main or detail", FakeAnswer::chat(copy_answer(with(three_and_five(), 0, brief_json("scene", "1")))),
       brief_error},
      {"index 0", FakeAnswer::chat(copy_answer(with(three_and_five(), 0, brief_json("main", "0")))), brief_error},
      {"no index", FakeAnswer::chat(copy_answer(with(three_and_five(), 0, R"({"kind":"main","goal":"g","scene":"s","composition":"c","visual_focus":"v"})"))),
       brief_error},
      {"blank goal", FakeAnswer::chat(copy_answer(with(three_and_five(), 0, R"({"kind":"main","index":1,"goal":" ","scene":"s","composition":"c","visual_focus":"v"})"))),
       brief_error},
      {"main 1 and Main 1", FakeAnswer::chat(copy_answer(with(three_and_five(), 1, brief_json("Main", "1")))),
       brief_error},
      {"four main and four detail for three and five",
       FakeAnswer::chat(copy_answer(with(three_and_five(), 7, brief_json("main", "4")))),
       "商品策划分镜的主图或详情图数量与要求不一致"},
  };
  auto shared = answer_path_failures(l);
  cases.insert(cases.end(), shared.begin(), shared.end());
  // The golden brief asks for 2 and 3 images, so the counts are raised here to fit
  // three_and_five(). Without this, the rows about single briefs would not start from a set of the
  // right size.
  expect_failures<GeneratedListingContent>(server, cases, [](const auto& settings, const auto& key) {
    auto brief = golden_brief();
    brief.main_image_count = 3;
    brief.detail_image_count = 5;
    return plan_product_copy(settings, key, brief);
  });
}

TEST(ProductCopyTask, BriefSetNeedsDistinctWellFormedBriefs) {
  // Fills the four required texts in the order goal, scene, composition, visual_focus and leaves
  // the remaining three empty, which the check accepts.
  auto make = [](std::string kind, std::uint64_t index) {
    return GeneratedListingImageBrief{std::move(kind), index, "g", "s", "c", "v", "", "", ""};
  };
  // The same number may appear once per kind, and gaps are allowed: main 1, detail 1 and main 5
  // pass. An empty set passes as well, since counting is not part of this check.
  std::vector<GeneratedListingImageBrief> fine = {make("main", 1), make("detail", 1), make("main", 5)};
  EXPECT_TRUE(check_image_brief_set(fine));
  EXPECT_TRUE(check_image_brief_set({}));
  // Kinds are compared without regard to case, so these two are the same brief number.
  std::vector<GeneratedListingImageBrief> repeated = {make("DETAIL", 2), make("detail", 2)};
  EXPECT_FALSE(check_image_brief_set(repeated));
  auto blank_focus = make("main", 1);
  // The ideographic space counts as blank, although it is not an ASCII space.
  blank_focus.visual_focus = "\u3000";
  EXPECT_FALSE(check_image_brief_set(std::vector{blank_focus}));
}

}  // namespace
}  // namespace lumora::ai_tasks
