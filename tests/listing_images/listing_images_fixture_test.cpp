// The shared home of the listing image command tests plans what those tests
// rely on: a sample, seven more images and one composited dimension screen.
#include "support/listing_images_fixture.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/json.h"

namespace lumora::listing_images {
namespace {

class ListingImagesFixtureTest : public testing::ListingImagesHome {};

TEST_F(ListingImagesFixtureTest, PlansASampleAndSevenMoreWithOneComposite) {
  const std::string id = make_planned_draft();
  const json::Value plan = plan_of(id);
  ASSERT_TRUE(plan.is_array());
  ASSERT_EQ(plan.size(), 8u);
  const json::Value& sample = plan.as_array()[0];
  EXPECT_EQ(*sample.find("kind"), json::Value("main"));
  EXPECT_EQ(*sample.find("index"), json::Value(1));
  EXPECT_EQ(*plan.as_array()[7].find("renderStrategy"), json::Value("SOURCE_COMPOSITE"));
  for (const json::Value& item : plan.as_array()) EXPECT_EQ(*item.find("status"), json::Value("NOT_REQUESTED"));
  EXPECT_EQ(*workflow_of(id).find("facts_confirmed"), json::Value(true));
  EXPECT_EQ(image_requests(), 0u);
}

}  // namespace
}  // namespace lumora::listing_images
