// Removing a platform account, which removes its whole store: every account
// of the store, the store's local business data and, after the commit, the
// accounts' profile folders. The account named by the caller only tells
// which store goes.
//
// In order: the login and approval windows of every account of the store
// are closed; then one short IMMEDIATE transaction, with the connection's
// foreign keys off so that nothing cascades inside it, marks the store
// removed: it records the store and its accounts for the purge
// (store_purge.h), deletes the store's set-up table by table (its
// approvals, the knowledge written for it alone, while knowledge it shared
// with other stores moves to one of them, products with their creative and
// knowledge rows, stock, drafts, approval channels, profiles and accounts;
// each condition is evaluated when its statement runs, so the order matters:
// dependants before what they are found through), then the store row, and
// writes the audit event "store.deleted_with_accounts" naming the store,
// which also keeps the store's number from being issued again
// (store_id_sequence.h). From that
// commit the store's conversations, messages and tasks, still stored, read
// as gone everywhere; the purge deletes them in small transactions on a
// thread of its own. Last, the profile folders are handed to a thread of
// their own (profile_cleanup.h). The caller waits for neither thread.
//
// Thread-safety: runs on the calling thread with its own connection; the
// write lock is held only from BEGIN IMMEDIATE to COMMIT, for a time that
// does not grow with the store's message history.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/program_answers.h"
#include "common/pause.h"
#include "common/result.h"
#include "db/connection.h"
#include "desktop/login_surfaces.h"
#include "desktop/window_locks.h"
#include "platform/detached_work.h"
#include "platform/paths.h"
#include "stores/store_purge_job.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::stores {

inline constexpr std::string_view kStoreDeletedAction = "store.deleted_with_accounts";

struct SiblingAccount {
  std::string account_id;
  std::string profile_id;
};

// Every account of the store of `account_id`, that account included, in the
// database's order; empty when the account does not exist. A row whose id or
// profile id is not text fails with the database's text.
Result<std::vector<SiblingAccount>> load_sibling_accounts(db::DbConnection& connection, std::string_view account_id);

// The transaction that marks the store removed: the purge record, the
// deletions, the purge's run mark naming this process (store_purge_job.h),
// the audit event, COMMIT, with the connection's foreign keys
// off for its length and on again after it. Fails with
// "账号 {account} 关联的店铺 {store} 不存在" when the store row is already
// gone, or with the database's text; either way nothing of it stays.
Status mark_store_removed(db::DbConnection& connection, std::string_view account_id, std::string_view store_id);

// The whole removal for `account_id`; answers the operations snapshot read
// after the commit. Unknown account: "账号档案 {account} 不存在". Windows
// closed before a later failure stay closed; a snapshot that cannot be read
// fails the call although the removal stands. The purge (which ends early
// once `purge_stop` is asked for) and the profile clean-up are started on
// `detached_work`; a failure to start either is not reported. The purge
// ends with `purge_files_step` (store_purge_job.h). With `locks` the login
// window locks of the store's accounts are held from closing their windows
// to the commit, so a login window being opened meanwhile is either closed
// here or never opened (login_window_open.h).
Result<command::SnapshotAnswer> remove_platform_account(const desktop::LoginSurfaces& surfaces,
                                                        std::string_view account_id, const platform::AppPaths& paths,
                                                        platform::DetachedWork& detached_work,
                                                        const StopSignal& purge_stop,
                                                        StorePurgeFilesStep::Step purge_files_step = {},
                                                        desktop::WindowLocks* locks = nullptr);

// The command "remove_platform_account": the context's login surfaces, folders,
// detached work and the purge's files step kept in its state.
Result<command::SnapshotAnswer> remove_platform_account_command(command::CommandContext& context,
                                                                       std::string account_id);

}  // namespace lumora::stores
