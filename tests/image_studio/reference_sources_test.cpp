/*
 * Table checks show how a picture's host name is sorted into a provenance, and how a task id is
 * cut down to a slug that names the task's reference and output folders.
 */
#include "image_studio/reference_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::image_studio {
namespace {

TEST(ReferenceSourcesTest, ProvenanceByHostFollowsRuleOrder) {
  using P = ImageStudioProvenance;
  // Hosts are trimmed and compared without regard to case, and one that matches no rule, an empty
  // one included, is public web. The word support has to be a whole label: supportive.example does
  // not count as official.
  const std::vector<std::pair<std::string, P>> cases = {
      {"", P::kPublicWeb},
      {"   ", P::kPublicWeb},
      {"img14.360buyimg.com", P::kEcommerce},
      {"item.JD.com", P::kEcommerce},
      {"item.jd.com", P::kEcommerce},
      {"www.amazon.co.jp", P::kEcommerce},
      {"m.media-amazon.com", P::kEcommerce},
      {"store.tmall.com", P::kEcommerce},  // a store sub-domain of a marketplace
      {"i0.hdslb.com", P::kVideo},
      {"www.youtube.com", P::kVideo},
      {"shop.douyin.com", P::kVideo},  // video before marketplace and official
      {"support.acme-example.com", P::kOfficial},
      {" SUPPORT.Acme-Example.com ", P::kOfficial},
      {"acme-official.example", P::kOfficial},
      {"news.acme.example", P::kOfficial},
      {"images.example.test", P::kPublicWeb},
      {"supportive.example", P::kPublicWeb},
  };
  for (const auto& [host, provenance] : cases) EXPECT_EQ(classify_source_domain(host), provenance) << host;
}

TEST(ReferenceSourcesTest, SlugKeepsOnlyAsciiLettersDigitsAndHyphens) {
  // Case is kept and the underscore is dropped; text with no ASCII letter, digit or hyphen gives
  // an empty slug.
  EXPECT_EQ(ascii_slug("商品-AB_c9"), "-ABc9");
  EXPECT_EQ(ascii_slug("image-studio-0123456789abcdef0123456789abcdef"),
            "image-studio-0123456789abcdef0123456789abcdef");
  EXPECT_EQ(ascii_slug("../x/ y"), "xy");
  EXPECT_EQ(ascii_slug("鼠标"), "");

  const std::filesystem::path assets = "/home/a/listing-assets";
  // The slash and dots of the id are dropped, so it cannot lead out of its parent folder.
  EXPECT_EQ(studio_reference_dir(assets, "image-studio-12/.."),
            assets / "references" / "image-studio" / "image-studio-12");
  EXPECT_EQ(studio_output_dir(assets, "image-studio-ab"), assets / "generated" / "image-studio" / "image-studio-ab");
}

}  // namespace
}  // namespace lumora::image_studio
