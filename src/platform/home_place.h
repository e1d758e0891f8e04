// The home a process opened stays where it was opened for as long as the
// process runs. A seller may move, rename or remove the home's folder while
// the program is open; the browser's profile writes then bring back an
// empty folder at the old place. Anything written there after that would
// start a second, empty home beside the real one: an empty database, key
// files sealed under a new user key, a recovery copy of the empty database
// over the good one. So every opening of the database and every durable
// file write inside a remembered home first checks that the home's data
// folder and database file are still the ones the set-up opened, and
// refuses with kHomeMovedText otherwise. What was written before the move
// stays whole at the new place, and the next start there opens it.
//
// Only homes remembered by this process are checked; any other path passes.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "platform/paths.h"

namespace lumora::platform {

// The refusal's opening words, followed by the data folder as it was opened.
inline constexpr std::string_view kHomeMovedText = "数据目录已被移走、删除或替换：";
// What the seller does about it, after the folder.
inline constexpr std::string_view kHomeMovedAdvice =
    "。为免把资料写到别处，这一步没有执行；请关闭程序，再从数据目录现在的位置重新打开。";

// Remembers the home of `paths` as it stands now: its data folder and its
// database file, which must both exist (the set-up has just brought the
// database up to date). From here on, paths inside the data folder, the
// recovery folder and the user key's folder are checked against them.
void remember_home_in_place(const AppPaths& paths);

// Forgets the home of `paths`: a set-up about to open it again, which may
// restore or create its database first.
void forget_home_in_place(const AppPaths& paths);

// Success unless `target` lies inside a remembered home whose data folder or
// database file is gone or is no longer the one remembered; then the
// refusal kHomeMovedText + data folder + kHomeMovedAdvice. Looks only at
// the file system, never writes.
Status check_home_in_place(const std::filesystem::path& target);

}  // namespace lumora::platform
