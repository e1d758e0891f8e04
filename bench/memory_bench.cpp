// Memory of the whole program at rest: the desktop program (test build) with
// its main window, idle for 10 s, then the proportional set size (PSS, from
// /proc/<pid>/smaps_rollup) of the program and every descendant, in total
// and per Chromium process type, and the private part of the total.
//
// BM_MainWindowBesideBareChromium measures, in the same run and one after
// the other (never side by side, which would split their shared pages), a
// bare Chromium app window showing one line of text, started as the main
// window's browser is (same Chromium, same switches), and prints the ratio
// (goal <= 1.10x). Before the program ends, the page's JavaScript heap is
// read (the bundle's part), its composited layers are listed on stderr, and
// pieces are taken off the window one after another, the tree measured
// again after each (what each costs): the ambient clip, the brand mark, the
// backgrounds' gradients, then the whole first screen. The bare window is
// measured with a line of Latin text and with a line of Chinese text (what
// loading a CJK font costs); the goal is the ratio to the Chinese one
// (cjk_ratio), since the program's window shows Chinese. A third bare window
// shows the line of Chinese over the program's own ambient clip as the shell
// places and draws it (bare_clip_…): the floor the clip alone sets. Every
// tree's figure as if it ran alone is also split by process type and kind of
// page (the browser's binary, other files, fonts, anonymous, shared memory):
// one line a type on stderr, counters for the tree, the renderer and the
// compositor.
//
// BM_StoreWindowOnFixturePage adds one store window as a platform account's
// browser opens it (its own profile, hidden, background switches) on the
// Pinduoduo chat fixture page served by the loopback fixture page server,
// and reports what it adds to the idle program.
//
// BM_IdleMainWindow/profiles:3 adds three profile browsers with one hidden
// window each on about:blank.
//
// Headless unless run under a display (xvfb-run -a).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cdp/connection.h"
#include "common/json/text_reader.h"
#include "shell/app_browser_switches.h"
#include "shell/browser_process.h"
#include "shell/chromium_shell.h"
#include "support/desktop_program.h"
#include "fakes/fixture_page_server.h"
#include "support/file_probe.h"
#include "domain/platform_hosts.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using lumora::bench::make_temp_folder;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Children of every process, from /proc/<pid>/stat.
std::map<pid_t, std::vector<pid_t>> children_by_parent() {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

std::vector<pid_t> descendants(pid_t root) {
  auto children = children_by_parent();
  std::vector<pid_t> found;
  std::vector<pid_t> stack{root};
  while (!stack.empty()) {
    pid_t pid = stack.back();
    stack.pop_back();
    for (pid_t child : children[pid]) {
      found.push_back(child);
      stack.push_back(child);
    }
  }
  return found;
}

// A helper's type from its command line ("renderer", "gpu-process",
// "utility/NetworkService", …). Chromium later rewrites the command line
// into a title without it, so types are taken while processes start.
std::string process_type(pid_t pid) {
  auto arguments = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  for (auto& c : arguments) c = c == '\0' ? ' ' : c;
  std::istringstream words(arguments);
  std::string first;
  words >> first;
  std::string word;
  std::string type;
  std::string sub_type;
  while (words >> word) {
    if (word.starts_with("--type=")) type = word.substr(7);
    if (word.starts_with("--utility-sub-type=")) sub_type = word.substr(word.rfind('.') + 1);
  }
  if (!type.empty()) return sub_type.empty() ? type : type + "/" + sub_type;
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
  if (program.find("crashpad") != std::string::npos) return "crashpad";
  if (program == "chromium" && first.ends_with("/chromium")) return "browser?";  // or a child not yet started
  return {};
}

// How many processes of the Chromium program run outside `tree`.
int chromiums_outside(const std::set<pid_t>& tree) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || tree.contains(std::stoi(name))) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error).filename() == "chromium") ++count;
  }
  return count;
}

struct Footprint {
  double pss = 0;  // shared pages split between the processes that map them
  double uss = 0;  // pages of this process alone
  // Memory of the program's own making, anonymous and shared-memory pages:
  // unlike the pages of Chromium's files, other programs on the machine do
  // not share them, so this part stays put when another Chromium runs.
  double anon = 0;
};

