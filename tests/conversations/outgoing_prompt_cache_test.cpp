// The prompt's n-gram set a store's messages are checked against: found
// again while the seller's prompt, the kept shared profile and the store's
// name stand, and the set of the new prompt once any of them changed.
#include <gtest/gtest.h>

#include <memory>

#include "conversations/outgoing_hold.h"
#include "pipeline/role_profile.h"

namespace lumora::conversations {
namespace {

TEST(OutgoingPromptCache, AStoresPromptSetFollowsThePromptTheProfileAndTheStoreName) {
  OutgoingCheckCache cache;
  constexpr std::string_view kFirst = "你是茶铺的客服。店内备忘：老顾客回购可以多送一包试饮装。";
  constexpr std::string_view kSecond = "你是茶铺的客服。店内备忘：周末下单满百包邮，但不要主动提起。";
  const auto bound_default = pipeline::default_store_customer_profile("s1", "茶铺");

  const auto first = cache.store_prompt_index(kFirst, nullptr, "s1", "茶铺", bound_default);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, cache.prompt_index(kFirst, bound_default));
  EXPECT_EQ(cache.store_prompt_index(kFirst, nullptr, "s1", "茶铺", bound_default), first);

  // Another seller prompt.
  const auto second = cache.store_prompt_index(kSecond, nullptr, "s1", "茶铺", bound_default);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, cache.prompt_index(kSecond, bound_default));

  // The shared profile read again (another kept piece) with a rule of its own.
  auto shared = std::make_shared<pipeline::StoreCustomerProfile>(bound_default);
  shared->custom_rules = {"不承诺具体到货日期，只说明发货时效。"};
  const std::shared_ptr<const pipeline::StoreCustomerProfile> kept = shared;
  const auto bound_shared = pipeline::bind_role_profile_to_store(*kept, "s1", "茶铺");
  const auto third = cache.store_prompt_index(kSecond, kept, "s1", "茶铺", bound_shared);
  EXPECT_NE(third, second);
  EXPECT_EQ(third, cache.prompt_index(kSecond, bound_shared));

  // The store renamed.
  const auto bound_renamed = pipeline::bind_role_profile_to_store(*kept, "s1", "新茶铺");
  const auto renamed = cache.store_prompt_index(kSecond, kept, "s1", "新茶铺", bound_renamed);
  EXPECT_EQ(renamed, cache.prompt_index(kSecond, bound_renamed));

  // Another store keeps its own.
  const auto bound_other = pipeline::default_store_customer_profile("s2", "茶铺");
  const auto other = cache.store_prompt_index(kFirst, nullptr, "s2", "茶铺", bound_other);
  EXPECT_EQ(other, cache.prompt_index(kFirst, bound_other));
  EXPECT_EQ(cache.store_prompt_index(kSecond, kept, "s1", "新茶铺", bound_renamed), renamed);
}

}  // namespace
}  // namespace lumora::conversations
