/*
 * Pins the shared building blocks of an AI task down to the exact text: the chat request body, the
 * data URL of an image file, the failure wording and the chat history sent along. Most tests feed
 * small literal inputs to one function and compare whole strings, so a change in key order,
 * padding or punctuation fails here. The image tests write real files into a temporary directory,
 * and the history tests build their input with two small helpers and run through a table of cases.
 * No server is involved, and no test depends on another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_tasks/task_frame.h"
#include "common/json/json.h"
#include "common/text.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::ai_tasks {
namespace {

// Whole serialized strings are compared, so key order counts at each level: "content" before
// "role", "detail" before "url". The model name " m " comes out untrimmed, and the temperature
// keeps the number kind it was given: 0.1 stays a fraction and 0 is written as 0, not 0.0.
TEST(ChatRequestBody, WritesKeysInByteOrderAndTheTemperatureKind) {
  json::Array messages{text_message("system", "你好"), text_message("user", "u")};
  auto text_body = chat_request_body(" m ", messages, json::Value(0.1), 600);
  EXPECT_EQ(json::to_text(text_body),
            R"({"max_tokens":600,"messages":[{"content":"你好","role":"system"},{"content":"u","role":"user"}],)"
            R"("model":" m ","stream":false,"temperature":0.1})");

  json::Array parts{text_part("看图"), image_part("data:image/png;base64,AA==")};
  auto vision_body = chat_request_body("vl", {text_message("system", "s"), parts_message("user", parts)},
                                       json::Value(0), 700);
  EXPECT_EQ(json::to_text(vision_body),
            R"({"max_tokens":700,"messages":[{"content":"s","role":"system"},{"content":[{"text":"看图","type":"text"},)"
            R"({"image_url":{"detail":"high","url":"data:image/png;base64,AA=="},"type":"image_url"}],"role":"user"}],)"
            R"("model":"vl","stream":false,"temperature":0})");
}

TEST(DataUrl, EncodesStandardPaddedBase64AndPicksTheMimeType) {
  // One to six bytes cover both padding lengths and none. The last entry passes its length of 3
  // explicitly, because a plain literal would stop at the zero byte; ff fe 00 splits into the
  // six-bit groups 63, 63, 56, 0, which gives "//4A".
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, encoded] : vectors) EXPECT_EQ(base64_encode(bytes), encoded) << bytes;
  EXPECT_EQ(data_url("image/webp", "foo"), "data:image/webp;base64,Zm9v");

  // The last extension decides, whatever its case, so "e.jpg.png" is a PNG. Unlisted or absent
  // extensions fall back to image/png rather than failing.
  const std::pair<std::string, std::string_view> types[] = {
      {"a.JPG", "image/jpeg"}, {"b.jpeg", "image/jpeg"}, {"c.WebP", "image/webp"},
      {"d.gif", "image/png"},  {"noext", "image/png"},     {"e.jpg.png", "image/png"},
  };
  for (const auto& [name, type] : types) EXPECT_EQ(image_mime_type(name), type) << name;
}

TEST(DataUrl, ImageFileMustHoldOneByteToTwentyMebibytes) {
  testing::TempDir dir;
  const ImageFileTexts texts{"无法读取随拍图: ", "随拍图为空或超过 20 MB"};
  testing::write_bytes(dir / "empty.png", "");
  // The limit is inclusive: exactly kMaxTaskImageBytes must pass, and one byte more must fail with
  // the same text as an empty file.
  testing::write_bytes(dir / "limit.jpg", std::string(kMaxTaskImageBytes, 'x'));
  testing::write_bytes(dir / "over.png", std::string(kMaxTaskImageBytes + 1, 'x'));
  testing::write_bytes(dir / "small.webp", "foo");

  EXPECT_EQ(read_image_data_url(dir / "small.webp", texts), "data:image/webp;base64,Zm9v");
  auto limit = read_image_data_url(dir / "limit.jpg", texts);
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_TRUE(limit->starts_with("data:image/jpeg;base64,eHh4"));
  // Base64 turns each 3 bytes into 4 characters. 20 MiB is 20,971,520 bytes, or 6,990,506 full
  // groups with 2 bytes left over, and those need one more padded group; hence the + 4. A limit
  // divisible by 3 would make that term wrong.
  EXPECT_EQ(limit->size(), std::string("data:image/jpeg;base64,").size() + kMaxTaskImageBytes / 3 * 4 + 4);
  EXPECT_EQ(read_image_data_url(dir / "empty.png", texts).error(), "随拍图为空或超过 20 MB");
  EXPECT_EQ(read_image_data_url(dir / "over.png", texts).error(), "随拍图为空或超过 20 MB");
  auto missing = read_image_data_url(dir / "missing.png", texts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法读取随拍图: 文件或文件夹不存在，请检查它是否已被移动或删除");
  auto folder = read_image_data_url(dir.path(), texts);
  ASSERT_FALSE(folder);
  // For a folder only the prefix is fixed; the reason after it is left open, unlike the missing
  // file above.
  EXPECT_TRUE(folder.error().starts_with("无法读取随拍图: ")) << folder.error();
}

TEST(AnswerTexts, AreBuiltFromTheLabelAndFamily) {
  // The texts that end in a colon or a space are prefixes to which the caller adds the detail, so
  // their trailing space is part of the contract.
  auto text = answer_texts("页面按钮识别", TaskFamily::kTextOrPlanning, false);
  EXPECT_EQ(text.call_failed, "页面按钮识别调用失败: ");
  EXPECT_EQ(text.not_json, "页面按钮识别响应不是有效 JSON: ");
  EXPECT_EQ(text.http_status, "页面按钮识别返回 HTTP ");
  EXPECT_EQ(text.no_content, "页面按钮识别响应缺少正文");
  EXPECT_EQ(text.no_error_detail, "未提供错误详情");
  EXPECT_FALSE(text.check_balance);
  auto vision = answer_texts("背景视觉质检", TaskFamily::kVision, true);
  EXPECT_EQ(vision.no_error_detail, "服务未提供详细原因");
  EXPECT_TRUE(vision.check_balance);

  EXPECT_EQ(http_status_line(404), "404 Not Found");
  EXPECT_EQ(http_status_line(401), "401 Unauthorized");
  EXPECT_EQ(http_status_line(402), "402 Payment Required");
  // A code without a known reason still gives a full line, with a placeholder after the number.
  EXPECT_EQ(http_status_line(599), "599 <unknown status code>");
}

// Pairs are direction and text, listed oldest first, the order history_chat_messages expects.
std::vector<HistoryMessage> history_of(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  std::vector<HistoryMessage> history;
  for (const auto& [direction, text] : pairs) history.push_back({direction, text});
  return history;
}

// Counts repeats of the piece, not bytes: 800 of the default character take 2,400 bytes in UTF-8.
// That keeps a byte count from passing as a character count in the cases below.
std::string chars(std::size_t count, std::string_view piece = "字") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

struct HistoryCase {
  std::string name;
  std::vector<HistoryMessage> history;
  std::vector<std::pair<std::string, std::size_t>> expected;  // role and character count, oldest first
};

TEST(HistoryChatMessages, KeepsTheNewestWithinTheCharacterBudget) {
  // The cases fix the budget at 2,400 characters, counted from the newest back. In the second, 10
  // + 795 + 800 = 1,605 fits and another 800 would not. In the last, the SYSTEM text uses up 800
  // although it is not sent, so the single oldest character would make 2,401 and is dropped.
  const HistoryCase cases[] = {
      {"four of 800: the oldest is left out",
       history_of({{"INBOUND", chars(800, "a")}, {"OUTBOUND", chars(800)}, {"INBOUND", chars(800)},
                   {"OUTBOUND", chars(800)}}),
       {{"assistant", 800}, {"user", 800}, {"assistant", 800}}},
      {"800, 800, 795, 10: with the oldest the count would reach 2,405",
       history_of({{"INBOUND", chars(800)}, {"INBOUND", chars(800)}, {"OUTBOUND", chars(795)},
                   {"INBOUND", chars(10)}}),
       {{"user", 800}, {"assistant", 795}, {"user", 10}}},
      {"a newest text of 3,000 is cut to 800 and taken", history_of({{"INBOUND", chars(3000)}}),
       {{"user", 800}}},
      {"blank texts are skipped and do not count",
       history_of({{"INBOUND", chars(800)}, {"OUTBOUND", " \n "}, {"INBOUND", chars(800)},
                   {"OUTBOUND", chars(800)}}),
       {{"user", 800}, {"user", 800}, {"assistant", 800}}},
      {"another direction is left out but counted",
       history_of({{"INBOUND", "早"}, {"SYSTEM", chars(800)}, {"OUTBOUND", chars(800)}, {"INBOUND", chars(800)}}),
       {{"assistant", 800}, {"user", 800}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto messages = history_chat_messages(c.history);
    // Stops the test on a size mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(messages.size(), c.expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].find("role")->as_string(), c.expected[i].first);
      EXPECT_EQ(char_count(messages[i].find("content")->as_string()), c.expected[i].second);
    }
  }
}

TEST(HistoryChatMessages, TrimsTextsAndKeepsChronologicalOrder) {
  auto messages = history_chat_messages(history_of({{"INBOUND", "  在吗 "}, {"OUTBOUND", "在的\n"}}));
  EXPECT_EQ(json::to_text(json::Value(messages)),
            R"([{"content":"在吗","role":"user"},{"content":"在的","role":"assistant"}])");
}

TEST(ChatMessageFromJson, KeepsOnlyStringRoleAndContent) {
  std::vector<json::Value> messages{
      text_message("system", "s"),
      parts_message("user", {text_part("t")}),
      json::Value::object({{"content", "no role"}}),
      json::Value::object({{"role", 1}, {"content", "x"}}),
      json::Value("not an object"),
      text_message("user", ""),
  };
  EXPECT_EQ(chat_message_from_json(messages[0]), (MessagePair{"system", "s"}));
  EXPECT_FALSE(chat_message_from_json(messages[1]));
  // The list form skips the entries that the single form rejects: content given as parts, a
  // missing role, a numeric role, a value that is no object. An empty content string is still a
  // string and is kept.
  auto pairs = chat_messages_from_json(messages);
  EXPECT_EQ(pairs, (std::vector<MessagePair>{{"system", "s"}, {"user", ""}}));
}

}  // namespace
}  // namespace lumora::ai_tasks
