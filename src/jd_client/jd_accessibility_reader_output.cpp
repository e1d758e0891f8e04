/*
 * Turns the reader program's raw output into items, and the items into a buyer name and buyer
 * messages. The bytes are first made valid UTF-8, then cut into type and name pairs whose order is
 * kept, because messages are recognised by position: a time stamp, the text after it, and the item
 * after that. The system-text and seller-side tests filter out what no buyer wrote. The exit
 * helpers at the end word a failed run for the audit event.
 */
#include "jd_client/jd_accessibility_reader_output.h"

#include <array>

#include <fmt/format.h>

#include "common/text.h"

namespace lumora::jd_client {
namespace {

constexpr std::array<std::string_view, 4> kNoticeParts = {"客服响应不及时", "请尽快回复客户", "欢迎您光临",
                                                          "在线客服很高兴"};
constexpr std::string_view kReadReceipt = "已读";
constexpr std::string_view kOtherAgent = "其他客服";
constexpr std::string_view kAgentAssistant = "客服助手";

// Bytes that start no well-formed UTF-8 sequence become U+FFFD.
std::string decode_leniently(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Utf8Char c = decode_utf8_at(bytes, offset);
    if (c.valid) {
      text.append(bytes, offset, c.length);
    } else {
      append_utf8(text, U'\uFFFD');
    }
    // The step is taken for bad bytes too, so damaged output loses only those bytes and the rest
    // of the line is still read.
    offset += c.length;
  }
  return text;
}

bool is_text_item(const AccessibilityItem& item) { return item.control_type == "Text"; }

}  // namespace

std::vector<AccessibilityItem> parse_accessibility_output(std::string_view output) {
  const std::string text = decode_leniently(output);
  std::vector<AccessibilityItem> items;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a further line feed, end is npos and substr takes all that remains, so a last line
    // that is not terminated still counts.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    // The name may be empty, as from "Text" and a TAB alone; the functions below check for that.
    // The strings are copies because line points into the local text.
    items.push_back({.control_type = std::string(trim(line.substr(0, tab))),
                     .name = std::string(trim(line.substr(tab + 1)))});
  }
  return items;
}

bool is_jd_time_stamp(std::string_view text) {
  // The length is tested first, which keeps the indexes in range. "12:30:05" has colons at 2 and
  // 5; "03-18 12:30:05" has the dash at 2, the space at 5 and a colon at 8. Digits are not
  // checked.
  if (text.size() == 8) return text[2] == ':' && text[5] == ':';
  if (text.size() == 14) return text[2] == '-' && text[5] == ' ' && text[8] == ':';
  return false;
}

bool is_jd_system_text(std::string_view text) {
  if (text == kReadReceipt) return true;
  for (std::string_view part : kNoticeParts) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

bool is_seller_side_text(std::string_view text, std::string_view account_label, std::string_view store_name) {
  return text == account_label || text == store_name || text == kOtherAgent || text == kAgentAssistant;
}

std::string jd_accessibility_buyer_name(const std::vector<AccessibilityItem>& items, std::string_view account_label,
                                        std::string_view store_name) {
  // Order decides: the first fitting item wins. The script's MSAA path prints only "Text" items,
  // so a read that took that path ends with the default name.
  for (const AccessibilityItem& item : items) {
    if (item.control_type == "Custom" && !item.name.empty() &&
        !is_seller_side_text(item.name, account_label, store_name) && !item.name.starts_with('[')) {
      return item.name;
    }
  }
  return std::string(kJdDefaultBuyerName);
}

std::vector<JdAccessibilityMessage> jd_accessibility_messages(const std::vector<AccessibilityItem>& items,
                                                              std::string_view account_label,
                                                              std::string_view store_name) {
  std::vector<JdAccessibilityMessage> messages;
  // Written as i + 1 < size because size - 1 would wrap round for an empty list. For the texts
  // 12:30:05, 在吗, 12:31:00, 您好, 其他客服 the first pair is kept, as a time stamp follows it, and the
  // second is dropped, as a seller-side name follows. A pair at the very end has nothing after it
  // and is kept.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    const AccessibilityItem& stamp = items[i];
    const AccessibilityItem& body = items[i + 1];
    if (!is_text_item(stamp) || !is_jd_time_stamp(stamp.name)) continue;
    if (!is_text_item(body) || body.name.empty() || is_jd_system_text(body.name) ||
        is_seller_side_text(body.name, account_label, store_name)) {
      continue;
    }
    // A text followed by the seller's own name is the seller's message.
    if (i + 2 < items.size() && is_text_item(items[i + 2]) &&
        is_seller_side_text(items[i + 2].name, account_label, store_name)) {
      continue;
    }
    messages.push_back({.time = stamp.name, .text = body.name});
  }
  return messages;
}

std::string accessibility_exit_status(std::uint32_t exit_code) {
  // Windows status codes have this bit set and are known by their hexadecimal form; 0xc0000142
  // would read 3221225794 in decimal. Ordinary codes, and 128 plus a signal number, stay decimal.
  if ((exit_code & 0x80000000u) != 0) return fmt::format("exit code: {:#x}", exit_code);
  return fmt::format("exit code: {}", exit_code);
}

std::string accessibility_exit_text(std::uint32_t exit_code, std::string_view standard_error) {
  const std::string decoded = decode_leniently(standard_error);
  const std::string_view detail = trim(decoded);
  if (detail.empty()) return "UI Automation exited with " + accessibility_exit_status(exit_code);
  return fmt::format("UI Automation exited with {}: {}", accessibility_exit_status(exit_code), detail);
}

}  // namespace lumora::jd_client
