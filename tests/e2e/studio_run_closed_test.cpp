// A studio set made again from the window while the program is closed or
// killed in the middle of it: the next start shows the run as the rows have
// it, nothing stays generating, and the pictures shown are the task's files.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/application.h"
#include "command/app_state.h"
#include "common/base64.h"
#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "image_studio/studio_run_recovery.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "support/desktop_program.h"
#include "support/detailed_picture.h"
#include "support/file_probe.h"
#include "support/home_database.h"
#include "support/page_checks.h"
#include "support/run_process.h"
#include "e2e/studio_home.h"
#include "support/temp_dir.h"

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

// A picture of the service tinted red or blue, so a set's pictures tell
// which answer they were made from.
FakeAnswer picture_answer(std::uint32_t variant, bool red) {
  const imaging::RgbaImage picture = testing::tinted_detailed_picture(1024, 1024, variant, red);
  auto png = imaging::encode_png(picture);
  EXPECT_TRUE(png) << png.error();
  return FakeAnswer::json(200, R"({"data":[{"b64_json":")" + base64_encode(png ? *png : std::string()) + R"("}]})");
}

// Whether the picture's file is more red than blue.
bool reads_red(const fs::path& file) {
  auto picture = imaging::decode_rgba_file(file);
  EXPECT_TRUE(picture) << file << ": " << picture.error();
  return picture && testing::reads_more_red_than_blue(*picture);
}

// The asset files the studio view shows, in page order.
constexpr std::string_view kShownFiles =
    "JSON.stringify([...document.querySelectorAll('img')].filter(i => i.src.startsWith('http://asset.localhost/'))"
    ".map(i => decodeURIComponent(i.src.slice('http://asset.localhost/'.length))))";

class StudioRunClosed : public ::testing::TestWithParam<int> {};

