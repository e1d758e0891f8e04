/*
 * Pins down how text becomes enum values and back. The parse functions are lenient: they ignore
 * letter case and turn unknown text into a default value instead of failing. The JSON reader and
 * the model health reader are strict and answer unlisted text with an error that names the
 * accepted spellings. A shared round-trip helper ties both kinds to the text written for each
 * value.
 */
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "domain/enumerations.h"

namespace lumora {
namespace {

TEST(Enumerations, LenientReadersFoldCaseButNeverTrim) {
  struct Case {
    std::string_view stored;
    MatchType expected;
  };
  const Case match_cases[] = {
      {"EXACT", MatchType::kExact}, {"Exact", MatchType::kExact}, {"regex", MatchType::kRegex},
      {"FALLBACK", MatchType::kFallback}, {"CONTAINS", MatchType::kContains}, {"", MatchType::kContains},
      {" exact", MatchType::kContains}, {"prefix", MatchType::kContains}, {"ＥＸＡＣＴ", MatchType::kContains},
  };
  // The streamed text names the failing row, since all rows share this one assertion.
  for (const auto& c : match_cases) EXPECT_EQ(parse_match_type(c.stored), c.expected) << c.stored;

  EXPECT_EQ(parse_replacement_scope("INBOUND"), ReplacementScope::kIncoming);
  EXPECT_EQ(parse_replacement_scope("Outbound"), ReplacementScope::kOutgoing);
  EXPECT_EQ(parse_replacement_scope("incoming"), ReplacementScope::kIncoming);
  // "in" shows that a prefix of a known word is not enough. "both " gives kBoth whether or not
  // blanks are trimmed, so the " exact" row above is the one that proves there is no trimming.
  for (auto stored : {"in", "", "both "}) EXPECT_EQ(parse_replacement_scope(stored), ReplacementScope::kBoth);

  EXPECT_EQ(parse_login_status("logged_in"), PlatformLoginStatus::kLoggedIn);
  EXPECT_EQ(parse_login_status("Qr_Required"), PlatformLoginStatus::kQrRequired);
  for (auto stored : {"LOGGED_OUT", "", "LOGGEDIN", "offline"}) {
    EXPECT_EQ(parse_login_status(stored), PlatformLoginStatus::kLoggedOut);
  }

  EXPECT_EQ(parse_conversation_mode("human"), ConversationMode::kHuman);
  EXPECT_EQ(parse_conversation_mode("manual"), ConversationMode::kAuto);
  EXPECT_EQ(parse_ai_provider("DeepSeek"), AiProvider::kDeepseek);
  EXPECT_EQ(parse_ai_provider("gpt"), AiProvider::kRules);
  EXPECT_EQ(parse_workflow_risk_level("urgent"), WorkflowRiskLevel::kHigh);
  EXPECT_EQ(parse_workflow_risk_level("medium"), WorkflowRiskLevel::kMedium);
  // An unrecognised status lands on kPendingApproval, so "DONE" does not read as finished work.
  EXPECT_EQ(parse_workflow_status("DONE"), WorkflowStatus::kPendingApproval);
  EXPECT_EQ(parse_workflow_status("cancelled"), WorkflowStatus::kCancelled);
  EXPECT_EQ(parse_listing_status(""), ListingStatus::kUnknown);
  EXPECT_EQ(parse_erp_connection_state("syncing"), ErpConnectionState::kSyncing);
  EXPECT_EQ(parse_erp_connection_state("?"), ErpConnectionState::kDisconnected);
}

TEST(Enumerations, WorkflowTaskTypeSpellings) {
  struct Case {
    std::string_view stored;
    WorkflowTaskType expected;
  };
  // Several older or alternative spellings share one value, and case is folded for them too:
  // "Return_Refund" gives kRefund, while "refund " with its blank falls to kOther.
  const Case cases[] = {
      {"address_update", WorkflowTaskType::kAddressChange}, {"Return_Refund", WorkflowTaskType::kRefund},
      {"listing", WorkflowTaskType::kProductListing}, {"jd_prescription", WorkflowTaskType::kJingmaiPrescriptionOrder},
      {"inventory_adjustment", WorkflowTaskType::kInventoryAdjust}, {"OTHER", WorkflowTaskType::kOther},
      {"", WorkflowTaskType::kOther}, {"refund ", WorkflowTaskType::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_workflow_task_type(c.stored), c.expected) << c.stored;

  // JSON input takes the listed spellings exactly as written.
  EXPECT_EQ(*json::from_value<WorkflowTaskType>(json::Value("modify_address")), WorkflowTaskType::kAddressChange);
  // The lenient reader takes this word in mixed case; here the same word in capitals is refused
  // because only its listed form counts.
  auto refused = json::from_value<WorkflowTaskType>(json::Value("RETURN_REFUND"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(
      "unknown variant `RETURN_REFUND`, expected one of `ADDRESS_CHANGE`, `address_change`, `address_update`"));
  EXPECT_TRUE(refused.error().message.ends_with("`OTHER`, `other`"));
}

// Every value's text reads back to the value, strictly and leniently.
template <class E, class Lenient>
void expect_round_trip(Lenient lenient) {
  // Casting the index works only while the enumerators run from 0 without gaps, in the order of
  // the names.
  for (std::size_t i = 0; i < json::EnumText<E>::names.size(); ++i) {
    auto value = static_cast<E>(i);
    auto text = json::enum_text(value);
    EXPECT_EQ(*json::from_value<E>(json::Value(text)), value) << text;
    EXPECT_EQ(json::to_text(value), "\"" + std::string(text) + "\"");
    // For an enum's default value this also passes when its text is not recognised, because
    // unknown text gives the same result.
    EXPECT_EQ(lenient(text), value) << text;
  }
}

TEST(Enumerations, TextsRoundTrip) {
  expect_round_trip<ConversationMode>(parse_conversation_mode);
  expect_round_trip<PlatformLoginStatus>(parse_login_status);
  expect_round_trip<MatchType>(parse_match_type);
  expect_round_trip<ReplacementScope>(parse_replacement_scope);
  expect_round_trip<AiProvider>(parse_ai_provider);
  expect_round_trip<ListingStatus>(parse_listing_status);
  expect_round_trip<WorkflowTaskType>(parse_workflow_task_type);
  expect_round_trip<WorkflowStatus>(parse_workflow_status);
  expect_round_trip<WorkflowRiskLevel>(parse_workflow_risk_level);
  expect_round_trip<ErpConnectionState>(parse_erp_connection_state);
  // This reader returns a result that may hold an error, so the lambda unwraps it to fit the
  // helper.
  expect_round_trip<ModelHealthState>([](std::string_view t) { return *read_model_health_state(t); });
}

TEST(Enumerations, ModelHealthStateIsReadExactly) {
  EXPECT_EQ(read_model_health_state("ok").error(),
            "unknown variant `ok`, expected one of `healthy`, `degraded`, `unavailable`, `not_configured`, "
            "`key_invalid`, `quota_exceeded`");
  EXPECT_FALSE(read_model_health_state("Healthy"));
}

}  // namespace
}  // namespace lumora
