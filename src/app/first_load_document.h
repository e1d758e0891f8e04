// The window's first full load carried in its first document.
//
// The page's first call is its full load ("poll_platform_sessions" without
// arguments). The program has read it while the browser started, so the
// window's first document carries its answer as a JSON data block, which
// the page's bridge takes as that call's answer once the document is parsed
// (context/ipc_bridge.js); the call then never leaves the page. The block is
// data, never run: a page's security policy does not apply to it.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace lumora::app {

// The id of the data block; the bridge looks for the same one.
inline constexpr std::string_view kFirstLoadElementId = "lumora-first-load";

// `page` with `answer` (a JSON text) as a data block just before its body
// ends, or at its end when it has no "</body>". Every "<" in the answer is
// written as "\u003c", so no text in it can end the block or open a comment
// in it; JSON reads the same value.
std::string page_with_first_load(std::string page, std::string_view answer);

// A script that hands `answer` (a JSON text) to the bridge of the
// application's main page as the text "__lumoraFirstLoad" on its window;
// in any other document it does nothing.
std::string first_load_script(std::string_view answer);

}  // namespace lumora::app
