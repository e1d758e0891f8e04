// The permission catalogue of the window shell's built-in operations: for
// each operation group its permissions (one allow and one deny permission per
// operation, named "allow-"/"deny-" + the operation with "-" for "_") and its
// default set, and the resolution of a grant (a list of permission and set
// references) into the operations it allows and denies.
//
// Thread-safety: the catalogue is a plain value built once; reading it from
// several threads is safe.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumora::context {

// The name the shell's version query has in the "core:app" group.
inline constexpr std::string_view kShellVersionOperation = "shell_version";

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // operation names without the group
  std::vector<std::string> deny;
};

// A named list of member references: a bare identifier names a permission
// or set of the same manifest, "group key:identifier" one of another.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier
  std::map<std::string, PermissionSet> sets;      // further sets: none
  std::optional<std::string> global_scope_schema;  // none
};

// Manifests by group key: "core", "core:app", ..., "core:window", "dialog".
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// Builds the catalogue of the shell's eleven manifests (336 permissions).
PermissionCatalogue build_permission_catalogue();

// "allow-" or "deny-" + the operation with each "_" replaced by "-".
std::string permission_identifier(std::string_view prefix, std::string_view operation);

// The full name of an operation of a group: "plugin:" + short group name
// ("core:window" gives "window") + "|" + operation.
std::string full_operation_name(std::string_view group_key, std::string_view operation);

// What a grant reaches: full operation names.
struct ResolvedOperations {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

// Resolves references as a grant writes them ("core:default",
// "core:window:allow-minimize", "dialog:default"), following sets through
// their members. Fails on a reference to an unknown manifest, permission or
// set, or on a set that contains itself.
Result<ResolvedOperations> resolve_grant(const PermissionCatalogue& catalogue,
                                         std::span<const std::string_view> references);

// The grant of the front end in the window "main".
std::span<const std::string_view> front_end_grant();

}  // namespace lumora::context
