// Switches for the main window's own browser only. It shows nothing but the
// application's own origin (every other address is refused), so one
// renderer process serves all of its pages and site isolation buys nothing
// there; nor does it draw with WebGL, so it needs no software GL stand-in
// when no graphics driver is found (headless). Never for a platform
// account's browser: those show third-party sites, which keep Chromium's
// isolation between them and may draw with WebGL.
//
// Its only video is the shell's faint ambient clip (720p, 25 frames a
// second, no reordered frames), which one decoding thread keeps up with
// easily; each further thread holds its own frames in the renderer (about
// 4 MB for the clip) for the same pictures.
//
// Its page allocates little once shown, so PartitionAlloc keeps the small
// per-thread caches of freed blocks and gives empty spans back sooner
// (without the large thread cache and the large ring of empty spans): the
// renderer's freed blocks held for reuse fall from about 3.4 to 0.4 MB.
//
// Thread-safety: constants, and functions that only read the file system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumora::shell {

inline constexpr const char* kAppBrowserSwitches[] = {
    "--renderer-process-limit=1",
    "--disable-site-isolation-trials",
    "--disable-features=IsolateOrigins,site-per-process,PartitionAllocLargeThreadCacheSize,"
    "PartitionAllocLargeEmptySlotSpanRing",
    "--disable-software-rasterizer",
    "--video-threads=1",
};

// Where the kernel puts the graphics devices.
inline constexpr const char* kRenderNodeFolder = "/dev/dri";

// Without a hardware render node the GPU process has nothing to drive: it
// would load a software GL stack (tens of megabytes) only to draw what the
// compositor draws in software anyway. --disable-gpu leaves it the software
// compositor alone; the window shows the same pixels.
inline constexpr const char* kNoRenderNodeSwitches[] = {"--disable-gpu"};

// True when `folder` holds a render node ("renderD<n>") that this user can
// open for reading and writing, as the GPU process would.
bool has_usable_render_node(const std::filesystem::path& folder);

// The main window's browser switches on this machine: kAppBrowserSwitches,
// and kNoRenderNodeSwitches when `render_node_folder` offers no usable node.
std::vector<std::string> app_browser_switches(const std::filesystem::path& render_node_folder = kRenderNodeFolder);

}  // namespace lumora::shell
