// Helpers of the long page run: the memory of a process's descendants, the
// browser switches that reach two fixture page servers at once, and the
// page addition that lets a test drive a session window's page from outside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "fakes/fixture_page_server.h"

namespace lumora::testing {

// The summed resident memory (VmRSS) of every process below `root` (not
// `root` itself), in kB, and how many there were.
struct TreeMemory {
  std::int64_t rss_kb = 0;
  int processes = 0;
};
TreeMemory descendants_memory(pid_t root);

// The switches (one a line, as LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES takes
// them) that send `host` to `second` and every other served host to
// `first`, trusting both servers' certificates. Two servers are needed
// where two platforms' workbenches share a path.
std::string switches_for_two_servers(const FixturePageServer& first, const FixturePageServer& second,
                                     std::string_view host);

// Whether the long run was asked for: LUMORA_SOAK_MINUTES is set, the test
// program was started by hand (not by CTest), or CTest was started with a
// label filter naming "soak" (`ctest --preset default -L soak`). A whole
// `ctest` run, which starts every registered test, passes over it. CTest
// starts each test itself, so its arguments are those of the parent
// process.
bool soak_run_requested();

// A script element for the end of a fixture page's body: every second the
// page fetches `control_path` and runs the JavaScript statements of the
// answer (a JSON list) it has not run yet, in order. The fetch's query
// reports the page's load (a random id per load), the steps done and failed,
// and the texts the send button took (window.fixtureChat.sent), at most 20
// a report from index `from` on:
//   ?load=<id>&done=<n>&failed=<n>&from=<i>&sent=<JSON list of texts>
// `buyer_message` is the body of a function (text, time) that adds the
// buyer's bubble to the open conversation; it becomes
// window.fixtureChat.addBuyerMessage.
std::string page_control_script(std::string_view control_path, std::string_view buyer_message);

}  // namespace lumora::testing
