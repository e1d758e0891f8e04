/*
 * Decides whether a long browser run should start, adds up the memory of a process tree, and
 * builds the text that sets up the browser and its page. Memory figures are read from /proc afresh
 * at each call, so nothing is kept between calls. A measurement first records the parent of each
 * process, then walks down from the root. The switch text is merged from what two servers already
 * report, and the page script is a template with two placeholders.
 */
#include "soak/soak_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "support/process_arguments.h"

namespace lumora::testing {

namespace {

// The parent of a process, from /proc/<pid>/stat ("pid (comm) state ppid …";
// the command may hold spaces and brackets, so read after the last ')').
pid_t parent_of(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  // A process that ended meanwhile leaves the line empty; its -1 files it under a parent no real
  // root leads to.
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// Resident memory of one process. The number parser skips the blanks after "VmRSS:" and stops
// before the unit. A process that has gone, or has no such line, counts as 0.
std::int64_t rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return 0;
}

// The value of the switch `name` ("--name=") among the server's switches.
std::string switch_value(const FixturePageServer& server, std::string_view name) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (const std::string& line : server.browser_switches()) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return {};
}

}  // namespace

bool soak_run_requested() {
  if (std::getenv("LUMORA_SOAK_MINUTES") != nullptr) return true;
  const std::vector<std::string> arguments = testing::process_arguments(getppid());
  if (arguments.empty() || std::filesystem::path(arguments[0]).filename() != "ctest") return true;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::string_view value;
    // A trailing "-L" with nothing after it leaves the value empty, which matches nothing.
    if ((argument == "-L" || argument == "--label-regex") && i + 1 < arguments.size()) {
      value = arguments[i + 1];
    } else if (argument.starts_with("--label-regex=")) {
      value = argument.substr(14);
    } else if (argument.starts_with("-L") && argument != "-LE") {
      value = argument.substr(2);
    }
    if (value.find("soak") != std::string_view::npos) return true;
  }
  return false;
}

TreeMemory descendants_memory(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives an empty walk and zero totals instead
  // of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    children.emplace(parent_of(entry.path() / "stat"), static_cast<pid_t>(std::stol(name)));
  }
  TreeMemory memory;
  // Only children are added up, which keeps the root itself out of the totals.
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      memory.rss_kb += rss_kb(child->second);
      memory.processes += 1;
      pending.push_back(child->second);
    }
  }
  return memory;
}

std::string switches_for_two_servers(const FixturePageServer& first, const FixturePageServer& second,
                                     std::string_view host) {
  // The first matching rule maps a host, so the one host goes first.
  const std::string rules = "MAP " + std::string(host) + " 127.0.0.1:" + std::to_string(second.port()) + ", " +
                            switch_value(first, "host-resolver-rules");
  const std::string keys = switch_value(first, "ignore-certificate-errors-spki-list") + "," +
                           switch_value(second, "ignore-certificate-errors-spki-list");
  return "--host-resolver-rules=" + rules + "\n--ignore-certificate-errors-spki-list=" + keys + "\n";
}

std::string page_control_script(std::string_view control_path, std::string_view buyer_message) {
  // The next poll is scheduled after the current one ends, so polls never overlap. A failed fetch
  // leaves `reported` alone and the same texts go out again. A step that throws still counts as
  // done, so it is not retried.
  std::string script = R"js(
<script>
  window.fixtureChat.addBuyerMessage = function (text, time) {
    @BUYER@
  };
  (() => {
    const load = Math.random().toString(36).slice(2);
    let done = 0;
    let failed = 0;
    let reported = 0;
    const poll = async () => {
      try {
        const fresh = window.fixtureChat.sent.slice(reported, reported + 20).map((sent) => sent.text);
        const query = '?load=' + load + '&done=' + done + '&failed=' + failed + '&from=' + reported +
          '&sent=' + encodeURIComponent(JSON.stringify(fresh));
        const answer = await fetch('@CONTROL@' + query, {cache: 'no-store'});
        reported += fresh.length;
        const steps = await answer.json();
        while (done < steps.length) {
          try { (0, eval)(steps[done]); } catch (e) { failed += 1; }
          done += 1;
        }
      } catch (e) {}
      setTimeout(poll, 1000);
    };
    poll();
  })();
</script>
)js";
  // 7 and 9 are the placeholders' lengths. The message goes in first, so it must not itself
  // contain "@CONTROL@".
  script.replace(script.find("@BUYER@"), 7, buyer_message);
  script.replace(script.find("@CONTROL@"), 9, control_path);
  return script;
}

}  // namespace lumora::testing
