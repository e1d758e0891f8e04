// The image studio inside the real program, under a virtual display: the
// seller starts from a photo (the desktop's file dialog is a stub zenity),
// confirms the recognised facts, and the view drives research, planning and
// the whole set against a fake AI service on loopback; the images show
// through the asset host, and a download goes through the save dialog into
// the chosen file while the window stays on the application.
#include <gtest/gtest.h>


#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/base64.h"
#include "app/application.h"
#include "command/app_state.h"
#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "fakes/refusing_port.h"
#include "imaging/image_library.h"
#include "support/desktop_program.h"
#include "support/detailed_picture.h"
#include "support/file_probe.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "e2e/studio_home.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::point_home_at_models;
using testing::click_button;
using testing::DesktopProgram;
using testing::FakeAnswer;
using testing::page_shows;
using testing::text_is_shown;
using namespace std::chrono_literals;

constexpr std::string_view kRecognition =
    R"({"product_name":"象牌保温杯","category":"保温杯","brand":"象牌","model":"X3","materials":"316不锈钢",)"
    R"("color":"黑色","components":["杯盖"],"visual_features":["一键开盖"],"uncertain_fields":[]})";

// The image service's answer to every image request: one detailed
// 1024 x 1024 picture.
FakeAnswer detailed_image_answer() {
  auto png = imaging::encode_png(testing::detailed_picture(1024, 1024, 4));
  EXPECT_TRUE(png) << png.error();
  return FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(png ? *png : std::string()) + R"("}]})");
}

// A zenity that answers the open dialog with the photo and the save dialog
// with the file to write, and notes each call's arguments.
void write_stub_zenity(const fs::path& bin, const fs::path& photo, const fs::path& saved, const fs::path& calls) {
  fs::create_directories(bin);
  const fs::path script = bin / "zenity";
  std::ofstream(script) << fmt::format(
      "#!/bin/sh\n"
      "echo \"$*\" >> '{}'\n"
      "for a in \"$@\"; do if [ \"$a\" = --save ]; then echo '{}'; exit 0; fi; done\n"
      "echo '{}'\n",
      calls.string(), saved.string(), photo.string());
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TEST(ImageStudioProgram, APhotoBecomesASetShownThroughTheAssetHostAndSavedThroughTheDialog) {
  testing::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ASSERT_TRUE(imaging::start_image_library());
  testing::TempDir home;
  testing::TempDir outside;

  // The fake answers every chat (the recognition; planning falls back to the
  // local plan on it) and every image request with a detailed picture.
  testing::FakeOpenAiServer ai;
  ai.on("POST", "/chat/completions", FakeAnswer::chat(kRecognition));
  const FakeAnswer image = detailed_image_answer();
  ai.on("POST", "/images/edits", image);
  ai.on("POST", "/images/generations", image);
  testing::RefusingPort search;

  ASSERT_NO_FATAL_FAILURE(point_home_at_models(home.path(), ai.base_url("/v1")));

  const fs::path photo = outside.path() / "保温杯 正面.png";
  ASSERT_TRUE(imaging::write_png_file(photo, testing::detailed_picture(900, 900, 2)));
  const fs::path saved = outside.path() / "下载" / "主图 1.png";
  fs::create_directories(saved.parent_path());
  const fs::path calls = outside.path() / "zenity-calls.txt";
  write_stub_zenity(outside.path() / "bin", photo, saved, calls);
  const fs::path overrides = outside.path() / "services.json";
  std::ofstream(overrides) << fmt::format(
      R"({{"webImageSearchBase":"http://127.0.0.1:{}","image_studio.rate_limit_first_wait_ms":0,)"
      R"("image_studio.rate_limit_second_wait_ms":0}})",
      search.port());

  const char* path = std::getenv("PATH");
  DesktopProgram program(home.path(), {}, display.name(),
                         {"PATH=" + (outside.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                          "LUMORA_SERVICE_OVERRIDES=" + overrides.string()});
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("商品图生成器"), 20s));
  auto origin = program.evaluate("location.origin");
  ASSERT_TRUE(origin && origin->is_string());
  ASSERT_TRUE(program.evaluate(
      "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('商品图生成器')).click(), "
      "true"));
  ASSERT_TRUE(page_shows(program, text_is_shown("商品套图工作台")));

  // Start from the photo: the dialog answers it, the photo is recognised and
  // the facts dialog opens with the recognised name.
  ASSERT_TRUE(page_shows(program, click_button("", "上传一张商品图，自动开始")));
  ASSERT_TRUE(page_shows(program, text_is_shown("确认商品资料"), 30s));
  ASSERT_TRUE(page_shows(program, click_button("", "确认并生成整套图")));

  // Research fails (nothing answers the search), planning falls back to the
  // local plan, and the whole set is made.
  ASSERT_TRUE(page_shows(program, text_is_shown("已完成") + " && !" + text_is_shown("正在出图"), 120s));
  ASSERT_TRUE(page_shows(program,
                         "(() => { const images = [...document.querySelectorAll('img')].filter(i => "
                         "i.src.startsWith('http://asset.localhost/')); return images.length >= 3 && "
                         "images.every(i => i.complete && i.naturalWidth > 0); })()",
                         30s));
  EXPECT_TRUE(page_shows(program, text_is_shown("详情页长图（可直接上传）")));

  if (const char* shots = std::getenv("LUMORA_SCREENSHOT_DIR")) {
    auto shot = program.connection().call("Page.captureScreenshot", json::Value::object({{"format", "png"}}),
                                          program.session(), 30s);
    if (shot) {
      auto bytes = base64_decode_strict(shot->find("data")->as_string());
      if (bytes) testing::write_bytes(fs::path(shots) / "image-studio-program.png", *bytes);
    }
  }

  // The first image is downloaded: the save dialog names the file, the
  // image's bytes land there, and the window stays on the application.
  auto source = program.evaluate(
      "(() => { const i = [...document.querySelectorAll('img')].find(i => "
      "i.src.startsWith('http://asset.localhost/')); return decodeURIComponent(i.src.slice("
      "'http://asset.localhost/'.length)); })()");
  ASSERT_TRUE(source && source->is_string()) << (source ? json::to_text(*source) : source.error());
  ASSERT_TRUE(page_shows(program,
                         "(() => { const b = [...document.querySelectorAll('button')].find(b => "
                         "b.innerText.trim().startsWith('下载')); if (!b || b.disabled) return false; b.click(); "
                         "return true; })()"));
  for (int i = 0; i < 100 && !fs::exists(saved); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(testing::read_bytes(saved), testing::read_bytes(source->as_string()));
  const std::string dialog_calls = testing::read_bytes(calls);
  EXPECT_NE(dialog_calls.find("--save"), std::string::npos) << dialog_calls;
  EXPECT_NE(dialog_calls.find("--confirm-overwrite"), std::string::npos) << dialog_calls;
  auto still = program.evaluate("location.origin");
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, *origin);
  EXPECT_TRUE(page_shows(program, text_is_shown("商品套图工作台")));
}

