// A change of a key file that can be undone: every writer that changes a
// key file before the record that goes with it (the settings row, the
// model-key container's rows, the shared image service's record, the cloud
// identity) keeps the file first and puts it back when the record does not
// follow.
//
// Keeping: the file stays under a second name (KeptSecretFile), so putting
// it back writes nothing and works on the full disk that failed the change;
// its sealed bytes are read too, for when that name could not be made.
//
// A change that must survive a kill commits a run mark (db/run_marks.h)
// before it touches the file, naming each key file it changes, the second
// name its earlier file is kept under and a digest of the sealed file it
// writes (none for a clear); the commit of its record removes the mark. A
// mark whose process has ended is a change that never committed: the next
// opening of the home puts each earlier key file back, as long as the file
// the killed change wrote (or the absence its clear left) still stands, so a
// key saved since by another process is never undone. A killed change whose
// earlier key file is gone with its second name (the home restored from a
// recovery copy written while the change was under way) leaves no key file:
// the key it wrote never goes with the record of before. A process already
// running does the same at its next reading of the key file, and until the
// change commits it keeps the key it holds (key_file_awaits_commit).
//
// The keep and the put-back run under the key file's lock
// (lock_secret_file), held by the caller; the marks run on the caller's
// connection and share its one-thread rule. Errors are the key files' texts
// (db/secret_files.h) or the database's.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "db/secret_files.h"
#include "platform/paths.h"

namespace lumora::db {

// A key file as a change found it. Move-only: dropping it removes the
// second name.
struct KeyFileBefore {
  std::optional<std::string> sealed_file{};  // the file's blob; none when absent
  std::optional<KeptSecretFile> kept{};      // the file under a second name
};

// Reads and keeps the file at `path`, under its lock. Failures:
// read_sealed_secret_file's texts, nothing kept.
Result<KeyFileBefore> keep_key_file(const std::filesystem::path& path);

// Puts `before` back at `path`, under its lock: the kept file takes its
// name back; failing that its bytes are written again, or, when there was
// no file, the file goes (delete_key_file_beside_recovery_copy with
// `recovery_dir`; an empty one deletes the live file alone). Failures: the
// write's or the delete's text.
Status put_back_key_file(const std::filesystem::path& path, KeyFileBefore& before,
                         const std::filesystem::path& recovery_dir);

// One key file a marked change writes: its path, what stood there, and the
// sealed blob it writes (none for a clear).
struct MarkedKeyFile {
  std::filesystem::path path;
  const KeyFileBefore& before;
  std::optional<std::string_view> written{};
};

// The subject of the run mark of a change of `files` (none empty), unique
// in this process; the caller sets it with set_run_mark.
std::string key_change_mark_subject(std::span<const MarkedKeyFile> files);

// The shared image service's key beside its record
// (cloud_client/shared_image_service.h): the save writes the key file, then
// the record file, so a kill between the two would leave the cloud's new key
// beside the address of before. Its mark has the form of a settings save's
// for the one key file, `before` and `sealed` being the key file as it
// stands and the blob about to be written, and names the record text about
// to be written: the save went through once the record file holds it, and
// the next opening then leaves the key. The mark is committed here on
// `connection`, outside any transaction; the save removes it with
// clear_run_mark once the record stands, or once the key file is put back.
// Failures: the database's text, nothing changed.
Result<std::string> mark_shared_service_key_change(DbConnection& connection, const platform::AppPaths& paths,
                                                   const KeyFileBefore& before, std::string_view sealed,
                                                   std::string_view record_text);

// The cloud service's access token beside the cloud identity
// (cloud_client/cloud_identity.h), marked alike: configuring the cloud
// writes the token, then the identity with the service's address, so a kill
// between the two would leave the token given for the new address beside
// the old one, and the next cloud call would carry it there. `identity_text`
// is the identity file about to be written; the save went through once the
// file holds it. No `sealed`: the change clears the token (a configuration
// that moves to another service without a token of its own).
Result<std::string> mark_cloud_token_change(DbConnection& connection, const platform::AppPaths& paths,
                                            const KeyFileBefore& before, std::optional<std::string_view> sealed,
                                            std::string_view identity_text);

// At the opening of a home, before the stale key temporaries and kept
// files are swept: undoes the key change of every marked change whose mark
// outlived its process, then removes the mark. Only the key files of the
// settings, the shared image service and the cloud token are ever touched,
// whatever a mark names. Best effort; a key file that cannot be put back is left, and its
// mark with it for the next opening.
void undo_interrupted_settings_key_changes(DbConnection& connection, const platform::AppPaths& paths);

// For a running process that holds the keys and finds `key_file` changed
// by another: undoes the key changes of ended changes as the opening does,
// then tells whether the file still holds what a change still under way
// (or stopped, not yet ended) wrote before its commit. Such a key goes with
// a record not committed yet; the reader keeps the key it holds and looks
// again at its next reading.
bool key_file_awaits_commit(DbConnection& connection, const platform::AppPaths& paths,
                            const std::filesystem::path& key_file);

}  // namespace lumora::db
