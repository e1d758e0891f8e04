// Start-up pruning of the demo stores that the one-time demo clean-up left
// behind awaiting a claim ("002" and "003", holding only the demo accounts
// "account-demo-002" / "account-demo-003", health message "待认领登录档案").
// A demo account may hold a real login in its profile folder, so a store
// goes only when none of its accounts' folders exists; a store with a
// folder present, or one that cannot be judged, stays under the name
// "待认领的<platform>登录档案" and is judged afresh at the next start. Every
// decision is written to the audit log.
//
// Folders are looked for only under the given profiles folder, joined with
// a valid profile id; the stored profile path is never used, and an invalid
// id is never looked at (it makes its store undecidable).
//
// Thread-safety: runs on the caller's connection, on the set-up thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

inline constexpr std::string_view kUnclaimedDemoHealthMessage = "待认领登录档案";

enum class ProfileFolderState {
  kExists,
  kAbsent,
  kIndeterminate,  // an invalid id, or the look itself failed
};

// Judges profiles_dir/<profile_id> without following a link: anything there
// exists; nothing there (ENOENT, ENOTDIR) is absent; an invalid id or any
// other failure is indeterminate.
ProfileFolderState judge_profile_folder(const std::filesystem::path& profiles_dir, std::string_view profile_id);

struct DemoAccountProfile {
  std::string account_id;
  std::string profile_id;
};

struct UnclaimedDemoStore {
  std::string store_id;
  std::string platform;
  std::string name;
  std::vector<DemoAccountProfile> accounts;  // by account id
  std::vector<std::string> existing_profile_ids;
  std::vector<std::string> indeterminate_profile_ids;
  // At least one account and no folder existing or undecidable.
  bool all_absent = false;
};

// Reads the candidate stores in id order with their folders judged; reads
// only. Fails with the database's text.
Result<std::vector<UnclaimedDemoStore>> find_unclaimed_demo_stores(db::DbConnection& connection,
                                                                   const std::filesystem::path& profiles_dir);

// The whole pass: the candidates are read first, then one transaction
// deletes each all-absent store (its audit event first) and renames each
// kept store whose name is not yet the expected one. On any failure nothing
// of the transaction stays and the text is returned; start-up ends with it.
Status prune_unclaimed_demo_stores(db::DbConnection& connection, const std::filesystem::path& profiles_dir);

}  // namespace lumora::stores
