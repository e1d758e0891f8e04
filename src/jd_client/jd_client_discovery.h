// JD's two merchant desktop clients, 商家咚咚 (the one with the local message
// bridge) and 京麦, as the desktop shows them: whether each is installed or
// running, where its program is, its visible window titles, whether those
// titles show a given account, and the 商家咚咚 workbench window to show or
// close.
//
// Everything goes through the desktop seam (platform::DesktopSystem), so
// tests script processes, windows and installed programs. On this computer
// the client's program is found in the settings ("jd.dongdong_path",
// "jd.jingmai_path") or in a short list of folders: the client's usual
// install folders and the same folders inside the Wine prefix.
//
// No state between calls; safe on any thread as far as the desktop is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/service_config.h"
#include "platform/desktop_windows.h"

namespace lumora::jd_client {

struct JdClientDescriptor {
  std::string_view display_name;     // also its name in the installed-programs list
  std::string_view executable_name;  // compared ASCII case-insensitively
  bool is_jingmai = false;
  std::array<std::string_view, 3> default_paths;  // in order of preference
};

// 商家咚咚 first, then 京麦: the order every walk uses.
std::span<const JdClientDescriptor> jd_client_descriptors();
const JdClientDescriptor& jd_client_descriptor(bool is_jingmai);

struct JdProcessEntry {
  std::string executable_name;
  std::uint32_t process_id = 0;
  std::optional<std::string> image_path;
};

struct JdDesktopClient {
  bool is_jingmai = false;
  std::vector<std::string> window_titles;  // visible, non-empty, in order
  std::optional<std::string> executable_path;
  bool running = false;
  std::uint32_t process_id = 0;  // 0 when not running

  std::string_view display_name() const { return jd_client_descriptor(is_jingmai).display_name; }
};

// Where to look for a client's program besides the running process and the
// installed-programs list: a configured path per client.
struct JdInstallSettings {
  std::optional<std::string> dongdong_path;
  std::optional<std::string> jingmai_path;

  static JdInstallSettings from_config(const ServiceConfig& config = service_config());
  const std::optional<std::string>& configured(const JdClientDescriptor& descriptor) const;
};

// The processes of either client, in the desktop's order. A process counts
// when its program name or the file name of its program path is one of the
// two, ASCII letters in any case; its image path is kept only when the path
// names that program (a loader running it does not).
std::vector<JdProcessEntry> list_jd_client_processes(platform::DesktopSystem& desktop);

// Titles of the process's visible top-level windows with a non-empty title.
std::vector<std::string> visible_window_titles(platform::DesktopSystem& desktop, std::uint32_t process_id);

// The program path of an installed program's icon text: the text between
// the first two double quotes when it begins with one, else the trimmed
// text before the first comma. None when that is empty or a quote is
// missing.
std::optional<std::string> display_icon_program_path(std::string_view icon);

// The client's program as an icon text names it: that path for 商家咚咚,
// "JMWorkStation.exe" in its folder for 京麦 (none for a path without a
// folder). '\' and '/' both separate folders.
std::optional<std::string> install_candidate_from_icon(const JdClientDescriptor& descriptor, std::string_view icon);

// A Windows path ("C:\Program Files\JD\x.exe") as Wine shows it inside
// `prefix`: "<prefix>/dosdevices/c:/Program Files/JD/x.exe". None for a
// path without a drive letter.
std::optional<std::string> wine_path_of(std::string_view windows_path, std::string_view prefix);

// The configured path, else the first icon candidate, that is an existing
// regular file.
std::optional<std::string> find_jd_install_path(platform::DesktopSystem& desktop, const JdClientDescriptor& descriptor,
                                                const JdInstallSettings& settings);

// The first default path that is an existing regular file, as written, then
// inside the Wine prefix (WINEPREFIX, else ~/.wine).
std::optional<std::string> first_default_install_path(platform::DesktopSystem& desktop,
                                                      const JdClientDescriptor& descriptor);

// Both clients, descriptor order, from one process listing.
std::vector<JdDesktopClient> discover_jd_clients(platform::DesktopSystem& desktop,
                                                 const JdInstallSettings& settings);

// Lower-cased (full Unicode mapping), without white space and without the
// printable ASCII characters that are neither letters nor digits.
std::string normalize_match_text(std::string_view text);

// Whether a running client's titles show the account: 京麦 by the store
// name, 商家咚咚 by the account label and failing that the store name.
bool client_matches_account(const JdDesktopClient& client, std::string_view account_label,
                            std::string_view store_name);

// The first window of the process with class "Qt51511QWindowIcon" whose
// trimmed title contains "咚咚工作台"; visibility is not tested.
std::optional<std::uint64_t> find_jd_workbench_window(platform::DesktopSystem& desktop, std::uint32_t process_id);

// Restores and focuses that window; true when one qualified.
bool show_jd_workbench_window(platform::DesktopSystem& desktop, std::uint32_t process_id);

// Asks that window to close without waiting; true when one qualified.
bool close_jd_workbench_window(platform::DesktopSystem& desktop, std::uint32_t process_id);

}  // namespace lumora::jd_client
