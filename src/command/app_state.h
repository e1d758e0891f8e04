// The application state: the one piece of state the whole back end shares
// in memory. It holds where things are (the folders and files resolved at
// start-up, fixed for the life of the process), the protector of the key
// files, and the two kinds of secret held only in memory: the text-model and
// media API keys (the key lock) and the secrets of ERP connections (the
// ERP-secret lock, empty at every start and never written anywhere).
//
// The locked members are reached only through the functions below. Each
// lock is held for one short operation; no operation holds both, so there is
// no lock order. A writer of a key holds the key lock while it writes the key
// file, so file and memory change together and a reader never sees a key
// that is not yet on disk. The held keys follow their files: another process
// on the same home (lumora-invoke, a second program) may save or clear a key,
// so a reader that finds the file no longer the one it last read or wrote
// reads it again (see ApiKeys). An operation that fails unexpectedly while holding
// a lock breaks that lock for the rest of the process (see breakable_lock.h):
// every later access through it answers its fixed text; the other lock keeps
// working. Readers always get copies.
//
// Keys are never logged, stored in the database or put into an error text.
//
// Thread-safety: an AppState is built once and then shared by reference with
// every thread; the paths are read without locking; everything else is
// thread-safe through the two locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/breakable_lock.h"
#include "common/kept_objects.h"
#include "common/named_locks.h"
#include "common/pause.h"
#include "common/result.h"
#include "db/recovery/recovery_copy.h"
#include "db/key_file_change.h"
#include "platform/detached_work.h"
#include "platform/paths.h"
#include "platform/user_secret.h"

namespace lumora::command {

inline constexpr std::string_view kModelKeyLockBroken = "模型密钥内存锁已损坏";
inline constexpr std::string_view kMediaKeyLockBroken = "视觉与生图密钥内存锁已损坏";
inline constexpr std::string_view kErpSecretLockBroken = "ERP 密钥内存锁已损坏";
inline constexpr std::string_view kMediaKeyBlank = "媒体 API Key 不能为空";

// What tells one key file from another: a save writes a new file and
// renames it into place, so the inode changes with every save; size and
// modification time cover a writer that rewrites in place. A missing file
// has `present` false and nothing else set.
struct KeyFileStamp {
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const KeyFileStamp&) const = default;
};

// The key file at `path` as it stands now.
KeyFileStamp key_file_stamp(const std::filesystem::path& path);

// Contents of the key lock; a key present is trimmed and never empty.
// Each key comes with the stamp of its file as this process last read or
// wrote it; a reader that finds the file stamped otherwise reads the key
// again. Without a stamp (keys given in memory only) the held key stands.
struct ApiKeys {
  std::optional<std::string> model_key{};
  std::optional<std::string> media_key{};
  std::optional<KeyFileStamp> model_file{};
  std::optional<KeyFileStamp> media_file{};
};

// Contents of the ERP-secret lock: connection id to secret.
using ErpSecrets = std::map<std::string, std::string, std::less<>>;

class AppState {
 public:
  // `keys` are the keys loaded at start-up (load_api_keys).
  AppState(platform::AppPaths paths, std::shared_ptr<platform::UserSecretProtector> protector,
           ApiKeys keys);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // Every resolved folder and file (see platform/paths.h).
  const platform::AppPaths& paths() const { return paths_; }
  const std::filesystem::path& db_path() const { return paths_.database_path; }
  const std::filesystem::path& app_local_data_dir() const { return paths_.local_data_dir; }
  const std::filesystem::path& recovery_dir() const { return paths_.recovery_dir; }
  const std::filesystem::path& resource_dir() const { return paths_.resource_dir; }
  const std::filesystem::path& model_key_path() const { return paths_.model_key_path; }
  const std::filesystem::path& media_key_path() const { return paths_.media_key_path; }
  const std::filesystem::path& ai_model_keys_path() const { return paths_.ai_model_keys_path; }

