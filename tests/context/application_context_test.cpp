// The context record the start-up builds: its parts, the default window icon
// held in constant data, and the front-end files it owns and serves.
#include <gtest/gtest.h>

#include "context/application_context.h"

namespace lumora::context {
namespace {

TEST(ApplicationContext, AssemblesConfigurationIdentityPermissionsAndFiles) {
  auto context = generated_context(FrontEndAssets::compiled());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->config.identifier, "app.lumora.workstation");
  EXPECT_EQ(context->package.version.to_text(), "0.3.242");
  EXPECT_FALSE(context->byte_buffer.has_value());
  EXPECT_FALSE(context->extra.has_value());
  EXPECT_EQ(context->permissions.allowed().size(), 99u);
  ASSERT_NE(context->assets, nullptr);

  // Served through the context: the entry page under the configured policy.
  auto page = serve_front_end_file(*context, "/");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->content_type, "text/html");
  ASSERT_TRUE(page->content_security_policy.has_value());
  EXPECT_NE(page->content_security_policy->find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_NE(page->content_security_policy->find("frame-ancestors 'none'"), std::string::npos);

  // The context can be handed to another thread's owner: moving keeps the files.
  ApplicationContext moved = std::move(*context);
  EXPECT_TRUE(moved.assets->lookup_asset("/index.html").has_value());
}

TEST(DefaultWindowIcon, IsASixteenPixelDarkBlueDiscInConstantData) {
  const WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());  // referenced, not copied

  const auto pixel = [&](int x, int y) { return icon.rgba.subspan(static_cast<std::size_t>((y * 16 + x) * 4), 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0);    // corners are transparent
  EXPECT_EQ(pixel(15, 15)[3], 0);
  const auto edge = pixel(1, 8);  // inside the disc, outside the ring
  EXPECT_EQ(edge[3], 255);
  EXPECT_GT(edge[2], edge[0]);     // blue dominates
  EXPECT_LT(edge[2], 128);         // and it is dark
}

}  // namespace
}  // namespace lumora::context
