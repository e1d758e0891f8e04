/*
 * Decides whether a page's IPC call may run. front_end_permission_authority expands the front
 * end's grant into full operation names and gives each one a table entry for the main window and
 * local pages. At call time admit_call sorts out the calls that need no lookup and hands the rest
 * to find_access, which checks the denied table first and then filters the allowed entries by
 * context and label. Label and address patterns go through GlobPattern::compile before any
 * matching, because the matcher relies on each "[" having its "]".
 */
#include "context/frontend_permissions.h"

#include "context/window_config.h"

namespace lumora::context {
namespace {

constexpr std::string_view kBuiltInPrefix = "plugin:";
constexpr std::string_view kBuildFailure = "called `Result::unwrap()` on an `Err` value";

// Length of the class that starts after "[" at `at` (up to and including
// "]"), or npos when it is never closed. A "]" right after "[" or "[!" is a
// member, not the end.
std::size_t class_length(std::string_view pattern, std::size_t at) {
  // With the pattern "[a-z]x" and `at` = 1, the "]" is found at 4 and the result is 4, so `at`
  // plus the length is the index of "x".
  std::size_t i = at;
  if (i < pattern.size() && pattern[i] == '!') ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  const std::size_t close = pattern.find(']', i);
  return close == std::string_view::npos ? std::string_view::npos : close + 1 - at;
}

// Takes the text between the brackets, without "]". A leading "!" inverts the answer.
bool class_matches(std::string_view members, char c) {
  bool negate = false;
  if (!members.empty() && members[0] == '!') {
    negate = true;
    members.remove_prefix(1);
  }
  bool found = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A "-" forms a range only with a character on both sides: "a-z" is a range, while in "a-"
    // both characters stand for themselves. The extra step of 2 skips the "-" and the upper bound.
    if (i + 2 < members.size() && members[i + 1] == '-') {
      found = found || (members[i] <= c && c <= members[i + 2]);
      i += 2;
    } else {
      found = found || members[i] == c;
    }
  }
  return found != negate;
}

// "a*c" against "abcc": after "a" the star is noted with an empty run. "b" fails against "c", so
// the run grows to "b"; "c" then matches, but one "c" of text is left, so the run grows to "bc"
// and the last "c" completes the match.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*".
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_text = t;
      continue;
    }
    if (p < pattern.size()) {
      if (pattern[p] == '?') {
        ++p, ++t;
        continue;
      }
      if (pattern[p] == '[') {
        // The length is a real one here, since compile has refused unclosed classes. It counts the
        // "]", hence `length - 1` for the members and `1 + length` to step over the whole class.
        const std::size_t length = class_length(pattern, p + 1);
        if (class_matches(pattern.substr(p + 1, length - 1), text[t])) {
          p += 1 + length, ++t;
          continue;
        }
      } else if (pattern[p] == text[t]) {
        ++p, ++t;
        continue;
      }
    }
    // Without an earlier "*" a mismatch is final. Otherwise the last "*" takes one more character
    // and matching restarts behind it; earlier stars need no retry, because the last one can
    // absorb whatever they could.
    if (star == std::string_view::npos) return false;
    p = star;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Remaining stars match the empty run; any other leftover means the text was too short.
  return p == pattern.size();
}

// A local entry ignores addresses. A remote entry's address is compiled on each check, and one
// that does not compile matches nothing, so the entry then grants nothing.
bool context_matches(const CallContext& entry, const CallContext& origin) {
  if (entry.kind != origin.kind) return false;
  if (entry.kind == CallContext::Kind::kLocal) return true;
  auto pattern = GlobPattern::compile(entry.address);
  return pattern && pattern->matches(origin.address);
}

// An empty list matches no label; it does not mean "any label".
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    const std::size_t length = class_length(pattern, i + 1);
    if (length == std::string_view::npos) return fail("unclosed character class in pattern: " + std::string(pattern));
    // Lands on the closing "]", and the loop's own step then moves past it. A "]" outside a class
    // is an ordinary character.
    i += length;
  }
  return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const { return glob_match(text_, text); }

PermissionAuthority::PermissionAuthority(PermissionCatalogue catalogue, ResolvedPermissions resolved)
    : catalogue_(std::move(catalogue)), resolved_(std::move(resolved)) {
  // Reads the member, not the parameter, which has already been moved from. Indexing alone creates
  // the empty slot for the key.
  for (const auto& [key, values] : resolved_.command_scopes) command_scope_cache_[key];
}

std::optional<std::vector<ResolvedEntry>> PermissionAuthority::find_access(std::string_view name,
                                                                           std::string_view window_label,
                                                                           std::string_view webview_label,
                                                                           const CallContext& origin) const {
  // Denial goes by name alone: a listed operation is refused for each window and origin, whatever
  // contexts its denied entries carry.
  if (resolved_.denied.contains(name)) return std::nullopt;
  const auto allowed = resolved_.allowed.find(name);
  if (allowed == resolved_.allowed.end()) return std::nullopt;
  std::vector<ResolvedEntry> matching;
  for (const ResolvedEntry& entry : allowed->second) {
    if (!context_matches(entry.context, origin)) continue;
    // One matching label is enough, so an entry without web-view patterns still applies through
    // its window patterns.
    if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)) {
      matching.push_back(entry);
    }
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

Result<std::vector<ResolvedEntry>> PermissionAuthority::admit_call(std::string_view name,
                                                                   std::string_view window_label,
                                                                   std::string_view webview_label,
                                                                   const CallContext& origin) const {
  const bool built_in = name.starts_with(kBuiltInPrefix);
  const bool must_pass =
      built_in || origin.kind == CallContext::Kind::kRemote || resolved_.own_manifest_checked;
  // Success with an empty list means "admitted without a lookup". find_access never yields an
  // empty list, so callers must not read emptiness as a refusal.
  if (!must_pass) return std::vector<ResolvedEntry>{};
  auto entries = find_access(name, window_label, webview_label, origin);
  if (!entries) return fail("Command " + std::string(name) + " not allowed by ACL");
  return std::move(*entries);
}

PermissionAuthority build_permission_authority(PermissionCatalogue catalogue, ResolvedPermissions resolved) {
  return PermissionAuthority(std::move(catalogue), std::move(resolved));
}

Result<PermissionAuthority> front_end_permission_authority() {
  PermissionCatalogue catalogue = build_permission_catalogue();
  auto grant = resolve_grant(catalogue, front_end_grant());
  // The resolver's own message, which names the faulty reference, is replaced by the fixed text.
  if (!grant) return fail(std::string(kBuildFailure));

  // Every entry grants to the window "main", local pages only, no scope.
  const auto fill = [](const std::set<std::string>& names, AccessTable& table) -> Status {
    for (const std::string& name : names) {  // ascending by full name
      auto window = GlobPattern::compile(kMainWindowLabel);
      if (!window) return fail(std::string(kBuildFailure));
      std::vector<ResolvedEntry> entries;
      // No scope key and no web-view patterns: the window label alone decides, and the local
      // context shuts out remote pages.
      entries.push_back(ResolvedEntry{std::nullopt, {std::move(*window)}, {}, CallContext::local()});
      table.emplace(name, std::move(entries));
    }
    return {};
  };
  // The own-manifest flag keeps its default of false, so admit_call lets application commands from
  // local pages through without consulting these tables.
  ResolvedPermissions resolved;
  LUMORA_TRY(fill(grant->allowed, resolved.allowed));
  LUMORA_TRY(fill(grant->denied, resolved.denied));
  return build_permission_authority(std::move(catalogue), std::move(resolved));
}

}  // namespace lumora::context