  // Protects and unprotects every key file of this user.
  platform::UserSecretProtector& secret_protector() const { return *protector_; }

  // What a reader of a key (model_api_key, media_api_key) asks before it
  // reads a key file that another process changed: the program sets it at
  // its opening to undo the key change of a save killed before its commit,
  // which this process, still running, would otherwise follow until the
  // home is opened again, and to tell (true) that the file holds the key
  // of a save not committed yet, which the reader does not follow then.
  // Set once, before the state is shared; runs under the key lock and takes
  // the key files' own locks, never while this process holds one.
  using ChangedKeyFileCheck = std::function<bool(const std::filesystem::path& key_file)>;
  void set_changed_key_file_check(ChangedKeyFileCheck check) { changed_key_file_check_ = std::move(check); }
  const ChangedKeyFileCheck& changed_key_file_check() const { return changed_key_file_check_; }

  // The two locks. Prefer the functions below; these are for writers that
  // follow the same rules (apply_key_change) and for tests.
  BreakableLock<ApiKeys>& api_keys() { return api_keys_; }
  const BreakableLock<ApiKeys>& api_keys() const { return api_keys_; }
  // The key lock for a reader that may have to read a key file again
  // (model_api_key, media_api_key): what it refreshes is the copy of a file,
  // not state of its own, so even a reader of a const state may.
  BreakableLock<ApiKeys>& refreshed_api_keys() const { return api_keys_; }
  BreakableLock<ErpSecrets>& erp_secrets() { return erp_secrets_; }
  const BreakableLock<ErpSecrets>& erp_secrets() const { return erp_secrets_; }

  // The message intake's locks by key and conversation
  // (conversations/intake_serialiser.h).
  NamedLocks& intake_locks() { return intake_locks_; }
  // What subsystems keep between calls (the intake's reply material, kept
  // connections); see common/kept_objects.h.
  KeptObjects& kept() { return kept_; }
  // The turns of this application's recovery-copy writers.
  db::RecoveryCopyWriters& recovery_copy_writers() { return recovery_copy_writers_; }
  // Held through every load-change-save cycle of the model key container
  // (ai_model_center/model_keys.h): without it two commands that change
  // keys at the same moment would each write back the container they
  // loaded and one would drop the other's entry.
  Mutex& model_keys_lock() const { return model_keys_lock_; }

  // Work that commands start and do not wait for; the program waits for it
  // before it ends (detached_work.h).
  platform::DetachedWork& detached_work() { return detached_work_; }
  // Asked for when the desktop program begins to close. Detached work that
  // a later start resumes (the purge of a removed store's rows) ends at its
  // next step instead of holding the close.
  StopSignal& closing() { return closing_; }

 private:
  const platform::AppPaths paths_;
  const std::shared_ptr<platform::UserSecretProtector> protector_;
  mutable BreakableLock<ApiKeys> api_keys_;
  ChangedKeyFileCheck changed_key_file_check_;
  BreakableLock<ErpSecrets> erp_secrets_;
  NamedLocks intake_locks_;
  KeptObjects kept_;
  db::RecoveryCopyWriters recovery_copy_writers_;
  mutable Mutex model_keys_lock_;
  StopSignal closing_;
  // Last, so it is joined first, while everything above still exists.
  platform::DetachedWork detached_work_;
};

// ---- Start-up ---------------------------------------------------------------

// The keys found at start-up.
struct LoadedApiKeys {
  ApiKeys keys;
  // A media key was loaded, or else its file exists (even one that cannot be
  // read or decrypted): the media defaults are then left alone.
  bool media_key_present = false;
  // For each key file that is there but cannot be read or decrypted: what
  // the seller reads in the records, since the key then counts as not set.
  std::vector<std::string> unreadable_key_notices;
};

// Loads the text-model and media keys from their files, each with its
// file's stamp. A key whose file is missing, unreadable or does not decrypt
// is simply absent; no error, but a file there that does not decrypt leaves
// a notice.
LoadedApiKeys load_api_keys(const platform::AppPaths& paths,
                            platform::UserSecretProtector& protector);

