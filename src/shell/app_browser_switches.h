// Switches for the main window's own browser only. It shows nothing but the
// application's own origin (every other address is refused), so one
// renderer process serves all of its pages and site isolation buys nothing
// there. Never for a platform account's browser: those show third-party
// sites and keep Chromium's isolation between them.
//
// Thread-safety: constants only.
#pragma once

namespace lumora::shell {

inline constexpr const char* kAppBrowserSwitches[] = {
    "--renderer-process-limit=1",
    "--disable-site-isolation-trials",
    "--disable-features=IsolateOrigins,site-per-process",
};

}  // namespace lumora::shell
