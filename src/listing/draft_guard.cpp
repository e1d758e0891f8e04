/*
 * Maps a draft id to a lock file and tries to take that lock at once, turning "already held" into
 * a text for the operator.
 */
#include "listing/draft_guard.h"

#include <utility>

#include "common/hashing.h"

namespace lumora::listing {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string draft_busy_text(std::string_view draft_id) {
  std::string text = "商品草稿 ";
  text += draft_id;
  text += " 正在处理中，请稍后再试";
  return text;
}

fs::path draft_lock_dir(const fs::path& local_data_dir) { return local_data_dir / "listing-draft-locks"; }

Result<DraftGuard> DraftGuard::take(const fs::path& local_data_dir, std::string_view draft_id) {
  // An empty result means another holder has the draft; a real lock failure has already returned
  // through LUMORA_TRY.
  auto lock = LUMORA_TRY(platform::try_lock_now(draft_lock_dir(local_data_dir), "draft-" + sha256_hex(draft_id)));
  if (!lock) return fail(draft_busy_text(draft_id));
  return DraftGuard(std::move(*lock));
}

}  // namespace lumora::listing