// ---- Key lock ---------------------------------------------------------------

// Returns a copy of the text-model key, or nothing when none is held; read
// again from its file first when another process changed the file since
// this one last read or wrote it (a file that cannot be read or decrypted
// then holds no key, as at start-up). A broken key lock gives
// kModelKeyLockBroken.
Result<std::optional<std::string>> model_api_key(const AppState& state);

// Returns a copy of the media key, or nothing, refreshed as
// model_api_key's. A broken key lock gives kMediaKeyLockBroken.
Result<std::optional<std::string>> media_api_key(const AppState& state);

// Stores a new media key in its file and then in memory. A blank value gives
// kMediaKeyBlank without taking the lock; a broken lock kMediaKeyLockBroken;
// a failed file write its text, and the key in memory stays as it was.
Status save_media_api_key(AppState& state, std::string_view value);

enum class ApiKeyKind { kModel, kMedia };

// What a writer of one key asks for. Clearing wins over a new key; a new key
// that is blank after trimming changes nothing. A writer that must know the
// new file's bytes beforehand seals the key itself (db::seal_secret) and
// gives the blob, which is then written as it is.
struct KeyChange {
  bool clear = false;
  std::optional<std::string> new_key{};
  std::optional<std::string> sealed{};
};

// Applies a change to one key, file first, then memory, holding the key lock
// throughout. Returns whether the held key changed: true after a save, and
// after a clear when a key was held. Failures: the broken-lock text of that
// key (kModelKeyLockBroken or kMediaKeyLockBroken), or the key file's text
// (memory unchanged then).
Result<bool> apply_key_change(AppState& state, ApiKeyKind kind, const KeyChange& change);

struct KeyChangeOutcome {
  bool model_key_changed = false;
  bool media_key_changed = false;
};

// The settings' key update: the text-model key, then the media key, each
// under the key lock taken on its own. The first failure ends it; a text-model
// key already changed stays changed.
Result<KeyChangeOutcome> apply_key_changes(AppState& state, const KeyChange& model,
                                           const KeyChange& media);

// The key files and the held keys as a settings save found them, so that a
// save that fails after changing them can put them back. Only the keys the
// save is asked to change are kept (the others are never touched), and
// only those whose name holds a regular file or nothing. Each file is kept
// as db::KeyFileBefore keeps it (db/key_file_change.h). Move-only: dropping
// it removes the second names.
struct KeysBefore {
  struct Key {
    db::KeyFileBefore file{};
    std::optional<std::string> held{};
  };
  std::optional<Key> model{};
  std::optional<Key> media{};
};

// Reads what `model` and `media` would change, under the key lock and each
// key file's lock. Failures: the broken-lock texts or the key file's read
// text (db/secret_files.h); nothing is changed either way.
Result<KeysBefore> keys_before_change(AppState& state, const KeyChange& model, const KeyChange& media);

// Puts back the key files and held keys `before` kept. Failures: the
// broken-lock texts or the key file's write or delete text.
Status restore_keys(AppState& state, KeysBefore& before);

// ---- ERP-secret lock --------------------------------------------------------

// Returns a copy of the connection's secret (exact id match), or nothing.
// A broken lock gives kErpSecretLockBroken.
Result<std::optional<std::string>> erp_secret(const AppState& state,
                                              std::string_view connection_id);

// Sets the connection's secret, stored as given (untrimmed), or removes it
// when the value is absent or blank; removing a missing id is no error.
// A broken lock gives kErpSecretLockBroken and nothing changes.
Status set_erp_secret(AppState& state, std::string_view connection_id,
                      std::optional<std::string_view> value);

// Returns the ids of the connections that hold a secret, in byte order.
// A broken lock gives kErpSecretLockBroken.
Result<std::vector<std::string>> erp_secret_connection_ids(const AppState& state);

}  // namespace lumora::command
