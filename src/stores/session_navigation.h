// When a background session window must be sent to its platform's page:
// a window that has wandered off the platform's domains always; a Meituan
// window that sits on the merchant back office or the passport pages while
// it should show the merchant back office or the pharmacy workbench, too
// (those pages keep a logged-in seller on a landing page of their own).
//
// Pure functions; safe on any thread.
#pragma once

#include <span>
#include <string_view>

namespace lumora::stores {

// True when the current address is not on the allowed domains (or does not
// parse); otherwise true only for a target on the Meituan merchant or
// pharmacy host while the current page is on the Meituan merchant or
// passport host.
bool needs_session_navigation(std::string_view current_url, std::string_view target_url,
                              std::span<const std::string_view> allowed_domains);

}  // namespace lumora::stores
