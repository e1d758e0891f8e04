// The product photo recognition against the fake AI service: the request,
// the repaired and shortened reading of the answer into the 18 facts, and
// each failure with its text.
#include <gtest/gtest.h>

#include "ai_tasks/task_frame.h"
#include "ai_tasks/vision/photo_recognition.h"
#include "common/base64.h"
#include "common/json/json.h"
#include "imaging/image_library.h"
#include "support/oriented_jpeg.h"
#include "support/scoped_tmpdir.h"
#include "support/temp_dir.h"
#include "vision_task_fixture.h"

// Records are spelled with designated initializers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumora::ai_tasks {
namespace {

using lumora::testing::FakeAnswer;
using vision_test::AnswerCase;

// The expected failure texts for bad answers are built from this label, for example the label
// followed by " JSON 无法解析: ". The tests of the checks and of the unreachable service spell their
// texts out in full instead.
constexpr std::string_view kLabel = "随拍图识别";
// Wording from this task's prompt, handed to on_body so that the canned answer is tied to a
// request that carries it. A change to the prompt's wording has to be made here and in the golden
// file.
constexpr std::string_view kFingerprint = "你是专业的商品视觉识别与电商资料整理助手。";

class PhotoRecognitionTest : public vision_test::VisionTaskTest {
 protected:
  // Registers the given text as the model's reply and runs one recognition. The photo is the plain
  // text "jpeg-bytes", which is enough because a file that cannot be decoded is still sent. The
  // table test calls this once per case on the same server, so it relies on each new registration
  // taking effect for the next request.
  Result<RecognizedListingPhoto> run(std::string_view content) {
    server_.on("POST", "/chat/completions", FakeAnswer::chat(content));
    return recognize_listing_photo(service(), write_file("photo.jpg", "jpeg-bytes"), "image/jpeg");
  }
};

TEST_F(PhotoRecognitionTest, SendsThePhotoWithTheCallersMimeType) {
  server_.on_body("/chat/completions", std::string(kFingerprint),
                  FakeAnswer::chat(R"({"product_name":"罗技 M330 无线鼠标","brand":"罗技"})"));
  // JPEG bytes under the caller's "image/png": the type is never checked
  // against the content.
  auto facts = recognize_listing_photo(service(), write_file("photo.jpg", "\xff\xd8\xff\xe0jpeg"), "image/png");
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->product_name, "罗技 M330 无线鼠标");
  EXPECT_EQ(facts->brand, "罗技");

  const auto request = server_.last_request();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(vision_test::kKey));
  // The golden file covers only the body, so the path and the authorization header are checked
  // separately above.
  vision_test::expect_golden("photo_recognition.json", request.body);
}

