/*
 * Finds the two JD desktop clients on this computer and works with their windows.
 * discover_jd_clients matches the process table against a fixed descriptor table, collects the
 * window titles of a client that runs, and fills in a missing program path from settings,
 * installed-program icons and default locations, in that order. client_matches_account then
 * compares those titles with an account's label and store name. The workbench functions look their
 * window up again on each call, so no window handle is kept between calls.
 */
#include "jd_client/jd_client_discovery.h"

#include <algorithm>

#include "common/text.h"
#include "platform/process_table.h"

namespace lumora::jd_client {
namespace {

// The order matters: jd_client_descriptor takes index 0 for the client that is not Jingmai and
// index 1 for Jingmai, and discover_jd_clients returns its results in this order.
constexpr std::array<JdClientDescriptor, 2> kDescriptors{{
    {.display_name = "商家咚咚",
     .executable_name = "pop_dd_workbench.exe",
     .is_jingmai = false,
     .default_paths = {"D:\\京东\\pop_dd_workbench\\pop_dd_workbench.exe",
                       "C:\\Program Files\\JD\\pop_dd_workbench\\pop_dd_workbench.exe",
                       "C:\\Program Files (x86)\\JD\\pop_dd_workbench\\pop_dd_workbench.exe"}},
    {.display_name = "京麦",
     .executable_name = "JMWorkStation.exe",
     .is_jingmai = true,
     .default_paths = {"D:\\京东\\13.7.0.0\\JMWorkStation.exe", "C:\\Program Files\\JD\\JMWorkStation.exe",
                       "C:\\Program Files (x86)\\JD\\JMWorkStation.exe"}},
}};

constexpr std::string_view kWorkbenchWindowClass = "Qt51511QWindowIcon";
constexpr std::string_view kWorkbenchTitlePart = "咚咚工作台";

// The client whose program name this is, if any.
const JdClientDescriptor* descriptor_named(std::string_view name) {
  for (const JdClientDescriptor& descriptor : kDescriptors) {
    if (equals_ignoring_ascii_case(name, descriptor.executable_name)) return &descriptor;
  }
  return nullptr;
}

// A blank setting counts as not set, so find_jd_install_path does not test an empty path.
std::optional<std::string> nonblank(std::string value) {
  if (is_blank(value)) return std::nullopt;
  return value;
}

}  // namespace

std::span<const JdClientDescriptor> jd_client_descriptors() { return kDescriptors; }

const JdClientDescriptor& jd_client_descriptor(bool is_jingmai) { return kDescriptors[is_jingmai ? 1 : 0]; }

JdInstallSettings JdInstallSettings::from_config(const ServiceConfig& config) {
  return {.dongdong_path = nonblank(config.text("jd.dongdong_path", "")),
          .jingmai_path = nonblank(config.text("jd.jingmai_path", ""))};
}

// Returns a reference into these settings, so the settings must outlive its use.
const std::optional<std::string>& JdInstallSettings::configured(const JdClientDescriptor& descriptor) const {
  return descriptor.is_jingmai ? jingmai_path : dongdong_path;
}

std::vector<JdProcessEntry> list_jd_client_processes(platform::DesktopSystem& desktop) {
  std::vector<JdProcessEntry> entries;
  for (const platform::DesktopProcess& process : desktop.processes()) {
    // A process is recognised by its reported name or by the file name of its image, as either may
    // be missing or name something else, such as a loader. If the two point to different clients,
    // the reported name wins.
    const JdClientDescriptor* by_name = descriptor_named(process.executable_name);
    const JdClientDescriptor* by_path =
        process.executable_path ? descriptor_named(platform::program_base_name(*process.executable_path)) : nullptr;
    const JdClientDescriptor* client = by_name != nullptr ? by_name : by_path;
    if (client == nullptr) continue;
    // A process known only by its path gets the descriptor's program name, because
    // discover_jd_clients looks entries up by that name. The path is kept only if it names the
    // same client; without it, discovery goes on to search for the installation.
    entries.push_back({.executable_name = by_name != nullptr ? process.executable_name
                                                             : std::string(client->executable_name),
                       .process_id = process.pid,
                       .image_path = by_path == client ? process.executable_path : std::nullopt});
  }
  return entries;
}

std::vector<std::string> visible_window_titles(platform::DesktopSystem& desktop, std::uint32_t process_id) {
  std::vector<std::string> titles;
  for (const platform::DesktopWindow& window : desktop.top_level_windows()) {
    // Hidden and untitled windows are left out, since these titles serve to match a client to an
    // account.
    if (window.owner_pid == process_id && window.visible && !window.title.empty()) titles.push_back(window.title);
  }
  return titles;
}

std::optional<std::string> display_icon_program_path(std::string_view icon) {
  // Cuts the value at the first NUL, so a terminator stored with the text does not end up in the
  // path; without a NUL the whole value stays.
  icon = icon.substr(0, icon.find('\0'));
  icon = trim(icon);
  if (icon.starts_with('"')) {
    const std::size_t closing = icon.find('"', 1);
    // Refuses an opening quote that is never closed, and an empty pair of quotes, whose closing
    // quote is at index 1.
    if (closing == std::string_view::npos || closing == 1) return std::nullopt;
    return std::string(icon.substr(1, closing - 1));
  }
  // Drops an icon index: C:\JD\app.exe,0 gives C:\JD\app.exe. Only unquoted values are cut at a
  // comma; a quoted path keeps its commas.
  const std::string_view before_comma = trim(icon.substr(0, icon.find(',')));
  if (before_comma.empty()) return std::nullopt;
  return std::string(before_comma);
}

std::optional<std::string> install_candidate_from_icon(const JdClientDescriptor& descriptor, std::string_view icon) {
  std::optional<std::string> path = display_icon_program_path(icon);
  if (!path || !descriptor.is_jingmai) return path;
  // For Jingmai the icon gives only the folder, and the file name is replaced: D:\JD\other.exe
  // becomes D:\JD\JMWorkStation.exe. A path without a separator names no folder and gives nothing.
  const std::size_t separator = path->find_last_of("\\/");
  if (separator == std::string::npos) return std::nullopt;
  return path->substr(0, separator + 1) + std::string(descriptor.executable_name);
}

std::optional<std::string> wine_path_of(std::string_view windows_path, std::string_view prefix) {
  // Only absolute drive paths can be mapped. C:file, which is relative to the drive's current
  // folder, and network paths beginning with two backslashes are refused.
  if (windows_path.size() < 3 || windows_path[1] != ':' || (windows_path[2] != '\\' && windows_path[2] != '/')) {
    return std::nullopt;
  }
  const char drive = ascii_lower(windows_path.substr(0, 1))[0];
  if (drive < 'a' || drive > 'z') return std::nullopt;
  // Wine keeps its drives as lower-case links under dosdevices. With the prefix /w, D:\JD\a.exe
  // becomes /w/dosdevices/d:/JD/a.exe; the part copied from index 2 brings its own leading slash.
  std::string path(prefix);
  if (!path.ends_with('/')) path += '/';
  path += "dosdevices/";
  path += drive;
  path += ':';
  for (char c : windows_path.substr(2)) path += c == '\\' ? '/' : c;
  return path;
}

std::optional<std::string> find_jd_install_path(platform::DesktopSystem& desktop, const JdClientDescriptor& descriptor,
                                                const JdInstallSettings& settings) {
  const std::optional<std::string>& configured = settings.configured(descriptor);
  // A configured path wins only while it names an existing file; a stale setting falls through to
  // the installed-program icons.
  if (configured && desktop.is_regular_file(*configured)) return configured;
  for (const std::string& icon : desktop.installed_program_icons(std::string(descriptor.display_name))) {
    std::optional<std::string> candidate = install_candidate_from_icon(descriptor, icon);
    if (candidate && desktop.is_regular_file(*candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> first_default_install_path(platform::DesktopSystem& desktop,
                                                      const JdClientDescriptor& descriptor) {
  // The paths are tried as they stand first, which fits Windows, and then inside a Wine prefix.
  for (std::string_view path : descriptor.default_paths) {
    if (desktop.is_regular_file(std::string(path))) return std::string(path);
  }
  std::optional<std::string> prefix = desktop.environment("WINEPREFIX");
  // An empty WINEPREFIX counts as unset, and Wine's own default, .wine in the home folder, is
  // used. Without a home folder there is nowhere left to look.
  if (!prefix || prefix->empty()) {
    std::optional<std::string> home = desktop.environment("HOME");
    if (!home || home->empty()) return std::nullopt;
    prefix = *home + "/.wine";
  }
  for (std::string_view path : descriptor.default_paths) {
    std::optional<std::string> inside = wine_path_of(path, *prefix);
    if (inside && desktop.is_regular_file(*inside)) return inside;
  }
  return std::nullopt;
}

std::vector<JdDesktopClient> discover_jd_clients(platform::DesktopSystem& desktop,
                                                 const JdInstallSettings& settings) {
  const std::vector<JdProcessEntry> processes = list_jd_client_processes(desktop);
  std::vector<JdDesktopClient> clients;
  // Each descriptor yields one client whether or not it runs, so callers must check running before
  // they use process_id.
  for (const JdClientDescriptor& descriptor : kDescriptors) {
    JdDesktopClient client;
    client.is_jingmai = descriptor.is_jingmai;
    // If several processes belong to one client, the first listed supplies the process id, path
    // and titles.
    auto entry = std::ranges::find_if(processes, [&](const JdProcessEntry& process) {
      return equals_ignoring_ascii_case(process.executable_name, descriptor.executable_name);
    });
    if (entry != processes.end()) {
      client.running = true;
      client.process_id = entry->process_id;
      client.executable_path = entry->image_path;
      client.window_titles = visible_window_titles(desktop, entry->process_id);
    }
    // Both searches are skipped when the process gave its path. The second runs only if the first
    // found nothing, so a setting or an icon goes before the default locations.
    if (!client.executable_path) client.executable_path = find_jd_install_path(desktop, descriptor, settings);
    if (!client.executable_path) client.executable_path = first_default_install_path(desktop, descriptor);
    clients.push_back(std::move(client));
  }
  return clients;
}

std::string normalize_match_text(std::string_view text) {
  const std::string lowered = to_lower(text);
  std::string normalized;
  for (std::size_t offset = 0; offset < lowered.size();) {
    const Utf8Char c = decode_utf8_at(lowered, offset);
    // Letters are lowered and white space and ASCII punctuation dropped, so "Shop A-1" and "shop
    // a1" both become "shopa1". Punctuation outside ASCII stays. A text of nothing but dropped
    // characters becomes empty, which client_matches_account has to allow for.
    if (!is_white_space(c.code_point) && !is_ascii_punctuation(c.code_point)) {
      normalized.append(lowered, offset, c.length);
    }
    offset += c.length;
  }
  return normalized;
}

bool client_matches_account(const JdDesktopClient& client, std::string_view account_label,
                            std::string_view store_name) {
  if (!client.running) return false;
  const std::string label = normalize_match_text(account_label);
  const std::string store = normalize_match_text(store_name);
  return std::ranges::any_of(client.window_titles, [&](const std::string& title) {
    const std::string normalized = normalize_match_text(title);
    // The empty checks are needed because find with an empty string succeeds at 0, so a blank name
    // would match every title. Jingmai is matched by the store name alone; the other client also
    // by the account label.
    const bool by_store = !store.empty() && normalized.find(store) != std::string::npos;
    if (client.is_jingmai) return by_store;
    return (!label.empty() && normalized.find(label) != std::string::npos) || by_store;
  });
}

std::optional<std::uint64_t> find_jd_workbench_window(platform::DesktopSystem& desktop, std::uint32_t process_id) {
  for (const platform::DesktopWindow& window : desktop.top_level_windows()) {
    // The window class must be equal, while the title need only contain the workbench text.
    // Visibility is not asked for, so a hidden window can be found too.
    if (window.owner_pid == process_id && window.class_name == kWorkbenchWindowClass &&
        trim(window.title).find(kWorkbenchTitlePart) != std::string_view::npos) {
      return window.handle;
    }
  }
  return std::nullopt;
}

bool show_jd_workbench_window(platform::DesktopSystem& desktop, std::uint32_t process_id) {
  const std::optional<std::uint64_t> window = find_jd_workbench_window(desktop, process_id);
  if (!window) return false;
  // Restored before it is focused, so that a minimised window is open when it gets the focus. The
  // result tells only that a window was found, not that either call took effect.
  desktop.restore_window(*window);
  desktop.focus_window(*window);
  return true;
}

bool close_jd_workbench_window(platform::DesktopSystem& desktop, std::uint32_t process_id) {
  const std::optional<std::uint64_t> window = find_jd_workbench_window(desktop, process_id);
  if (!window) return false;
  // This only asks the window to close. True means that the request was made, so the window may
  // still be there when the function returns.
  desktop.post_close_request(*window);
  return true;
}

}  // namespace lumora::jd_client
