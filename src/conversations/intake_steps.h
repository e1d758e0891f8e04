// The small routines of the message intake: required texts, risk keywords,
// the product title a conversation shows, new ids, the stored state of a
// conversation and the mode a message is handled in.
//
// Pure functions except load_conversation_state (one read on the caller's
// connection) and the id makers (random). Safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::conversations {

// The trimmed value, or "<label>不能为空" when nothing is left.
Result<std::string> required_trimmed_text(std::string_view label, std::string_view value);

// A risk keyword of the settings' list (split at ",", "，" and "|", each
// piece trimmed, blank pieces skipped), as the seller wrote it and with its
// traditional characters read as simplified ones: the list is read once for
// the settings it came with, not for every message.
struct RiskKeyword {
  std::string keyword;
  std::string simplified;
};
std::vector<RiskKeyword> parse_risk_keywords(std::string_view keywords);

// The first keyword of the list that the text contains, case-sensitively
// (also with traditional characters on either side read as simplified).
std::optional<std::string> find_risk_keyword(std::span<const RiskKeyword> keywords, std::string_view text);
std::optional<std::string> find_risk_keyword(std::string_view keywords, std::string_view text);

// None for none, the empty text and "未关联商品"; otherwise the title.
std::optional<std::string> known_product_title(const std::optional<std::string>& title);

// prefix + "-" + 32 lowercase hexadecimal digits of a fresh UUID.
std::string new_prefixed_id(std::string_view prefix);
std::string new_conversation_id();
// "LOCAL-" + the first 8 hexadecimal digits of a fresh UUID.
std::string new_local_customer_ref();

struct ConversationState {
  std::string store_id;
  ConversationMode mode = ConversationMode::kAuto;
  std::optional<std::string> product_title;
  // Held for a person who has not yet handled or reviewed it: the seller's
  // list shows it waiting ("HUMAN", not "HANDLED" or "HUMAN_REVIEWED").
  bool awaits_person = false;
};

// The stored store, mode and product title of a conversation; none when no
// row has the id. Fails with the database's text.
Result<std::optional<ConversationState>> load_conversation_state(db::DbConnection& connection,
                                                                 std::string_view conversation_id);

// The id of the conversation bound to the platform account and the
// platform's own conversation id; none when no conversation is. Fails with
// the database's text.
Result<std::optional<std::string>> find_bound_conversation_id(db::DbConnection& connection,
                                                              std::string_view account_id,
                                                              std::string_view external_conversation_id);

// True when a buyer message of the conversation came from a platform: a
// real buyer's conversation, which a test message must not join. Fails with
// the database's text.
Result<bool> has_platform_buyer_messages(db::DbConnection& connection, std::string_view conversation_id);

// Hands the platform binding (account, platform conversation) over to the
// buyer's own conversation `conversation_id` when a test conversation holds
// it: the holder, when it is another conversation with nothing of a
// platform buyer's in it, keeps its messages, unbound. True when a binding
// was given up, so the buyer's insert can be tried again; false when no one
// else holds it or a real buyer's conversation does. Written on the
// caller's connection, inside the caller's transaction; fails with the
// database's text.
Result<bool> release_test_binding(db::DbConnection& connection, std::string_view account_id,
                                  std::string_view external_conversation_id, std::string_view conversation_id);

// True when the platform account `account_id` exists and belongs to a store
// other than `store_id`: a conversation bound to it would send its replies
// through that other store's session. Fails with the database's text.
Result<bool> account_of_another_store(db::DbConnection& connection, std::string_view account_id,
                                      std::string_view store_id);

// The mode a message is handled in before risk keywords: a paused
// conversation stays paused; otherwise the store's reply mode ("draft",
// "semi_auto", compared exactly) decides; platform messages of any other
// store are answered automatically; simulated ones keep the stored mode, and
// a new simulated conversation starts automatic only in an "auto" store with
// the default mode "auto".
ConversationMode initial_conversation_mode(const std::optional<ConversationState>& existing,
                                           std::string_view store_reply_mode, bool from_platform,
                                           std::string_view default_mode);

// A risk keyword hands every mode but SEMI_AUTO to a person.
ConversationMode effective_conversation_mode(ConversationMode initial, bool risk_keyword_found);

}  // namespace lumora::conversations