TEST_P(StudioRunClosed, TheNextStartShowsTheRunAsTheRowsHaveIt) {
  ASSERT_TRUE(imaging::start_image_library());
  testing::TempDir home;
  testing::TempDir outside;

  // The first set is made whole; every later image request waits.
  testing::FakeOpenAiServer ai;
  const FakeAnswer first = picture_answer(3, true);
  const FakeAnswer later = picture_answer(7, false);
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool held = false;
  bool released = false;
  std::atomic<bool> gated{false};
  std::atomic<int> later_requests{0};
  ai.on_request([&](const testing::CapturedRequest& request) -> std::optional<FakeAnswer> {
    if (!request.path.ends_with("/images/edits") && !request.path.ends_with("/images/generations")) {
      return FakeAnswer::error(500, "忙");
    }
    if (!gated) return first;
    ++later_requests;
    std::unique_lock lock(gate_mutex);
    held = true;
    gate_changed.notify_all();
    gate_changed.wait_for(lock, 60s, [&] { return released; });
    return later;
  });
  ASSERT_NO_FATAL_FAILURE(point_home_at_models(home.path(), ai.base_url("/v1")));
  const testing::StudioInvoker invoke(home.path(), outside.path());
  std::string id;
  ASSERT_NO_FATAL_FAILURE(testing::plan_cup_task(invoke, outside.path(), id));
  auto made = invoke("generate_image_studio_set", json::to_text(json::Value::object({{"taskId", id}})));
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string status_sql = "SELECT status, coalesce(error, '') FROM image_studio_tasks WHERE id = '" + id + "'";
  ASSERT_EQ(testing::home_rows(home.path(), status_sql), "COMPLETED|\n");

  const std::string assets_sql = "SELECT remaining_assets_json FROM image_studio_tasks WHERE id = '" + id + "'";
  const std::string first_set = testing::home_rows(home.path(), assets_sql);
  gated = true;
  auto paths = platform::resolve_app_paths_for_home(home.path());
  ASSERT_TRUE(paths) << paths.error();

  {
    DesktopProgram program(home.path(), {}, {}, invoke.environment());
    ASSERT_TRUE(program.attach());
    ASSERT_TRUE(page_shows(program, text_is_shown("商品图生成器"), 20s));
    ASSERT_TRUE(program.evaluate(
        "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('商品图生成器')).click(), "
        "true"));
    ASSERT_TRUE(page_shows(program, text_is_shown("已完成"), 20s));
    ASSERT_TRUE(page_shows(program, click_button("", "重新生成整套")));
    {
      std::unique_lock lock(gate_mutex);
      ASSERT_TRUE(gate_changed.wait_for(lock, 60s, [&] { return held; }));
    }
    EXPECT_TRUE(page_shows(program, text_is_shown("正在出图"), 20s));
    ASSERT_EQ(testing::home_rows(home.path(), status_sql), "BATCH_GENERATING|\n");

    // The recovery folder's files with their times and sizes, to tell a
    // copy written after the signal from those before it.
    const auto recovery_files = [&] {
      std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>> files;
      std::error_code ignored;
      for (const auto& entry : fs::recursive_directory_iterator(paths->recovery_dir, ignored)) {
        if (entry.is_regular_file(ignored)) {
          files[entry.path().string()] = {entry.last_write_time(ignored), entry.file_size(ignored)};
        }
      }
      return files;
    };
    const auto before_signal = recovery_files();
    program.signal(GetParam());
    if (GetParam() == SIGTERM) {
      // Once the close has begun (its recovery copy is written), the held
      // picture is answered: the run makes no further one and the program
      // ends, the row left for the next start.
      const auto copy_written = [&] { return recovery_files() != before_signal; };
      for (int i = 0; i < 200 && !copy_written(); ++i) std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(copy_written());
    }
    {
      std::lock_guard lock(gate_mutex);
      released = true;
      gate_changed.notify_all();
    }
    const int exit_code = program.wait_exit(60s);
    EXPECT_EQ(exit_code, GetParam() == SIGTERM ? 0 : 128 + SIGKILL);
    EXPECT_EQ(later_requests.load(), 1);
  }
  EXPECT_EQ(testing::home_rows(home.path(), status_sql), "BATCH_GENERATING|\n");

  // The next start: the run reads as interrupted on the screen and in the
  // row, nothing generates, and the pictures shown are the task's: after
  // the close, the new set's first picture, made and paid for while the
  // close began; after the kill, which came before that picture, the
  // first set.
  DesktopProgram again(home.path(), {}, {}, invoke.environment());
  ASSERT_TRUE(again.attach());
  ASSERT_TRUE(page_shows(again, text_is_shown("商品图生成器"), 20s));
  ASSERT_TRUE(again.evaluate(
      "[...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes('商品图生成器')).click(), "
      "true"));
  ASSERT_TRUE(page_shows(again, text_is_shown(std::string(image_studio::kStudioRunInterrupted)) + " && " +
                                    text_is_shown("受阻") + " && !" + text_is_shown("正在出图") + " && !" +
                                    text_is_shown("批量生成中"),
                         20s));
  EXPECT_EQ(testing::home_rows(home.path(), status_sql),
            "BLOCKED|" + std::string(image_studio::kStudioRunInterrupted) + "\n");
  const std::string kept = testing::home_rows(home.path(), assets_sql);
  auto stored = json::parse(kept);
  ASSERT_TRUE(stored && stored->is_array()) << kept;
  if (GetParam() == SIGKILL) {
    EXPECT_EQ(kept, first_set);
  } else {
    ASSERT_EQ(stored->as_array().size(), 1u) << kept;
    EXPECT_EQ(stored->as_array()[0].find("kind")->as_string(), "main");
    EXPECT_EQ(testing::home_rows(home.path(), "SELECT json_extract(plan_json, '$[0].status') FROM image_studio_tasks "
                                              "WHERE id = '" + id + "'"),
              "GENERATED\n");
  }
  std::vector<std::string> expected;
  for (const auto& asset : stored->as_array()) {
    const fs::path file = paths->listing_assets_dir() / asset.find("outputPath")->as_string();
    EXPECT_EQ(reads_red(file), GetParam() == SIGKILL) << file;
    expected.push_back(file.string());
  }
  ASSERT_TRUE(page_shows(again,
                         fmt::format("(() => {{ const images = [...document.querySelectorAll('img')].filter(i => "
                                     "i.src.startsWith('http://asset.localhost/')); return images.length >= {} && "
                                     "images.every(i => i.complete && i.naturalWidth > 0); }})()",
                                     expected.size()),
                         30s));
  auto shown = again.evaluate(std::string(kShownFiles));
  ASSERT_TRUE(shown && shown->is_string()) << (shown ? json::to_text(*shown) : shown.error());
  auto shown_files = json::parse(shown->as_string());
  ASSERT_TRUE(shown_files);
  std::vector<std::string> seen;
  for (const auto& file : shown_files->as_array()) seen.push_back(file.as_string());
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, StudioRunClosed, ::testing::Values(SIGTERM, SIGKILL));

}  // namespace
}  // namespace lumora
