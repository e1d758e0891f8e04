// The six dashboard counts over conversations, kept by conversation so that
// a change to a few conversations costs a read of those few: conversations
// with a pending draft message, conversations waiting for a person, today's
// automatic replies, stores and customers active today, and customers
// waiting for a person today. The values are those of the dashboard's own
// count queries over the same rows and date. A conversation bound to its
// platform or released, a reply sent and a message of today all change
// the conversation's row or messages, so the change feed names it.
//
// Not thread-safe: the poll cache owns one under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::app {

class ConversationCounts {
 public:
  // What each conversation adds to the counts.
  struct Facts {
    std::string store_id;
    std::optional<std::string> customer;  // customer_ref, else the name; none for a test conversation
    bool waiting = false;
    bool today = false;
    bool draft = false;  // one of its messages is a draft
    // Its automatic replies sent today, when it is a platform conversation.
    std::int64_t auto_replies = 0;
  };
  using FactsById = std::unordered_map<std::string, Facts>;

  // Reads every conversation again for the local date `today`.
  Status reload(db::DbConnection& connection, std::string_view today);
  // Reads the conversations `ids` again (the date stays); ids without a row
  // leave the counts.
  Status update(db::DbConnection& connection, const std::vector<std::string>& ids);
  // Takes facts read earlier for the date `today`, as `facts()` gave them.
  void assign(std::string today, FactsById facts);

  const FactsById& facts() const { return facts_; }

  std::int64_t with_draft() const { return drafts_; }
  std::int64_t waiting_for_person() const { return waiting_; }
  std::int64_t auto_replies_today() const { return auto_replies_; }
  std::int64_t stores_active_today() const { return static_cast<std::int64_t>(stores_today_.size()); }
  std::int64_t customers_today() const { return static_cast<std::int64_t>(customers_today_.size()); }
  std::int64_t customers_waiting_today() const { return static_cast<std::int64_t>(customers_waiting_today_.size()); }

 private:
  void add(const Facts& facts, int sign);

  std::string today_;
  FactsById facts_;  // by conversation
  std::int64_t drafts_ = 0;
  std::int64_t waiting_ = 0;
  std::int64_t auto_replies_ = 0;
  // How many of today's conversations each store or customer has.
  std::unordered_map<std::string, std::int64_t> stores_today_;
  std::unordered_map<std::string, std::int64_t> customers_today_;
  std::unordered_map<std::string, std::int64_t> customers_waiting_today_;
};

}  // namespace lumora::app
