// Which built-in operations of the window shell a page may invoke, and the
// check every IPC call passes through. The grant of the front end (the
// window "main", local pages only) is resolved once into an allowed table of
// full operation names ("plugin:window|minimize"); calls are decided by that
// table, the (empty) denied table and the own-manifest flag.
//
// Application commands (names without "plugin:") stand in no table: from the
// application's own pages they are admitted without a lookup, from a remote
// page they are refused.
//
// Thread-safety: the authority is built once and never changes afterwards;
// any number of threads may decide calls at once without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/permission_catalogue.h"

namespace lumora::context {

// A compiled glob pattern over labels or addresses: "*" matches any run of
// characters, "?" one character, "[abc]", "[a-z]" and "[!abc]" one character
// of (or not of) a class; every other character matches itself.
class GlobPattern {
 public:
  // Fails on a class that is never closed.
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Where a call comes from: a page of the application itself (local), or
// any other page (remote, with the page's address). In a table entry a
// remote context carries a glob pattern over addresses instead.
struct CallContext {
  enum class Kind : std::uint8_t { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::string address;

  static CallContext local() { return {}; }
  static CallContext remote(std::string address) { return {Kind::kRemote, std::move(address)}; }
};

// One way an operation is allowed: for which windows or web views, in which
// context, with which scope.
struct ResolvedEntry {
  std::optional<std::uint64_t> scope_key;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  CallContext context;
};

// The allow and deny lists of a scope; empty in this program.
struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

using AccessTable = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;

struct ResolvedPermissions {
  AccessTable allowed;
  AccessTable denied;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;  // by group key
  // True would subject the application's own commands to the tables too.
  bool own_manifest_checked = false;
};

class PermissionAuthority {
 public:
  // Keeps the catalogue, both tables, the scopes and the flag; creates an
  // empty cache per command-scope key and one for the global scopes.
  PermissionAuthority(PermissionCatalogue catalogue, ResolvedPermissions resolved);

  // Decides one built-in operation: nothing when the denied table lists the
  // name or the allowed table does not; otherwise the allowed entries whose
  // context matches the origin and whose web-view or window patterns match
  // the caller's labels (nothing when none does).
  std::optional<std::vector<ResolvedEntry>> find_access(std::string_view name, std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallContext& origin) const;

  // Admits or refuses one IPC call. A built-in operation ("plugin:...") must
  // pass find_access; an application command must pass only when the call is
  // remote or the own-manifest flag is set. Returns the matching entries
  // (none for an application command admitted without a lookup); a refused
  // call fails with "Command " + name + " not allowed by ACL".
  Result<std::vector<ResolvedEntry>> admit_call(std::string_view name, std::string_view window_label,
                                                std::string_view webview_label, const CallContext& origin) const;

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const AccessTable& allowed() const { return resolved_.allowed; }
  const AccessTable& denied() const { return resolved_.denied; }
  bool own_manifest_checked() const { return resolved_.own_manifest_checked; }

 private:
  PermissionCatalogue catalogue_;
  ResolvedPermissions resolved_;
  std::map<std::uint64_t, std::vector<ScopeValues>> command_scope_cache_;
  std::vector<ScopeValues> global_scope_cache_;
};

PermissionAuthority build_permission_authority(PermissionCatalogue catalogue, ResolvedPermissions resolved);

// The front end's authority: the catalogue, and its grant resolved for the
// window "main" in the local context. Fails only if a built-in reference or
// window pattern were wrong (text: "called `Result::unwrap()` on an `Err`
// value").
Result<PermissionAuthority> front_end_permission_authority();

}  // namespace lumora::context
