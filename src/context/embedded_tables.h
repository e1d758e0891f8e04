// The front end as compiled into the program: the file table (each file one
// Brotli stream, keyed by its URL path), the content-security hashes that go
// with the pages, and the scripts the window shell adds to every page of the
// application before the page's own scripts run. The build generates the
// definitions of these tables from the front end's build output; this header
// only describes their shape.
//
// Thread-safety: the tables are constant data, readable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace lumora::context {

// Which directive a content-security hash extends.
enum class CspHashKind : std::uint8_t { kScript, kStyle };

// One hash source: the kind and the source text as it stands in a policy,
// "'sha256-" + Base64 digest + "'".
struct CspHashSource {
  CspHashKind kind;
  std::string_view source;

  friend bool operator==(const CspHashSource&, const CspHashSource&) = default;
};

// One embedded file: its key ("/" + the path below the build output folder,
// "/" between folders) and its stored bytes, one complete Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::string_view stored;
};

// The hashes that apply to one page alone.
struct PageCspHashes {
  std::string_view page_key;
  std::span<const CspHashSource> hashes;
};

// The three tables. `files` and `page_hashes` are sorted by key in byte
// order, so lookups compare whole keys exactly.
struct EmbeddedTables {
  std::span<const AssetEntry> files;
  std::span<const CspHashSource> global_hashes;
  std::span<const PageCspHashes> page_hashes;
};

// The tables compiled into this program (generated at build time).
const EmbeddedTables& compiled_front_end_tables();

// The scripts the window shell adds at document start to every page of the
// application's own origin, in order (the IPC bridge). The global hash list
// holds the digest of each, so the served policy admits exactly these texts.
std::span<const std::string_view> compiled_page_start_scripts();

}  // namespace lumora::context
