// A home for the image studio tests: a program home opened by lumora-invoke,
// two fake OpenAI-compatible services on loopback set as the seller's
// services (the text model and the media service, one fake each so a test
// can tell which one served), both keys saved, commands run through
// lumora-invoke, tasks seeded through the task table and read back on a
// connection of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "fakes/fake_openai_server.h"
#include "image_studio/studio_records.h"
#include "stores/invoked_home.h"
#include "support/forked_holder.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::image_studio::testing {

using lumora::testing::FakeAnswer;
using lumora::testing::FakeOpenAiServer;

// The models the settings name.
inline constexpr std::string_view kTextModel = "fake-text";
inline constexpr std::string_view kVisionModel = "fake-vision";
inline constexpr std::string_view kImageModel = "fake-image";
inline constexpr std::string_view kTextKey = "text-test-key";
inline constexpr std::string_view kMediaKey = "media-test-key";

// What a command answered: its JSON, or its error text (without the final
// line feed) when it failed.
struct CommandAnswer {
  bool ok = false;
  json::Value value;
  std::string error;
};

class StudioHome : public stores::InvokedHome {
 protected:
  // Opens the home and sets both fakes as the seller's services with their
  // keys (text: ai_base_url, ai_model and the model key; media:
  // media_base_url, vision and image models and the media key).
  void SetUp() override;

  // Which keys the home holds; an empty text removes that key.
  void set_keys(std::string_view text_key, std::string_view media_key);

  // The command through lumora-invoke: its answer or its error text.
  CommandAnswer call(std::string_view command, std::string_view arguments);
  lumora::testing::ProcessResult run_command(std::string_view command, std::string_view arguments);

  // A stored task through the table code (the upsert) on the test's own
  // connection.
  void seed_task(const ImageStudioTask& task);
  // The task as a fresh connection reads it; none when no row has the id.
  std::optional<ImageStudioTask> read_task(std::string_view task_id);
  // The stored row of the task, every column "|"-joined, for before/after
  // comparisons of a refused step.
  std::string task_row(std::string_view task_id);

  // A task as creation leaves it: status IMPORTED, the seller's photo as the
  // front view, the facts pre-filled, the default counts, times "+00:00".
  static ImageStudioTask imported_task(std::string_view id = "image-studio-00000000000000000000000000000001");
  // Confirmed facts of a thermos cup.
  static ImageStudioFacts cup_facts();

  // A real PNG photo of the product written outside the home; its path.
  std::filesystem::path write_photo(std::string_view name = "photo.png");
  // A file that is not a picture (a text file named .png); its path.
  std::filesystem::path write_non_image(std::string_view name = "notes.png");

  // Another process holding the task's guard, as a running step of another
  // lumora-invoke or of the program would, until the holder is ended or
  // dropped.
  std::unique_ptr<lumora::testing::ForkedHolder> hold_task_elsewhere(std::string_view task_id);

  // <local data>: where the per-task locks live.
  std::filesystem::path local_data_dir() const { return paths_.local_data_dir; }

  FakeOpenAiServer text_;
  FakeOpenAiServer media_;
  lumora::testing::TempDir outside_;
};

}  // namespace lumora::image_studio::testing
