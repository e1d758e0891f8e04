// A studio task started from a photo whose recognition fails, in the real
// program: the window says why and offers no facts dialog (whose
// confirmation the failed task refuses, dropping what the seller typed);
// the card's own button then makes the set from the facts the start form
// gave. A photo the analysis refuses outright leaves the task the create
// stored listed, to be confirmed from its card.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "fakes/fake_openai_server.h"
#include "imaging/image_library.h"
#include "support/desktop_program.h"
#include "support/detailed_picture.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "e2e/studio_home.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::DesktopProgram;
using testing::FakeAnswer;
using testing::fill;
using testing::page_shows;
using namespace std::chrono_literals;

// The program's environment with a stand-in photo dialog (a zenity in
// `folder`, ahead of the system's on the path) that answers `photo`.
std::vector<std::string> photo_dialog_answering(const testing::StudioInvoker& invoke, const fs::path& folder,
                                                const fs::path& photo) {
  const fs::path zenity = folder / "zenity";
  std::ofstream(zenity) << "#!/bin/sh\necho '" << photo.string() << "'\n";
  ::chmod(zenity.c_str(), 0700);
  std::vector<std::string> environment = invoke.environment();
  environment.push_back("PATH=" + folder.string() + ":" + std::getenv("PATH"));
  environment.push_back("WAYLAND_DISPLAY=lumora-test");
  return environment;
}

TEST(StudioFailedRecognition, TheWindowSaysWhyAndTheCardMakesTheSetFromTheFormsFacts) {
  ASSERT_TRUE(imaging::start_image_library());
  testing::TempDir home;
  testing::TempDir outside;

  // The text and vision models refuse every question; pictures are drawn.
  testing::FakeOpenAiServer ai;
  auto png = imaging::encode_png(testing::detailed_picture(1024, 1024, 5));
  ASSERT_TRUE(png) << png.error();
  const FakeAnswer picture =
      FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(*png) + R"("}]})");
  ai.on_request([&](const testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    if (request.path.ends_with("/images/edits") || request.path.ends_with("/images/generations")) return picture;
    return FakeAnswer::error(500, "识别服务维护中");
  });
  ASSERT_NO_FATAL_FAILURE(testing::point_home_at_models(home.path(), ai.base_url("/v1")));
  const testing::StudioInvoker invoke(home.path(), outside.path());

  // The photo dialog answers the photo.
  const fs::path photo = outside / "pot.png";
  ASSERT_TRUE(imaging::write_png_file(photo, testing::detailed_picture(900, 900, 3)));

  DesktopProgram program(home.path(), {}, {}, photo_dialog_answering(invoke, outside.path(), photo));
  ASSERT_TRUE(program.attach());
  ASSERT_TRUE(page_shows(program, testing::open_view("商品图生成器"), 20s));
  ASSERT_TRUE(page_shows(program, testing::text_is_shown("上传一张商品图，自动开始")));
  ASSERT_TRUE(page_shows(program, fill("input[placeholder='例如：500ml不锈钢保温杯']", "丁锅")));
  ASSERT_TRUE(page_shows(program, fill("input[placeholder='例如：飞科']", "象牌")));
  // One main image and nothing else keeps the set short.
  for (const char* count : {"场景图", "卖点图", "细节/详情图", "SKU 图"}) {
    const std::string field = std::string("[...document.querySelectorAll('label')].find(l => l.innerText.trim() === '") +
                              count + "')?.querySelector('input')";
    ASSERT_TRUE(page_shows(program, "(() => { const e = " + field +
                                        "; if (!e) return false; Object.getOwnPropertyDescriptor("
                                        "HTMLInputElement.prototype, 'value').set.call(e, '0'); e.dispatchEvent(new "
                                        "Event('input', {bubbles: true})); return e.value === '0'; })()"))
        << count;
  }
  ASSERT_TRUE(page_shows(program, testing::click_button("", "上传一张商品图，自动开始")));

  // The failure is said at the top; no facts dialog stands over the page.
  ASSERT_TRUE(page_shows(program, "document.querySelector('.is-error')?.innerText.includes('视觉识别失败') === true",
                         30s));
  EXPECT_EQ(testing::evaluated(program, "document.querySelectorAll('[role=dialog]').length"), "0");
  const std::string status_sql = "SELECT status FROM image_studio_tasks";
  ASSERT_EQ(testing::home_rows(home.path(), status_sql), "FAILED\n");

  // The card leads the task on with the name and brand the form gave.
  ASSERT_TRUE(page_shows(program, testing::click_button(".is-card", "生成整套图"), 20s));
  ASSERT_TRUE(page_shows(program,
                         "(() => { const c = document.querySelector('.is-card'); return !!c && "
                         "c.innerText.includes('已完成') && [...c.querySelectorAll('img')].some(i => i.complete && "
                         "i.naturalWidth > 0); })()",
                         60s));
  EXPECT_EQ(testing::home_rows(home.path(), status_sql), "COMPLETED\n");
  EXPECT_EQ(testing::home_rows(home.path(), "SELECT json_extract(facts_json, '$.brand') FROM image_studio_tasks"),
            "象牌\n");
  EXPECT_FALSE(testing::evaluated(program, "document.body.innerText").find("当前状态不能确认商品资料") !=
               std::string::npos);
}

TEST(StudioFailedRecognition, APhotoTheAnalysisRefusesLeavesTheStoredTaskListed) {
  testing::TempDir home;
  testing::TempDir outside;
  testing::FakeOpenAiServer ai;
  ASSERT_NO_FATAL_FAILURE(testing::point_home_at_models(home.path(), ai.base_url("/v1")));
  const testing::StudioInvoker invoke(home.path(), outside.path());

  // The photo dialog answers an empty file.
  const fs::path photo = outside / "empty.png";
  std::ofstream(photo) << "";

  DesktopProgram program(home.path(), {}, {}, photo_dialog_answering(invoke, outside.path(), photo));
  ASSERT_TRUE(program.attach());
  ASSERT_TRUE(page_shows(program, testing::open_view("商品图生成器"), 20s));
  ASSERT_TRUE(page_shows(program, testing::text_is_shown("还没有商品任务")));
  ASSERT_TRUE(page_shows(program, fill("input[placeholder='例如：500ml不锈钢保温杯']", "戊杯")));
  ASSERT_TRUE(page_shows(program, testing::click_button("", "上传一张商品图，自动开始")));
  ASSERT_TRUE(page_shows(program, "document.querySelector('.is-error')?.innerText.includes('图片文件不能为空') === true",
                         30s));
  ASSERT_EQ(testing::home_rows(home.path(), "SELECT product_name, status FROM image_studio_tasks"), "戊杯|IMPORTED\n");
  // The stored task is listed (not 还没有商品任务), with the confirmation its facts wait for.
  EXPECT_TRUE(page_shows(program,
                         "(() => { const c = document.querySelector('.is-card'); return !!c && "
                         "c.querySelector('h3')?.innerText === '戊杯' && [...c.querySelectorAll('button')].some(b => "
                         "b.innerText.trim() === '确认资料'); })()"));
  EXPECT_TRUE(ai.requests().empty());
}

}  // namespace
}  // namespace lumora
