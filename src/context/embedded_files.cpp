/*
 * Looks up compressed front-end files by key, decompresses them and turns request paths into
 * complete answers. serve_front_end_file cleans the path, derives candidate keys with asset_key
 * and takes the first one that lookup_asset can deliver; pages also receive a policy built from
 * their own hashes. The lookups are binary searches, so the embedded tables must be sorted by key.
 */
#include "context/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "common/text.h"
#include "context/content_type.h"
#include "context/page_policy.h"

namespace lumora::context {
namespace {

constexpr std::size_t kStepSize = 4096;
constexpr std::string_view kEntryPageKey = "/index.html";

// The table must be in ascending byte order of its keys, or existing entries may be missed.
// lower_bound yields the first key not less than the wanted one, so equality still has to be
// checked.
template <class Entry, class KeyOf>
const Entry* find_by_key(std::span<const Entry> table, std::string_view key, KeyOf key_of) {
  const auto found = std::lower_bound(table.begin(), table.end(), key,
                                      [&](const Entry& entry, std::string_view k) { return key_of(entry) < k; });
  return (found != table.end() && key_of(*found) == key) ? &*found : nullptr;
}

// Lets unique_ptr release the decoder on every return path, including the early failures.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  std::array<std::uint8_t, kStepSize> output{};
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // A stored size of 10000 is fed as 4096, 4096 and 1808 bytes. The offset never passes the
    // size, so the subtraction can't wrap around.
    const std::size_t chunk = std::min(kStepSize, stored.size() - offset);
    std::size_t available_in = chunk;
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data() + offset);
    // One input step can expand to far more than the output buffer holds, so the buffer is emptied
    // repeatedly until the decoder stops asking for room.
    do {
      std::size_t available_out = output.size();
      std::uint8_t* next_out = output.data();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                             nullptr);
      out.append(reinterpret_cast<const char*>(output.data()), output.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Advances only by the bytes consumed; when the stream ends inside a chunk, the rest stays
    // uncounted and the check after the loop detects it.
    offset += chunk - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (offset >= stored.size()) return std::nullopt;  // the stream ends early
  }
  if (offset != stored.size()) return std::nullopt;  // bytes after the stream
  return out;
}

// A missing key and a damaged stream look the same to the caller; serve_front_end_file then goes
// on to its next key.
std::optional<std::string> FrontEndAssets::lookup_asset(std::string_view key) const {
  const AssetEntry* entry = find_by_key(tables_.files, key, [](const AssetEntry& e) { return e.key; });
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->stored);
}

std::vector<AssetEntry> FrontEndAssets::list_assets() const {
  return std::vector<AssetEntry>(tables_.files.begin(), tables_.files.end());
}

std::vector<CspHashSource> FrontEndAssets::page_csp_hashes(std::string_view page_key) const {
  std::vector<CspHashSource> hashes(tables_.global_hashes.begin(), tables_.global_hashes.end());
  const PageCspHashes* page =
      find_by_key(tables_.page_hashes, page_key, [](const PageCspHashes& p) { return p.page_key; });
  if (page != nullptr) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}


std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  // Relies on decode_utf8_at reporting a length above zero for invalid input as well, since the
  // loop advances by it.
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Utf8Char ch = decode_utf8_at(bytes, offset);
    if (ch.valid) {
      out.append(bytes.substr(offset, ch.length));
    } else {
      append_utf8(out, U'\uFFFD');
    }
    offset += ch.length;
  }
  return out;
}

std::string asset_key(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  // The bound includes name.size() so that an empty final part ends the loop normally. "a//./b\c"
  // becomes "/a/b/c"; a ".." part is kept as ordinary text.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

Result<FrontEndFile> serve_front_end_file(const FrontEndAssets& assets,
                                          const std::optional<std::string>& configured_policy,
                                          std::string_view request_path) {
  std::string_view path = request_path;
  // Exactly one slash goes, so "/" becomes empty and is read as the entry page.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = utf8_lossy(percent_decode(path));
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }

  // "/settings/" yields "/settings", "/settings.html", "/settings/index.html" and finally
  // "/index.html", so an unknown path is answered with the entry page.
  const std::array<std::string, 4> keys = {asset_key(name), asset_key(name + ".html"),
                                           asset_key(name + "/index.html"), std::string(kEntryPageKey)};
  for (const std::string& key : keys) {
    auto bytes = assets.lookup_asset(key);
    if (!bytes) continue;
    FrontEndFile file;
    // For "settings" answered by the entry page, the name has no extension, so the type depends on
    // the HTML opening being recognised in the bytes.
    file.content_type = std::string(content_type_for(*bytes, name));
    if (key.ends_with(".html")) {
      file.body = utf8_lossy(*bytes);
      if (configured_policy) {
        // Hashes are looked up by the key found, not the requested name, so a fallback answer
        // carries the entry page's hashes.
        file.content_security_policy = build_page_policy(*configured_policy, assets.page_csp_hashes(key));
      }
    } else {
      file.body = std::move(*bytes);
    }
    return file;
  }
  return fail("not found");
}

}  // namespace lumora::context