// A phone photo stored sideways (EXIF orientation 6) is sent upright as a
// JPEG, whatever type the caller named; the copy is gone afterwards.
TEST_F(PhotoRecognitionTest, SendsASidewaysPhonePhotoUpright) {
  // Needed before the test builds its own JPEG and decodes the one that was sent.
  ASSERT_TRUE(imaging::start_image_library());
  lumora::testing::TempDir scratch;
  // Temporary files are directed into the empty scratch folder, so that a leftover upright copy
  // can be found there at the end. The declaration order matters: tmpdir is destroyed before the
  // folder it points to.
  const lumora::testing::ScopedTmpdir tmpdir(scratch.path());
  server_.on("POST", "/chat/completions", FakeAnswer::chat("{}"));
  // Stored 80 wide and 60 tall: upright, the photo is 60 x 80.
  const std::string stored = lumora::testing::jpeg_with_orientation(imaging::RgbaImage(80, 60, {90, 90, 90, 255}), 6);
  ASSERT_TRUE(recognize_listing_photo(service(), write_file("侧拍.jpg", stored), "image/png"));

  // The second message holds the content parts, and its second part is the picture.
  const auto parts = server_.last_request().json()->find("messages")->as_array()[1].find("content")->as_array();
  const std::string url = parts[1].find("image_url")->find("url")->as_string();
  const std::string prefix = "data:image/jpeg;base64,";
  // This must stop the test on failure, because substr below throws when the text is shorter than
  // the prefix. Only the first 40 characters are printed, to keep the base64 data out of the log.
  ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  const std::string sent = *base64_decode_strict(url.substr(prefix.size()));
  // libvips reads from this memory without copying it, so sent has to outlive picture. Being
  // declared first, it is destroyed last.
  imaging::VipsImagePtr picture(vips_image_new_from_buffer(sent.data(), sent.size(), "", nullptr));
  ASSERT_TRUE(picture);
  // The file was stored as 80 x 60, so swapped sides show that the pixels themselves were turned.
  EXPECT_EQ(imaging::image_width(picture.get()), 60);
  EXPECT_EQ(imaging::image_height(picture.get()), 80);
  // The photo is written through write_file, outside this folder, so anything found here would be
  // a temporary copy that was not removed.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST_F(PhotoRecognitionTest, ReadsTheAnswerAfterRepairAndShortening) {
  // No two neighbours alike, no character that JSON would escape.
  const std::string distinct = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#$%&()*+,-./:;<=>?@[]^_`{|}~";
  // Fourteen entries against a limit of twelve: s13 and s14 must be dropped, without an ellipsis
  // or any other mark in the list.
  const std::string scenes = R"(["s1","s2","s3","s4","s5","s6","s7","s8","s9","s10","s11","s12","s13","s14"])";
  struct Case {
    std::string name;
    std::string content;
    RecognizedListingPhoto expected;
  };
  // The cases fix the order of the clean-up as well as its limits. Runs are shortened before the
  // length is measured: 81 times "c" becomes 8 and gets no ellipsis, while 81 different characters
  // become 80 plus an ellipsis. A cut-off answer loses only its unfinished last text, so "M3" is
  // not kept as a model name. Text around the JSON object is ignored.
  const std::vector<Case> cases = {
      {"an empty object gives 18 empty fields", "{}", {}},
      {"other keys are dropped, a repeated key keeps its last value",
       R"(识别结果：{"brand":"A","confidence":0.9,"brand":"罗技"} 完毕)", {.brand = "罗技"}},
      {"cut off inside a string of a list: closed after the last whole text",
       R"({"product_name":"罗技鼠标","brand":"罗技","visible_text":["Logitech","M33)",
       {.product_name = "罗技鼠标", .brand = "罗技", .visible_text = {"Logitech"}}},
      {"cut off after a comma inside a list",
       R"({"brand":"罗技","components":["滚轮","侧键",)", {.brand = "罗技", .components = {"滚轮", "侧键"}}},
      {"cut off inside a text field: the field is lost, the rest kept",
       R"({"brand":"罗技","model":"M3)", {.brand = "罗技"}},
      {"long runs, long texts and long lists are shortened",
       R"({"model":"MMMMMMMMMMMMMMMMMMMM","usage_scenes":)" + scenes + R"(,"color":")" + std::string(81, 'c') + R"("})",
       {.model = "MMMMMMMM",
        .color = std::string(8, 'c'),
        .usage_scenes = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12"}}},
      {"a text of 81 different characters keeps 80 and an ellipsis",
       R"({"specification":")" + distinct.substr(0, 81) + R"("})",
       {.specification = distinct.substr(0, 80) + "\u2026"}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    auto facts = run(entry.content);
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(*facts, entry.expected);
  }
}

// The writer leaves out no key, even for empty values, and follows the field order, which the
// literal below pins. The reader takes its own output back unchanged, so a stored record survives
// a round trip.
TEST_F(PhotoRecognitionTest, WrittenBackEveryKeyAppearsInFieldOrder) {
  auto facts = run(R"({"brand":"罗技"})");
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(json::to_text(*facts),
            R"({"product_name":"","category":"","manufacturer":"","brand":"罗技","model":"","product_type":"",)"
            R"("product_function":"","materials":"","specification":"","color":"","components":[],"functions":[],)"
            R"("usage_scenes":[],"structure_hint":"","visible_facts":[],"visible_text":[],"visual_features":[],)"
            R"("uncertain_fields":[]})");
  auto read_back = json::from_text<RecognizedListingPhoto>(json::to_text(*facts));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(*read_back, *facts);
}

TEST_F(PhotoRecognitionTest, AnswerFailuresGiveTheLabelledTexts) {
  // The server's port is known only at run time, so the address for the expected texts is put
  // together here.
  auto cases = vision_test::common_answer_cases(kLabel, /*plain_rule=*/false, /*balance=*/true,
                                                "127.0.0.1:" + std::to_string(server_.port()));
  const std::string unparsable = std::string(kLabel) + " JSON 无法解析: ";
  // A wrong type is not repaired: one bad value fails the whole answer, even inside a list whose
  // other entries are fine. A null is refused too, although a missing key is accepted and leaves
  // the field empty.
  cases.insert(cases.end(), {
      {"null for a text", FakeAnswer::chat(R"({"brand":null})"), unparsable + "invalid type: null, expected a string"},
      {"a list for a text", FakeAnswer::chat(R"({"materials":["ABS"]})"),
       unparsable + "invalid type: sequence, expected a string"},
      {"a text for a list", FakeAnswer::chat(R"({"components":"滚轮"})"),
       unparsable + "invalid type: string \"滚轮\", expected a sequence"},
      {"a number inside a list", FakeAnswer::chat(R"({"visible_facts":["2.4G",5]})"),
       unparsable + "invalid type: integer `5`, expected a string"},
  });
  // Written once and captured by reference, so the same file serves every call the helper makes.
  const auto photo = write_file("photo.png", "png-bytes");
  vision_test::expect_answer_failures(
      server_, cases, vision_test::ignoring_value([&] { return recognize_listing_photo(service(), photo, "image/png"); }));
}

TEST_F(PhotoRecognitionTest, ChecksBeforeTheRequest) {
  auto blank = service();
  blank.model = "  ";
  // The file does not exist either, yet the model is what gets reported: the model name is checked
  // before the file is touched, and a name of only spaces counts as missing.
  EXPECT_EQ(recognize_listing_photo(blank, dir_ / "none.jpg", "image/jpeg").error(), "尚未配置随拍图识别模型");
  EXPECT_EQ(recognize_listing_photo(service(), dir_ / "none.jpg", "image/jpeg").error(),
            "无法读取随拍图: 文件或文件夹不存在，请检查它是否已被移动或删除");
  EXPECT_EQ(recognize_listing_photo(service(), write_file("empty.jpg", ""), "image/jpeg").error(),
            "随拍图为空或超过 20 MB");
  // One byte over the limit is refused with the same text as an empty file. The exact limit is
  // accepted further down.
  EXPECT_EQ(recognize_listing_photo(service(), write_file("big.jpg", std::string(kMaxTaskImageBytes + 1, 'x')),
                                    "image/jpeg")
                .error(),
            "随拍图为空或超过 20 MB");
  // Has to stand before the accepted photo below, which does send a request.
  EXPECT_EQ(server_.request_count(), 0u);

  server_.on("POST", "/chat/completions", FakeAnswer::chat("{}"));
  const std::string limit(kMaxTaskImageBytes, 'x');
  ASSERT_TRUE(recognize_listing_photo(service(), write_file("limit.jpg", limit), "image/jpeg"));
  const auto parts = server_.last_request().json()->find("messages")->as_array()[1].find("content")->as_array();
  // The bytes are not a picture, so they go out unchanged under the caller's type, at full length.
  EXPECT_EQ(parts[1].find("image_url")->find("url")->as_string(), data_url("image/jpeg", limit));
}

TEST_F(PhotoRecognitionTest, AnUnreachableServiceIsACallFailure) {
  auto facts = recognize_listing_photo(unreachable_service(), write_file("p.png", "x"), "image/png");
  ASSERT_FALSE(facts);
  // Only the start is compared, since the rest describes the connection failure and can differ
  // between systems.
  EXPECT_TRUE(facts.error().starts_with("随拍图识别调用失败: ")) << facts.error();
}

}  // namespace
}  // namespace lumora::ai_tasks
