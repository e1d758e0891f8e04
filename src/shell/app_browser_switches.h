// Switches for the main window's own browser only. It shows nothing but the
// application's own origin (every other address is refused), so one
// renderer process serves all of its pages and site isolation buys nothing
// there; nor does it draw with WebGL, so it needs no software GL stand-in
// when no graphics driver is found (headless). Never for a platform
// account's browser: those show third-party sites, which keep Chromium's
// isolation between them and may draw with WebGL.
//
// Thread-safety: constants only.
#pragma once

namespace lumora::shell {

inline constexpr const char* kAppBrowserSwitches[] = {
    "--renderer-process-limit=1",
    "--disable-site-isolation-trials",
    "--disable-features=IsolateOrigins,site-per-process",
    "--disable-software-rasterizer",
};

}  // namespace lumora::shell
