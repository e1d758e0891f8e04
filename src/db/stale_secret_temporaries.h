// The start-up sweep of key temporaries: a writer killed between writing a
// key file's temporary ("<name>.tmp-*", platform/durable_file.h) and its
// rename leaves a complete, decryptable copy of a key that was never
// committed, and perhaps since cleared. The sweep removes them when the
// program or lumora-invoke opens a home, instead of waiting for the next
// save of the same file.
//
// Thread-safety: every removal happens under the target's file lock, which
// every writer of a key file holds, so a temporary still on its way to its
// name is never removed.
#pragma once

#include <filesystem>

#include "platform/paths.h"

namespace lumora::db {

// Removes the stale temporaries beside every file of the "secrets" folder
// and beside the user key (platform/user_secret.h), and the key files a
// settings save kept under a second name when its process has ended
// (db::KeptSecretFile). A target whose lock is
// held right now is skipped: its holder sweeps it on taking the lock. Best
// effort: nothing here fails the start.
void remove_stale_secret_temporaries(const platform::AppPaths& paths);

// The same sweep for every file of another folder whose writers hold the
// file's own lock while they write it (the cloud client's queue and
// identity files).
void remove_stale_temporaries_in(const std::filesystem::path& folder);

}  // namespace lumora::db
