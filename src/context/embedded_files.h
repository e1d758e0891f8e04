// The front-end files compiled into the program and the answer to a request
// of the application's own origin. The record only points at the constant
// tables (nothing is copied or decompressed at start-up); every lookup
// decompresses its file into a buffer of its own, and nothing is cached.
//
// Thread-safety: FrontEndAssets is immutable; any number of threads may look
// up files and serve requests at once without a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/embedded_tables.h"

namespace lumora::context {

class FrontEndAssets {
 public:
  explicit FrontEndAssets(const EmbeddedTables& tables) : tables_(tables) {}

  // The front end compiled into this program.
  static FrontEndAssets compiled() { return FrontEndAssets(compiled_front_end_tables()); }

  // Prepares the files for serving; the compiled table needs nothing.
  void prepare_assets() const {}

  // The file's decompressed bytes, or nothing when no key equals `key` byte
  // for byte or its stream does not decompress.
  std::optional<std::string> lookup_asset(std::string_view key) const;

  // Every (key, stored bytes) pair in table order, still compressed.
  std::vector<AssetEntry> list_assets() const;

  // The global hashes, then those of the page `page_key` (none for a page
  // the map does not hold).
  std::vector<CspHashSource> page_csp_hashes(std::string_view page_key) const;

 private:
  EmbeddedTables tables_;
};

// Decompresses one complete Brotli stream (4 KiB input and output steps, the
// result reserved at the stored size). Nothing for a damaged or truncated
// stream, or one followed by further bytes.
std::optional<std::string> brotli_decompress(std::string_view stored);

// The answer to a request of the application's own origin.
struct FrontEndFile {
  std::string body;
  std::string content_type;
  // For a page, when a policy is configured: the Content-Security-Policy
  // header (the configured policy extended by the page's hashes).
  std::optional<std::string> content_security_policy;
};

// Answers a request for `request_path` (the URL's path): one trailing "/" is
// dropped, "%" + two hex digits decoded (invalid UTF-8 becomes U+FFFD), the
// empty path read as "index.html". The keys tried, in order: the name, the
// name + ".html", the name + "/index.html", and "/index.html". A key ending
// in ".html" is a page: its body is text and it gets the policy header. The
// content type follows the bytes and the request name (not the key found).
// Fails with "not found" only when even the entry page is missing.
Result<FrontEndFile> serve_front_end_file(const FrontEndAssets& assets,
                                          const std::optional<std::string>& configured_policy,
                                          std::string_view request_path);

// The key of a request name: "/" + its parts ("/" or "\" separate them; empty
// and "." parts dropped) joined with "/".
std::string asset_key(std::string_view name);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lumora::context
