// A fresh home for the image studio's program tests: its text, vision and
// image models are a fake's, both keys saved.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/application.h"
#include "command/app_state.h"
#include "platform/paths.h"
#include "support/home_database.h"
#include "support/run_process.h"

namespace lumora::testing {

// Points the home at the fake at `base_url` (the same address for the text
// and the media models) and saves a text and a media key.
inline void point_home_at_models(const std::filesystem::path& home, const std::string& base_url) {
  auto init = run_process({LUMORA_INVOKE_PATH, "--home", home.string()});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  run_home_sql(home, fmt::format("UPDATE settings SET ai_provider = 'openai_compatible', ai_base_url = '{0}', "
                                 "ai_model = 'fake-text', media_base_url = '{0}', vision_model = '', "
                                 "image_model = 'fake-image' WHERE id = 1;",
                                 base_url));
  auto paths = platform::resolve_app_paths_for_home(home);
  ASSERT_TRUE(paths) << paths.error();
  auto opened = app::open_application(*paths);
  ASSERT_TRUE(opened) << opened.error();
  auto keys = command::apply_key_changes(*opened->state, {.new_key = std::string("text-key")},
                                         {.new_key = std::string("media-key")});
  ASSERT_TRUE(keys) << keys.error();
}

}  // namespace lumora::testing
