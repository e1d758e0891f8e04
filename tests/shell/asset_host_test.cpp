/*
 * Checks which address paths serve_asset answers with a file and which it turns away. The test
 * writes real files into a temporary folder, encodes each path as the front end would, and
 * compares status, headers and body. Paths outside the folder give 403, a missing image inside it
 * 404.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include <fmt/format.h>

#include "shell/asset_host.h"
#include "support/temp_dir.h"

namespace lumora::shell {
namespace {

// The address path the front end forms: the full path, URI-encoded.
std::string encode(const std::string& path) {
  // Slashes are encoded too, so "/a" becomes "/%2Fa". The unsigned char keeps isalnum defined for
  // the bytes of UTF-8 names.
  std::string out = "/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(AssetHost, ServesOnlyMediaInsideTheAssetFolder) {
  testing::TempDir dir;
  auto assets = dir / "listing-assets";
  write(assets / "generated" / "图 1.png", "\x89PNG-bytes");
  write(assets / "page.html", "<script>alert(1)</script>");
  write(dir / "secret.png", "outside");
  std::filesystem::create_symlink(dir / "secret.png", assets / "link.png");

  struct Case {
    std::string path;
    int status;
  };
  // page.html lies inside the folder but is refused for its type; link.png lies inside too, but
  // leads to secret.png outside.
  const Case cases[] = {
      {encode((assets / "generated" / "图 1.png").string()), 200},
      {encode((assets / "generated" / ".." / ".." / "secret.png").string()), 403},
      {encode((assets / "link.png").string()), 403},
      {encode((dir / "secret.png").string()), 403},
      {encode((assets / "page.html").string()), 403},
      {encode((assets / "missing.png").string()), 404},
      {encode("/etc/passwd"), 403},
      {encode("relative.png"), 403},
      {encode(assets.string()), 403},
  };
  for (const auto& c : cases) {
    auto response = serve_asset(assets, c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    bool nosniff = false;
    for (const auto& [name, value] : response.headers) nosniff |= name == "X-Content-Type-Options" && value == "nosniff";
    EXPECT_TRUE(nosniff) << c.path;
  }
  // The query after the path must not become part of the file name.
  auto served = serve_asset(assets, encode((assets / "generated" / "图 1.png").string()) + "?v=2");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "\x89PNG-bytes");
  EXPECT_EQ(served.headers.front().second, "image/png");
}

}  // namespace
}  // namespace lumora::shell
