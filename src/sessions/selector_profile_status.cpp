/*
 * Turns an account and its optional selector profile into the entry the panel lists. The status is
 * decided first, from the recorded error and the composer list, and its texts are then copied into
 * the entry beside the account's own data.
 */
#include "sessions/selector_profile_status.h"

namespace lumora::sessions {
namespace {

std::string first_or_empty(const std::vector<std::string>& selectors) {
  return selectors.empty() ? std::string() : selectors.front();
}

}  // namespace

SelectorProfileStatus selector_profile_status(const std::optional<PlatformSelectorProfile>& profile) {
  // Tested before the lists: a profile with stored composer selectors and a later failure must
  // show the failure, not read as adapted.
  if (profile && !profile->last_error.empty()) {
    return {.status = "NEEDS_ATTENTION", .label = "需要人工适配", .detail = profile->last_error};
  }
  // The source is not looked at, so selectors entered by hand get the same label as learnt ones.
  if (profile && !profile->composer_selectors.empty()) {
    return {.status = "ADAPTED", .label = "已自动适配", .detail = "已记住这家店实际可用的页面元素，优先使用。"};
  }
  return {.status = "DEFAULT", .label = "使用默认规则", .detail = "使用内置多套规则和文字兜底。"};
}

SelectorProfileEntry selector_profile_entry(const stores::EnabledPlatformAccount& account,
                                            const std::optional<PlatformSelectorProfile>& profile) {
  SelectorProfileStatus status = selector_profile_status(profile);
  SelectorProfileEntry entry;
  entry.account_id = account.id;
  entry.account_label = account.account_label;
  entry.detail = std::move(status.detail);
  entry.platform = account.platform;
  entry.status = status.status;
  entry.status_label = status.label;
  // Without a profile the selector and error texts stay empty and both times stay unset.
  if (profile) {
    entry.composer_selector = first_or_empty(profile->composer_selectors);
    entry.send_button_selector = first_or_empty(profile->send_button_selectors);
    entry.last_error = profile->last_error;
    entry.last_error_at = profile->last_error_at;
    entry.learned_at = profile->learned_at;
  }
  return entry;
}

}  // namespace lumora::sessions

namespace lumora {
template struct json::Codec<sessions::SelectorProfileEntry>;
}  // namespace lumora