Footprint footprint(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  Footprint megabytes;
  auto value = [&](std::size_t at) { return std::stod(line.substr(at)) / 1024.0; };
  while (std::getline(in, line)) {
    if (line.starts_with("Pss:")) megabytes.pss = value(4);
    if (line.starts_with("Private_Clean:")) megabytes.uss += value(14);
    if (line.starts_with("Private_Dirty:")) megabytes.uss += value(14);
    if (line.starts_with("Pss_Anon:")) megabytes.anon += value(9);
    if (line.starts_with("Pss_Shmem:")) megabytes.anon += value(10);
  }
  return megabytes;
}

// What a resident page holds, for the split of each process's pages: a page
// of the browser's own binary as the file holds it (Chromium's code and
// read-only data), of another file (libraries, the program, Chromium's
// resource packs), of a font, anonymous memory (heaps, stacks, and the pages
// of files written since they were mapped: the relocated data of the binary
// and the libraries) and shared memory (the tiles and frames renderer,
// compositor and browser hand each other).
enum class PageKind { kChromiumBinary, kFiles, kFonts, kAnonymous, kShared };
constexpr const char* kPageKindNames[] = {"chromium", "files", "fonts", "anon", "shmem"};

PageKind page_kind(std::string_view name, bool anonymous_page) {
  if (name.starts_with("/memfd:") || name.starts_with("/dev/shm/") || name.starts_with("/SYSV"))
    return PageKind::kShared;
  if (anonymous_page || name.empty() || name.starts_with('[')) return PageKind::kAnonymous;
  if (name.starts_with("/usr/share/fonts/")) return PageKind::kFonts;
  if (name == "/usr/lib/chromium/chromium") return PageKind::kChromiumBinary;
  return PageKind::kFiles;
}

struct ResidentFrame {
  std::uint64_t frame;
  PageKind kind;
};

// The page frames a process has resident, one entry a mapped page (from
// /proc/<pid>/pagemap, over the mappings that smaps lists as resident; the
// frame numbers need root).
std::vector<ResidentFrame> resident_frames(pid_t pid) {
  std::vector<ResidentFrame> frames;
  int pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return frames;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string name;
  std::vector<std::uint64_t> entries(4096);
  std::string line;
  while (std::getline(maps, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && !std::isupper(static_cast<unsigned char>(line[0]))) {
      auto dash = line.find('-');
      start = std::stoull(line.substr(0, dash), nullptr, 16);
      end = std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16);
      // The sixth field, the mapped file's path (may hold blanks) or none.
      std::istringstream fields(line);
      std::string skipped;
      for (int i = 0; i < 5; ++i) fields >> skipped;
      std::getline(fields >> std::ws, name);
      continue;
    }
    if (!line.starts_with("Rss:") || std::stoll(line.substr(4)) == 0) continue;
    for (std::uint64_t at = start; at < end;) {
      std::size_t count = std::min<std::uint64_t>(entries.size(), (end - at) / page);
      auto read = ::pread(pagemap, entries.data(), count * 8, static_cast<off_t>(at / page * 8));
      if (read <= 0) break;
      for (std::size_t i = 0; i < static_cast<std::size_t>(read) / 8; ++i) {
        constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
        constexpr std::uint64_t kFilePage = std::uint64_t{1} << 61;  // file page or shared anonymous
        constexpr std::uint64_t kFrame = (std::uint64_t{1} << 55) - 1;
        if ((entries[i] & kPresent) && (entries[i] & kFrame) != 0)
          frames.push_back({entries[i] & kFrame, page_kind(name, (entries[i] & kFilePage) == 0)});
      }
      at += static_cast<std::uint64_t>(read) / 8 * page;
    }
  }
  ::close(pagemap);
  return frames;
}

struct TreeMemory {
  double total = 0;         // PSS
  double private_total = 0;  // private pages
  double anon_total = 0;     // anonymous and shared-memory pages (PSS)
  // PSS as if the tree ran alone: each resident page split only between
  // the tree's processes that map it. Unlike PSS it does not fall when
  // other programs map the same files' pages; 0 without frame numbers.
  double alone_total = 0;
  std::map<std::string, double> alone_by_type;
  // The same split by process type and kind of page.
  std::map<std::string, std::array<double, std::size(kPageKindNames)>> alone_by_type_kind;
  int other_chromiums = 0;   // Chromium processes outside the tree
  std::map<std::string, std::pair<double, int>> by_type;  // PSS and count
};

