/*
 * Builds the table of permissions for the shell's built-in operations and resolves a grant against
 * it. build_permission_catalogue expands the group list into manifests whose sets refer to
 * permissions by text, so nothing is checked until resolve_grant follows those references.
 * Resolver then walks from sets to members down to single permissions and collects full operation
 * names in two sets, allowed and denied. Identifiers are written with "-" and operations with "_",
 * so the two spellings must not be mixed.
 */
#include "context/permission_catalogue.h"

#include <array>
#include <utility>

namespace lumora::context {
namespace {

using Names = std::vector<std::string_view>;

// Each default operation must also stand in `operations`; otherwise the default set refers to a
// permission that does not exist, and resolving it fails.
struct GroupSpec {
  std::string_view key;
  Names operations;
  Names default_operations;  // the default set: one allow permission each, in this order
};

// The shell's built-in operation groups. The dialog group is built apart: its
// ask, confirm and message permissions all stand for the one operation
// `message`.
const std::array<GroupSpec, 9> kGroups = {{
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", kShellVersionOperation, "version"},
     {"version", "name", kShellVersionOperation, "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
      "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
      "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
      "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
      "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
}};

// Members of "core:default". They carry their full group key because the "core" manifest has no
// permissions of its own. A new group in kGroups is reached through "core:default" only once it is
// listed here too.
constexpr std::array<std::string_view, 9> kCoreDefaultMembers = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"};

// The four window operations are named singly because the default set of "core:window" does not
// contain them. Order and overlap do not matter, as the results are collected in sets.
constexpr std::array<std::string_view, 6> kFrontEndGrant = {
    "core:default",          "dialog:default",           "core:window:allow-minimize",
    "core:window:allow-toggle-maximize", "core:window:allow-close", "core:window:allow-start-dragging"};

PermissionSet default_set(std::vector<std::string> members) {
  return PermissionSet{"default", "", std::move(members)};
}

// `name` shapes the two identifiers, while `operation` is what they allow or deny. With "ask" and
// "message", "allow-ask" allows the operation `message`. Adding the same name again replaces the
// earlier pair.
void add_pair(PermissionManifest& manifest, std::string_view name, std::string_view operation) {
  const std::string allow = permission_identifier("allow-", name);
  const std::string deny = permission_identifier("deny-", name);
  manifest.permissions[allow] = Permission{allow, {std::string(operation)}, {}};
  manifest.permissions[deny] = Permission{deny, {}, {std::string(operation)}};
}

PermissionManifest dialog_manifest() {
  PermissionManifest manifest;
  for (const std::string_view name : {"ask", "confirm", "message"}) add_pair(manifest, name, "message");
  add_pair(manifest, "open", "open");
  add_pair(manifest, "save", "save");
  // "allow-ask" and "allow-confirm" would add nothing here, since "allow-message" already reaches
  // the same operation.
  manifest.default_set = default_set({"allow-message", "allow-save", "allow-open"});
  return manifest;
}

// Splits a reference into its manifest key and identifier; a bare identifier
// belongs to `own_key`.
std::pair<std::string, std::string> split_reference(std::string_view reference, std::string_view own_key) {
  // Group keys may contain a colon themselves, so the last one separates:
  // "core:window:allow-minimize" gives "core:window" and "allow-minimize". Splitting at the first
  // would look for the identifier in "core".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {std::string(own_key), std::string(reference)};
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// State of one grant's resolution. `resolve` and `expand` call each other, adding to `result` as
// they descend. The catalogue is held by reference and must outlive the resolver.
struct Resolver {
  const PermissionCatalogue& catalogue;
  ResolvedOperations result;
  std::vector<std::string> open_sets;  // sets being expanded, to refuse cycles

  // Handles one reference: a set is expanded, a permission adds its operations to the result.
  // `own_key` is the group of the set that holds the reference.
  Status resolve(std::string_view reference, std::string_view own_key) {
    const auto [key, identifier] = split_reference(reference, own_key);
    const auto manifest = catalogue.find(key);
    if (manifest == catalogue.end()) return fail("unknown permission group: " + std::string(reference));
    const PermissionSet* set = nullptr;
    // Sets are looked up before permissions, so a set would hide a permission with the same
    // identifier in its manifest.
    if (identifier == manifest->second.default_set.identifier) {
      set = &manifest->second.default_set;
    } else if (const auto found = manifest->second.sets.find(identifier); found != manifest->second.sets.end()) {
      set = &found->second;
    }
    if (set != nullptr) return expand(key, identifier, *set);
    const auto permission = manifest->second.permissions.find(identifier);
    if (permission == manifest->second.permissions.end()) {
      return fail("unknown permission: " + std::string(reference));
    }
    // "core:window:allow-start-dragging" adds "plugin:window|start_dragging". An operation reached
    // by several references is kept once. Allowing and denying do not cancel out here; both sets
    // are handed on as they are.
    for (const auto& operation : permission->second.allow) result.allowed.insert(full_operation_name(key, operation));
    for (const auto& operation : permission->second.deny) result.denied.insert(full_operation_name(key, operation));
    return {};
  }

  // Walks the members depth first. Passing `key` on lets a bare "allow-close" in a set of
  // "core:window" resolve within that group.
  Status expand(const std::string& key, const std::string& identifier, const PermissionSet& set) {
    const std::string name = key + ":" + identifier;
    for (const auto& open : open_sets) {
      // Only sets still being expanded count. A set reached again after it was finished is simply
      // expanded once more, whereas A containing B containing A would recurse without end.
      if (open == name) return fail("permission set contains itself: " + name);
    }
    open_sets.push_back(name);
    for (const auto& member : set.members) LUMORA_TRY(resolve(member, key));
    // Closes the set, so that later references may use it again.
    open_sets.pop_back();
    return {};
  }
};

}  // namespace

std::string permission_identifier(std::string_view prefix, std::string_view operation) {
  std::string identifier(prefix);
  // "set_cursor_icon" with "allow-" becomes "allow-set-cursor-icon". Only identifiers change this
  // way; full operation names keep their underscores.
  for (const char c : operation) identifier += c == '_' ? '-' : c;
  return identifier;
}

std::string full_operation_name(std::string_view group_key, std::string_view operation) {
  std::string_view group = group_key;
  // Drops the five characters of "core:". A key without that prefix stays whole, so "dialog" and
  // "save" give "plugin:dialog|save".
  if (group.starts_with("core:")) group.remove_prefix(5);
  return "plugin:" + std::string(group) + "|" + std::string(operation);
}

PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  // Indexing creates the "core" manifest, which holds nothing but this default set.
  catalogue["core"].default_set =
      default_set(std::vector<std::string>(kCoreDefaultMembers.begin(), kCoreDefaultMembers.end()));
  for (const GroupSpec& group : kGroups) {
    PermissionManifest& manifest = catalogue[std::string(group.key)];
    // In these groups the permission name and the operation are the same word, unlike in the
    // dialog group.
    for (const std::string_view operation : group.operations) add_pair(manifest, operation, operation);
    std::vector<std::string> members;
    for (const std::string_view operation : group.default_operations) {
      // Bare identifiers suffice, as the resolver looks them up in the manifest that holds the
      // set. They must be formed by the same function as the map keys in add_pair, or the lookup
      // would miss.
      members.push_back(permission_identifier("allow-", operation));
    }
    manifest.default_set = default_set(std::move(members));
  }
  catalogue["dialog"] = dialog_manifest();
  return catalogue;
}

Result<ResolvedOperations> resolve_grant(const PermissionCatalogue& catalogue,
                                         std::span<const std::string_view> references) {
  Resolver resolver{catalogue, {}, {}};
  // The empty own key means a grant must write its references with a group: a bare "allow-close"
  // would look for a manifest named "", which build_permission_catalogue does not create.
  for (const std::string_view reference : references) LUMORA_TRY(resolver.resolve(reference, ""));
  return std::move(resolver.result);
}

// The span views a constant array with static lifetime, so callers may keep it.
std::span<const std::string_view> front_end_grant() { return kFrontEndGrant; }

}  // namespace lumora::context
