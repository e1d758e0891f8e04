// What the accessibility reader of the 商家咚咚 window prints, and what is
// made of it: one line per text of the client's chat view ("<control
// type>\t<name>"), the buyer's display name, and the buyer messages as
// (time, text) pairs. Texts the seller's side wrote, and the client's own
// notices, are not buyer messages.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::jd_client {

// The buyer name used when the window shows none.
inline constexpr std::string_view kJdDefaultBuyerName = "京东顾客";

struct AccessibilityItem {
  std::string control_type;  // "Text" or "Custom"
  std::string name;

  bool operator==(const AccessibilityItem&) const = default;
};

struct JdAccessibilityMessage {
  std::string time;
  std::string text;

  bool operator==(const JdAccessibilityMessage&) const = default;
};

// The reader's standard output (decoded leniently as UTF-8) split into
// lines at line feeds, a carriage return before one dropped; each line with
// a TAB split at its first TAB, both parts trimmed. Lines without a TAB are
// skipped.
std::vector<AccessibilityItem> parse_accessibility_output(std::string_view output);

// "HH:MM:SS" (8 bytes) or "MM-DD HH:MM:SS" (14 bytes), judged by the
// separators' positions.
bool is_jd_time_stamp(std::string_view text);

// The client's own notices: texts holding "客服响应不及时", "请尽快回复客户",
// "欢迎您光临" or "在线客服很高兴", and exactly "已读".
bool is_jd_system_text(std::string_view text);

// Exactly the account label, the store name, "其他客服" or "客服助手".
bool is_seller_side_text(std::string_view text, std::string_view account_label, std::string_view store_name);

// The first "Custom" item's name that is non-empty, not seller-side and does
// not begin with "["; kJdDefaultBuyerName when there is none.
std::string jd_accessibility_buyer_name(const std::vector<AccessibilityItem>& items, std::string_view account_label,
                                        std::string_view store_name);

// Each "Text" time stamp followed by a "Text" item with a buyer's text that
// is not followed by a "Text" item naming the seller's side.
std::vector<JdAccessibilityMessage> jd_accessibility_messages(const std::vector<AccessibilityItem>& items,
                                                              std::string_view account_label,
                                                              std::string_view store_name);

// "exit code: 2"; a code with its highest bit set in hexadecimal
// ("exit code: 0xc0000142").
std::string accessibility_exit_status(std::uint32_t exit_code);

// "UI Automation exited with <status>: <standard error, trimmed>", without
// the colon part when standard error is blank.
std::string accessibility_exit_text(std::uint32_t exit_code, std::string_view standard_error);

}  // namespace lumora::jd_client