// Waits `idle` while noting the type of every new descendant of `root`,
// then measures all of them; `named` pids count as `named_type`.
TreeMemory measure_after(pid_t root, std::chrono::seconds idle, std::set<pid_t> named = {},
                         const std::string& named_type = "program") {
  std::map<pid_t, std::string> types;
  auto deadline = std::chrono::steady_clock::now() + idle;
  while (std::chrono::steady_clock::now() < deadline) {
    for (pid_t pid : descendants(root)) {
      auto& type = types[pid];
      if (type.empty() || type == "browser?" || type == "zygote") {
        auto seen = process_type(pid);
        if (!seen.empty()) type = seen;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  TreeMemory memory;
  auto tree = descendants(root);
  memory.other_chromiums = chromiums_outside(std::set<pid_t>(tree.begin(), tree.end()));
  std::map<pid_t, std::vector<ResidentFrame>> frames;
  std::unordered_map<std::uint64_t, int> mappers;
  for (pid_t pid : tree) {
    frames[pid] = resident_frames(pid);
    for (auto [frame, kind] : frames[pid]) ++mappers[frame];
  }
  for (pid_t pid : tree) {
    auto measured = footprint(pid);
    memory.private_total += measured.uss;
    memory.anon_total += measured.anon;
    std::string type = named.contains(pid) ? named_type : types[pid];
    if (type == "browser?") type = "browser";
    if (type.empty()) type = "other";
    memory.total += measured.pss;
    memory.by_type[type].first += measured.pss;
    memory.by_type[type].second += 1;
    const double page_mb = static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
    double alone = 0;
    auto& by_kind = memory.alone_by_type_kind.try_emplace(type).first->second;
    for (auto [frame, kind] : frames[pid]) {
      alone += page_mb / mappers[frame];
      by_kind[static_cast<std::size_t>(kind)] += page_mb / mappers[frame];
    }
    memory.alone_total += alone;
    memory.alone_by_type[type] += alone;
  }
  return memory;
}

// The figures as counters, each name after `prefix`.
void report(benchmark::State& state, const TreeMemory& memory, const std::string& prefix = {}) {
  state.counters[prefix + "total_MB"] = memory.total;
  // PSS falls when other programs on the machine run the same Chromium
  // (they share its pages); the private part does not depend on them.
  state.counters[prefix + "private_MB"] = memory.private_total;
  state.counters[prefix + "anon_MB"] = memory.anon_total;
  state.counters[prefix + "alone_MB"] = memory.alone_total;
  for (const auto& [type, megabytes] : memory.alone_by_type) state.counters[prefix + type + "_alone_MB"] = megabytes;
  // Per kind of page over the whole tree, and for the renderer and the
  // compositor, where the window's own memory lives; every process type's
  // split one a line on stderr.
  std::array<double, std::size(kPageKindNames)> kinds{};
  for (const auto& [type, by_kind] : memory.alone_by_type_kind) {
    std::string line = "alone " + (prefix.empty() ? std::string("main_") : prefix) + type + ":";
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      kinds[kind] += by_kind[kind];
      line += fmt::format(" {} {:.1f}", kPageKindNames[kind], by_kind[kind]);
      if (type == "renderer" || type == "gpu-process")
        state.counters[prefix + type + "_" + kPageKindNames[kind] + "_alone_MB"] = by_kind[kind];
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  for (std::size_t kind = 0; kind < kinds.size(); ++kind)
    state.counters[prefix + "alone_" + kPageKindNames[kind] + "_MB"] = kinds[kind];
  // Each one of them lowers the PSS and private figures of the Chromium
  // files' pages: compare only runs with the same count.
  state.counters[prefix + "other_chromiums_n"] = memory.other_chromiums;
  int processes = 0;
  for (const auto& [type, sum] : memory.by_type) {
    state.counters[prefix + type + "_MB"] = sum.first;
    state.counters[prefix + type + "_n"] = sum.second;
    processes += sum.second;
  }
  state.counters[prefix + "processes"] = processes;
}

// LUMORA_BENCH_MEMORY_DUMP=FOLDER: after a tree is measured, Chromium's own
// account of its memory (a detailed memory-infra dump of every process:
// V8, Blink's heaps, PartitionAlloc, malloc, Skia, tiles, fonts, discardable
// and shared memory) is written to FOLDER/<name>.json as the trace's events,
// for scripts/memory-infra-split.py. Tracing allocates, so it runs after the
// figures are taken. Nothing when the variable is unset.
const char* memory_dump_folder() {
  const char* folder = std::getenv("LUMORA_BENCH_MEMORY_DUMP");
  return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

void dump_memory_infra(lumora::cdp::Connection& connection, const std::string& name) {
  using lumora::json::Value;
  const char* folder = memory_dump_folder();
  if (folder == nullptr) return;
  std::mutex mutex;
  std::condition_variable done;
  bool complete = false;
  std::string events;
  auto collected = connection.subscribe("Tracing.dataCollected", "", [&](const lumora::cdp::Event& event) {
    const auto* value = event.params.find("value");
    if (value == nullptr || !value->is_array()) return;
    std::lock_guard lock(mutex);
    for (const auto& item : value->as_array()) {
      events += events.empty() ? "[\n" : ",\n";
      events += lumora::json::to_text(item);
    }
  });
  auto finished = connection.subscribe("Tracing.tracingComplete", "", [&](const lumora::cdp::Event&) {
    std::lock_guard lock(mutex);
    complete = true;
    done.notify_all();
  });
  auto config = Value::object({{"includedCategories", Value::array({Value("disabled-by-default-memory-infra")})},
                               {"excludedCategories", Value::array({Value("*")})},
                               {"memoryDumpConfig", Value::object({{"triggers", Value::array({})}})}});
  if (auto started = connection.call("Tracing.start", Value::object({{"transferMode", Value("ReportEvents")},
                                                                      {"traceConfig", config}}));
      !started) {
    std::fprintf(stderr, "memory dump %s: %s\n", name.c_str(), started.error().c_str());
  } else {
    auto dumped = connection.call("Tracing.requestMemoryDump",
                                  Value::object({{"deterministic", Value(true)}, {"levelOfDetail", Value("detailed")}}),
                                  {}, 30s);
    if (!dumped) std::fprintf(stderr, "memory dump %s: %s\n", name.c_str(), dumped.error().c_str());
    (void)connection.call("Tracing.end");
    std::unique_lock lock(mutex);
    done.wait_for(lock, 30s, [&] { return complete; });
  }
  connection.unsubscribe(collected);
  connection.unsubscribe(finished);
  std::lock_guard lock(mutex);
  std::ofstream(std::filesystem::path(folder) / (name + ".json")) << (events.empty() ? "[" : events) << "\n]\n";
}

// The program measured: this build's, or LUMORA_BENCH_MEMORY_PROGRAM (an
// earlier build, for runs alternated with it).
std::string program_under_test() {
  const char* other = std::getenv("LUMORA_BENCH_MEMORY_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(LUMORA_E2E_PROGRAM_PATH);
}

std::string display_for_program() {
  const char* display = std::getenv("DISPLAY");
  if (lumora::shell::headless_by_environment() || display == nullptr) return {};
  return display;
}

// A bare Chromium app window on `address`, started as the main window's
// browser is: the shell's own switches, the main window's application
// switches, its size and class, headless or not as the program is.
TreeMemory bare_app_window(const std::filesystem::path& home, const std::string& address,
                           std::vector<std::string> switches = {}, const std::string& dump_name = {}) {
  auto profile = home / "bare";
  lumora::shell::BrowserLaunch launch;
  launch.profile_dir = profile;
  launch.headless = display_for_program().empty();
  launch.extra_switches = {"--app=" + address, "--window-size=1280,820", "--class=Lumora", "--test-type"};
  for (auto& app_switch : lumora::shell::app_browser_switches()) launch.extra_switches.push_back(app_switch);
  for (auto& extra : switches) launch.extra_switches.push_back(std::move(extra));
  auto browser = lumora::shell::BrowserProcess::launch(launch);
  if (!browser) return {};
  auto memory = measure_after(getpid(), 10s);
  if (!dump_name.empty() && memory_dump_folder() != nullptr) {
    lumora::cdp::Connection connection((*browser)->take_transport());
    dump_memory_infra(connection, dump_name);
  }
  (*browser)->terminate();
  std::filesystem::remove_all(profile);
  return memory;
}

// The same showing one line of text.
TreeMemory bare_app_window_with_line(const std::filesystem::path& home, const std::string& line,
                                     const std::string& dump_name = {}) {
  return bare_app_window(home, "data:text/html;charset=utf-8,<title>Lumora</title><p>" + line + "</p>", {},
                         dump_name);
}

// The bare window with the line of Chinese over the program's own ambient
// clip, placed and drawn as the shell draws it (the rules of .shell-ambient
// in the shell's style sheet, on the shell's base background), from the
// loopback fixture page server: what the clip alone costs a window that
// shows nothing else, the floor under the main window's clip.
TreeMemory bare_app_window_with_clip(const std::filesystem::path& home) {
  // LUMORA_BENCH_MEMORY_CLIP: another encoding of the clip to weigh.
  const char* other = std::getenv("LUMORA_BENCH_MEMORY_CLIP");
  auto clip = lumora::testing::read_bytes(other != nullptr && *other != '\0' ? other : LUMORA_BENCH_AMBIENT_CLIP);
  if (clip.empty()) return {};
  lumora::testing::FixturePageServer pages;
  pages.set_page("/ambient.mp4", lumora::testing::FixturePage{.content_type = "video/mp4", .body = std::move(clip)});
  pages.set_page("/clip", lumora::testing::FixturePage{.body = R"(<!doctype html><meta charset="utf-8">
<title>Lumora</title>
<style>
body { margin: 0; background: #211943; color: #f2efff; }
.shell-ambient { position: fixed; inset: 0; z-index: 0; overflow: hidden; pointer-events: none; }
.shell-ambient video { position: absolute; right: -6%; bottom: -8%; width: 62%; opacity: 0.1;
  filter: blur(1px) saturate(1.2); mix-blend-mode: screen; }
</style>
<p>日常工作</p>
<div class="shell-ambient" aria-hidden="true">
<video src="/ambient.mp4" autoplay muted loop playsinline preload="auto"></video></div>
)"});
  return bare_app_window(home, lumora::testing::FixturePageServer::url(lumora::testing::kOffListHost, "/clip"),
                         pages.browser_switches(), "bare_clip");
}

// The JavaScript heap in use by the main window, exactly (the page's own
// performance.memory is rounded to steps of 10 MB); NaN when not answered.
double js_heap_mb(lumora::testing::DesktopProgram& program) {
  auto usage = program.connection().call("Runtime.getHeapUsage", lumora::json::Value::object(), program.session(), 10s);
  const auto* used = usage ? usage->find("usedSize") : nullptr;
  return used && used->number_if() ? *used->number_if() / 1048576 : std::nan("");
}

// The main window's composited layers as the compositor holds them (every
// layer that draws keeps raster tiles of its size unless it is one flat
// colour), one a line on stderr with its size, position, the element it
// stands for and why it is composited; the counters say how many there are
// and the area of those that draw.
void list_layers(benchmark::State& state, lumora::testing::DesktopProgram& program) {
  using lumora::json::Value;
  auto& connection = program.connection();
  std::mutex mutex;
  std::condition_variable changed;
  Value layers;
  auto subscription = connection.subscribe("LayerTree.layerTreeDidChange", program.session(),
                                           [&](const lumora::cdp::Event& event) {
                                             const auto* found = event.params.find("layers");
                                             if (found == nullptr || !found->is_array()) return;
                                             std::lock_guard lock(mutex);
                                             layers = *found;
                                             changed.notify_all();
                                           });
  (void)connection.call("DOM.enable", Value::object(), program.session(), 10s);
  (void)connection.call("LayerTree.enable", Value::object(), program.session(), 10s);
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return layers.is_array(); });
  }
  connection.unsubscribe(subscription);
  double drawing_area = 0;
  int count = 0;
  for (const auto& layer : layers.is_array() ? layers.as_array() : lumora::json::Array{}) {
    auto number = [&](const char* key) { return layer.find(key) ? layer.find(key)->number_if().value_or(0) : 0; };
    auto id = layer.find("layerId") ? std::string(layer.find("layerId")->string_if().value_or("")) : std::string();
    bool draws = layer.find("drawsContent") && layer.find("drawsContent")->bool_if().value_or(false);
    if (draws) drawing_area += number("width") * number("height");
    ++count;
    std::string reasons;
    if (auto answer = connection.call("LayerTree.compositingReasons", Value::object({{"layerId", id}}),
                                      program.session(), 10s)) {
      if (const auto* ids = answer->find("compositingReasonIds"); ids && ids->is_array())
        for (const auto& reason : ids->as_array()) reasons += (reasons.empty() ? "" : ",") + reason.as_string();
    }
    std::string element;
    if (const auto* node = layer.find("backendNodeId")) {
      if (auto described = connection.call("DOM.describeNode", Value::object({{"backendNodeId", *node}}),
                                           program.session(), 10s)) {
        if (const auto* described_node = described->find("node")) {
          element = std::string(described_node->find("localName")->string_if().value_or(""));
          if (const auto* attributes = described_node->find("attributes"); attributes && attributes->is_array()) {
            const auto& list = attributes->as_array();
            for (std::size_t i = 0; i + 1 < list.size(); i += 2)
              if (list[i].string_if() == "class") element += "." + std::string(list[i + 1].string_if().value_or(""));
          }
        }
      }
    }
    std::fprintf(stderr, "layer %4.0fx%-4.0f at %.0f,%.0f %s %s %s\n", number("width"), number("height"),
                 number("offsetX"), number("offsetY"), draws ? "draws" : "-----",
                 element.empty() ? "(no element)" : element.c_str(), reasons.c_str());
  }
  (void)connection.call("LayerTree.disable", Value::object(), program.session(), 10s);
  (void)connection.call("DOM.disable", Value::object(), program.session(), 10s);
  state.counters["layers_n"] = count;
  state.counters["drawing_layers_MPx"] = drawing_area / 1e6;
}

// Takes one piece off the settled main window by `script`, waits and
// measures: what that piece costs is the drop from `before`.
TreeMemory without_piece(benchmark::State& state, lumora::testing::DesktopProgram& program,
                         const std::string& name, const std::string& script, const TreeMemory& before) {
  (void)program.evaluate(script + "; 1");
  auto after = measure_after(getpid(), 10s, {program.pid()});
  state.counters[name + "_MB"] = before.total - after.total;
  state.counters[name + "_anon_MB"] = before.anon_total - after.anon_total;
  state.counters[name + "_alone_MB"] = before.alone_total - after.alone_total;
  return after;
}

// LUMORA_BENCH_MEMORY_TRY_CALL="Domain.method {params}": a DevTools call on
// the settled window's page session (or the browser's, when the page's
// refuses it), weighed as LUMORA_BENCH_MEMORY_TRY's script is (`try_…`,
// `tried_…` 10 s after the call) and again 30 s on (`tried_later_…`: whether
// it holds); the clip's state before and after goes to stderr. The pieces
// are then taken off the window as it is 40 s after the call.
TreeMemory after_call(benchmark::State& state, lumora::testing::DesktopProgram& program, std::string_view call,
                      const TreeMemory& before) {
  auto blank = call.find(' ');
  std::string method(call.substr(0, blank));
  auto params = lumora::json::Value::object();
  if (blank != std::string_view::npos) {
    if (auto parsed = lumora::json::parse(call.substr(blank + 1)); parsed && parsed->is_object()) params = *parsed;
  }
  const std::string clip_state =
      "JSON.stringify([...document.querySelectorAll('video')].map(v => [v.paused, v.currentTime, v.readyState]))";
  auto clip_before = program.evaluate(clip_state);
  auto answer = program.connection().call(method, params, program.session(), 10s);
  if (!answer) answer = program.connection().call(method, params, {}, 10s);
  std::fprintf(stderr, "try call %s: %s\n", method.c_str(),
               answer ? lumora::json::to_text(*answer).c_str() : answer.error().c_str());
  auto after = measure_after(getpid(), 10s, {program.pid()});
  auto clip_after = program.evaluate(clip_state);
  std::fprintf(stderr, "try call: the clip %s before, %s after\n",
               clip_before ? lumora::json::to_text(*clip_before).c_str() : "?",
               clip_after ? lumora::json::to_text(*clip_after).c_str() : "?");
  state.counters["try_MB"] = before.total - after.total;
  state.counters["try_anon_MB"] = before.anon_total - after.anon_total;
  state.counters["try_alone_MB"] = before.alone_total - after.alone_total;
  report(state, after, "tried_");
  // Whether it holds: the same tree 30 s on.
  auto later = measure_after(getpid(), 30s, {program.pid()});
  report(state, later, "tried_later_");
  return later;
}

void BM_MainWindowBesideBareChromium(benchmark::State& state) {
  for (auto _ : state) {
    auto home = make_temp_folder();
    TreeMemory program_memory;
    {
      lumora::testing::DesktopProgram program(home, {}, display_for_program(), {}, program_under_test());
      if (auto attached = program.attach(); !attached) {
        state.SkipWithError(attached.error().c_str());
        break;
      }
      program_memory = measure_after(getpid(), 10s, {program.pid()});
      report(state, program_memory);
      state.counters["js_heap_MB"] = js_heap_mb(program);
      dump_memory_infra(program.connection(), "main");
      list_layers(state, program);
      // Then one piece after another taken off the window, each measured
      // on its own: the clip stopped and its media released (a removed
      // element would keep its player until a collection); the brand mark;
      // the gradients of every background (flat colours raster no tiles);
      // and the whole first screen, which leaves the page's script and its
      // heap.
      // LUMORA_BENCH_MEMORY_TRY: a script run on the settled window first
      // (a change of look or of the page tried from outside, `try_…`); the
      // pieces below are then taken off the window it leaves.
      auto settled = program_memory;
      if (const char* change = std::getenv("LUMORA_BENCH_MEMORY_TRY"); change != nullptr && *change != '\0') {
        settled = without_piece(state, program, "try", change, program_memory);
        report(state, settled, "tried_");
      } else if (const char* call = std::getenv("LUMORA_BENCH_MEMORY_TRY_CALL"); call != nullptr && *call != '\0') {
        settled = after_call(state, program, call, program_memory);
      }
      auto without_clip = without_piece(
          state, program, "clip",
          "document.querySelectorAll('video').forEach(v => { v.pause(); v.removeAttribute('src'); v.load(); })",
          settled);
      state.counters["without_clip_MB"] = without_clip.total;
      state.counters["without_clip_private_MB"] = without_clip.private_total;
      state.counters["without_clip_anon_MB"] = without_clip.anon_total;
      state.counters["without_clip_alone_MB"] = without_clip.alone_total;
      auto without_mark = without_piece(state, program, "brand_mark",
                                        "document.querySelectorAll('img').forEach(image => image.remove())",
                                        without_clip);
      auto without_gradients = without_piece(
          state, program, "gradients",
          "document.head.appendChild(document.createElement('style')).textContent = "
          "'* { background-image: none !important; }'",
          without_mark);
      auto without_screen = without_piece(state, program, "first_screen",
                                          "document.getElementById('root').style.display = 'none'",
                                          without_gradients);
      report(state, without_screen, "page_only_");
      state.counters["page_only_MB"] = without_screen.total;
      state.counters["page_only_alone_MB"] = without_screen.alone_total;
    }
    auto bare = bare_app_window_with_line(home, "Lumora");
    auto bare_cjk = bare_app_window_with_line(home, "%E6%97%A5%E5%B8%B8%E5%B7%A5%E4%BD%9C", "bare_cjk");  // 日常工作
    auto bare_clip = bare_app_window_with_clip(home);
    std::filesystem::remove_all(home);
    if (bare.total == 0) {
      state.SkipWithError("the bare Chromium did not start");
      break;
    }
    report(state, bare, "bare_");
    state.counters["bare_cjk_total_MB"] = bare_cjk.total;
    state.counters["bare_cjk_private_MB"] = bare_cjk.private_total;
    state.counters["ratio"] = program_memory.total / bare.total;
    state.counters["private_ratio"] = program_memory.private_total / bare.private_total;
    // The goal's own measure: beside the bare window that shows Chinese, as
    // the program's window does.
    if (bare_cjk.total > 0) {
      state.counters["cjk_ratio"] = program_memory.total / bare_cjk.total;
      state.counters["cjk_private_ratio"] = program_memory.private_total / bare_cjk.private_total;
      state.counters["bare_cjk_anon_MB"] = bare_cjk.anon_total;
      state.counters["cjk_anon_ratio"] = program_memory.anon_total / bare_cjk.anon_total;
      state.counters["bare_cjk_alone_MB"] = bare_cjk.alone_total;
      if (bare_cjk.alone_total > 0) state.counters["cjk_alone_ratio"] = program_memory.alone_total / bare_cjk.alone_total;
      report(state, bare_cjk, "bare_cjk_");
    }
    // The clip the shell must show, alone in the bare window: its ratio to
    // the bare window is a floor under the main window's.
    if (bare_clip.alone_total > 0 && bare_cjk.alone_total > 0) {
      report(state, bare_clip, "bare_clip_");
      state.counters["bare_clip_alone_ratio"] = bare_clip.alone_total / bare_cjk.alone_total;
    }
  }
}

void BM_StoreWindowOnFixturePage(benchmark::State& state) {
  const std::string page = lumora::testing::read_bytes(std::filesystem::path(LUMORA_TEST_DATA_DIR) / "fixtures" /
                                                       "pages" / "pinduoduo_chat.html");
  if (page.empty()) {
    state.SkipWithError("no fixture page");
    return;
  }
  for (auto _ : state) {
    auto home = make_temp_folder();
    {
      lumora::testing::FixturePageServer pages;
      pages.set_page("/chat-merchant", lumora::testing::FixturePage{.body = page});
      lumora::testing::DesktopProgram program(home, {}, display_for_program(), {}, program_under_test());
      if (auto attached = program.attach(); !attached) {
        state.SkipWithError(attached.error().c_str());
        break;
      }
      auto idle = measure_after(getpid(), 10s, {program.pid()});
      auto options = lumora::shell::ChromiumShellOptions::from_config();
      options.account_browser_switches = pages.browser_switches();
      lumora::shell::ChromiumShell stores(options, {});
      lumora::shell::WindowOptions spec;
      spec.label = "store";
      spec.visible = false;
      spec.profile_dir = home / "store-profile";
      spec.url = lumora::testing::FixturePageServer::url(lumora::domain::kPinduoduoMerchantHost, "/chat-merchant/");
      spec.browser_switches.assign(std::begin(lumora::shell::kBackgroundPageSwitches),
                                   std::end(lumora::shell::kBackgroundPageSwitches));
      if (auto created = stores.create(spec); !created) {
        state.SkipWithError(created.error().c_str());
        break;
      }
      auto with_store = measure_after(getpid(), 10s, {program.pid()});
      report(state, with_store);
      state.counters["idle_total_MB"] = idle.total;
      state.counters["store_window_MB"] = with_store.total - idle.total;
      state.counters["store_window_private_MB"] = with_store.private_total - idle.private_total;
    }
    std::filesystem::remove_all(home);
  }
}

// The program with its main window, plus as many profile browsers holding a
// hidden blank window as the argument says.
void BM_IdleMainWindow(benchmark::State& state) {
  for (auto _ : state) {
    auto home = make_temp_folder();
    {
      lumora::testing::DesktopProgram program(home, {}, display_for_program(), {}, program_under_test());
      if (auto attached = program.attach(); !attached) {
        state.SkipWithError(attached.error().c_str());
        break;
      }
      lumora::shell::ChromiumShell profiles(lumora::shell::ChromiumShellOptions::from_config(), {});
      for (int i = 0; i < state.range(0); ++i) {
        lumora::shell::WindowOptions spec;
        spec.label = "profile-" + std::to_string(i);
        spec.visible = false;
        spec.profile_dir = home / ("profile-" + std::to_string(i));
        spec.browser_switches.assign(std::begin(lumora::shell::kBackgroundPageSwitches),
                                     std::end(lumora::shell::kBackgroundPageSwitches));
        if (auto created = profiles.create(spec); !created) state.SkipWithError(created.error().c_str());
      }
      report(state, measure_after(getpid(), 10s, {program.pid()}));
    }
    std::filesystem::remove_all(home);
  }
}

// A whole program with its browsers per run: one run each, some seconds long.
BENCHMARK(BM_MainWindowBesideBareChromium)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreWindowOnFixturePage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleMainWindow)->ArgName("profiles")->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