// A set that runs while the studio view has not started it (another program
// on the home runs it here; a run started before the seller left the view
// and came back is the same to the view): the card follows the run and shows
// it finished once the run ends, without the seller doing anything.
TEST(ImageStudioProgram, ASetRunningWhenTheViewIsShownIsShownFinishedWhenItEnds) {
  testing::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ASSERT_TRUE(imaging::start_image_library());
  testing::TempDir home;
  testing::TempDir outside;

  // Every image waits until the test lets the run go on.
  testing::FakeOpenAiServer ai;
  const FakeAnswer image = detailed_image_answer();
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool asked = false;
  bool released = false;
  ai.on_request([&](const testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    if (!request.path.ends_with("/images/edits") && !request.path.ends_with("/images/generations")) {
      return FakeAnswer::error(500, "忙");
    }
    std::unique_lock lock(gate_mutex);
    asked = true;
    gate_changed.notify_all();
    gate_changed.wait_for(lock, 60s, [&] { return released; });
    return image;
  });

  ASSERT_NO_FATAL_FAILURE(point_home_at_models(home.path(), ai.base_url("/v1")));
  const testing::StudioInvoker invoke(home.path(), outside.path());
  // A planned task (the local plan: the text model does not answer).
  std::string id;
  ASSERT_NO_FATAL_FAILURE(testing::plan_cup_task(invoke, outside.path(), id));

  testing::ProcessResult set;
  std::jthread run([&] { set = invoke("generate_image_studio_set", json::to_text(json::Value::object({{"taskId", id}}))); });
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, 60s, [&] { return asked; }));
  }

  DesktopProgram program(home.path(), {}, display.name(), invoke.environment());
  {
    auto attached = program.attach();
    ASSERT_TRUE(attached) << attached.error();
  }
  ASSERT_TRUE(page_shows(program, text_is_shown("商品图生成器"), 20s));
  ASSERT_TRUE(program.evaluate(
      "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('商品图生成器')).click(), "
      "true"));
  EXPECT_TRUE(page_shows(program, text_is_shown("批量生成中"), 20s));

  {
    std::lock_guard lock(gate_mutex);
    released = true;
    gate_changed.notify_all();
  }
  run.join();
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_TRUE(page_shows(program, text_is_shown("已完成") + " && !" + text_is_shown("批量生成中"), 30s));
}

}  // namespace
}  // namespace lumora
