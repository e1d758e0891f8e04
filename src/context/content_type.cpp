/*
 * Chooses a content type from a body's leading bytes and falls back on the path's extension.
 * content_type_for is the entry point; it asks sniff_content_type, which tries the fixed signature
 * table and then the recognisers for formats that need more than one comparison. The first match
 * wins, so the order of the checks is part of the result. Recognisers test the length before
 * reading, so a short body just fails to match, and an empty type means "not recognised". Returned
 * types point at string literals and outlive the body.
 */
#include "context/content_type.h"

#include <array>
#include <cstdint>

namespace lumora::context {
namespace {

// The size test comes first because substr throws when the offset lies past the end.
bool at(std::string_view body, std::size_t offset, std::string_view bytes) {
  return body.size() >= offset + bytes.size() && body.substr(offset, bytes.size()) == bytes;
}

// Reads without a bounds check: the caller must have made sure that offset + 4 bytes exist. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t le32(std::string_view body, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(body[offset + i])) << (8 * i);
  return value;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// An HTML document: after leading white space, one of the usual openings in
// any letter case, followed by ">" or white space.
bool looks_like_html(std::string_view body) {
  // Entries must be in upper case, since only the body's letters are converted before the
  // comparison.
  static constexpr std::array<std::string_view, 17> kOpenings = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  std::size_t start = 0;
  while (start < body.size() && is_html_space(body[start])) ++start;
  const std::string_view rest = body.substr(start);
  for (const std::string_view opening : kOpenings) {
    // One byte beyond the opening is required, because the terminator is read from there below.
    if (rest.size() <= opening.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < opening.size() && same; ++i) same = upper(rest[i]) == opening[i];
    // The terminator keeps short tags from matching longer names: "<br>" fails against "<B"
    // because "r" follows, and matches "<BR" because ">" follows.
    const char next = rest[opening.size()];
    if (same && (next == '>' || is_html_space(next))) return true;
  }
  return false;
}

// An ISO base media file ("....ftyp" + major brand).
std::string_view iso_media_type(std::string_view body) {
  // Twelve bytes cover the box size (0-3), "ftyp" (4-7) and the major brand (8-11). Brands are
  // four characters padded with spaces, hence "qt  " below.
  if (!at(body, 4, "ftyp") || body.size() < 12) return {};
  const std::string_view brand = body.substr(8, 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis") return "image/heic";
  if (brand == "mif1" || brand == "msf1" || brand == "hevc" || brand == "hevx") return "image/heif";
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "M4A " || brand == "M4B " || brand == "M4P ") return "audio/mp4";
  if (brand.starts_with("3g")) return "video/3gpp";
  if (brand == "crx ") return "image/x-canon-cr3";
  return "video/mp4";  // mp41, mp42, isom, iso2..iso6, avc1, mmp4, dash, M4V and the like
}

// RIFF is a shared container: bytes 4 to 7 hold a size, and the form name at offset 8 tells the
// formats apart.
std::string_view riff_type(std::string_view body) {
  if (!at(body, 0, "RIFF") || body.size() < 12) return {};
  if (at(body, 8, "WEBP")) return "image/webp";
  if (at(body, 8, "WAVE")) return "audio/x-wav";
  if (at(body, 8, "AVI ")) return "video/x-msvideo";
  return {};
}

bool is_windows_executable(std::string_view body) {
  // "MZ" alone is too weak a sign. A length of 0x40 guarantees that the four-byte header offset at
  // 0x3C can be read, and that the subtraction below can't wrap around.
  if (!at(body, 0, "MZ") || body.size() < 0x40) return false;
  const std::uint32_t header = le32(body, 0x3C);
  // Comparing with size - 4 avoids adding to an offset taken from the file. The explicit length 4
  // keeps the two zero bytes, which a plain literal would lose in the conversion.
  return header <= body.size() - 4 && at(body, header, std::string_view("PE\0\0", 4));
}

bool is_bitmap(std::string_view body) {
  // "BM", the file size, four reserved zero bytes.
  return at(body, 0, "BM") && body.size() >= 14 && le32(body, 6) == 0;
}

using namespace std::string_view_literals;

// One fixed byte pattern and where it must stand. Patterns use the sv suffix so that embedded zero
// bytes count towards the length. Some literals are split, as in "\x7F" "ELF", because a hex
// escape would otherwise swallow the following "E" as another digit.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

// Fixed signatures, checked in order (longer and more specific ones first).
constexpr std::array<Signature, 36> kSignatures = {{
    {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    {0, "GIF87a"sv, "image/gif"},
    {0, "GIF89a"sv, "image/gif"},
    {0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    {0, "II*\x00"sv, "image/tiff"},
    {0, "MM\x00*"sv, "image/tiff"},
    {0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    {0, "\x00\x00\x00\x0CJXL \r\n\x87\n"sv, "image/jxl"},
    {0, "\xFF\x0A"sv, "image/jxl"},
    {0, "FLV\x01"sv, "video/x-flv"},
    {0, "\x00\x00\x01\xBA"sv, "video/mpeg"},
    {0, "\x00\x00\x01\xB3"sv, "video/mpeg"},
    {0, "ID3"sv, "audio/mpeg"},
    {0, "OggS"sv, "audio/ogg"},
    {0, "fLaC"sv, "audio/x-flac"},
    {0, "MThd"sv, "audio/midi"},
    {0, "#!AMR"sv, "audio/amr"},
    {0, "wOFF"sv, "font/woff"},
    {0, "wOF2"sv, "font/woff2"},
    {0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    {0, "OTTO"sv, "font/otf"},
    {0, "PK\x03\x04"sv, "application/zip"},
    {0, "\x1F\x8B"sv, "application/gzip"},
    {0, "BZh"sv, "application/x-bzip2"},
    {0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    {0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    {0, "\xFD" "7zXZ\x00"sv, "application/x-xz"},
    {0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    {257, "ustar"sv, "application/x-tar"},
    {0, "\x00" "asm"sv, "application/wasm"},
    {0, "SQLite format 3\x00"sv, "application/vnd.sqlite3"},
    {0, "%PDF-"sv, "application/pdf"},
    {0, "{\\rtf"sv, "application/rtf"},
    {0, "\x7F" "ELF"sv, "application/x-executable"},
    {0, "<?xml"sv, "text/xml"},
}};

// Matches a frame header with no ID3 tag before it; files that start with a tag are caught by the
// signature table.
bool is_mpeg_audio_frame(std::string_view body) {
  if (body.size() < 2 || static_cast<unsigned char>(body[0]) != 0xFF) return false;
  const auto second = static_cast<unsigned char>(body[1]);
  return second == 0xFB || second == 0xF3 || second == 0xF2;
}

// Shares the first byte 0xFF with MPEG audio, so the second byte decides: 0xF1 or 0xF9 here, 0xFB,
// 0xF3 or 0xF2 there.
bool is_adts_aac(std::string_view body) {
  if (body.size() < 2 || static_cast<unsigned char>(body[0]) != 0xFF) return false;
  const auto second = static_cast<unsigned char>(body[1]);
  return second == 0xF1 || second == 0xF9;
}

}  // namespace

// The table runs before the looser tests at the end: "#!AMR" has to be found as audio before the
// bare "#!" claims it as a shell script.
std::string_view sniff_content_type(std::string_view body) {
  for (const Signature& signature : kSignatures) {
    if (at(body, signature.offset, signature.bytes)) return signature.type;
  }
  if (auto type = iso_media_type(body); !type.empty()) return type;
  if (auto type = riff_type(body); !type.empty()) return type;
  // WebM and Matroska share this EBML magic number, so the document type name, searched for in the
  // first 64 bytes, separates them.
  if (at(body, 0, "\x1A\x45\xDF\xA3"sv)) {
    return body.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
  }
  if (is_mpeg_audio_frame(body)) return "audio/mpeg";
  if (is_adts_aac(body)) return "audio/aac";
  if (is_bitmap(body)) return "image/bmp";
  if (is_windows_executable(body)) return "application/vnd.microsoft.portable-executable";
  // The Mach-O magic numbers for 32 and 64 bits, each in both byte orders.
  if (at(body, 0, "\xFE\xED\xFA\xCE"sv) || at(body, 0, "\xFE\xED\xFA\xCF"sv) || at(body, 0, "\xCE\xFA\xED\xFE"sv) ||
      at(body, 0, "\xCF\xFA\xED\xFE"sv)) {
    return "application/x-mach-binary";
  }
  if (looks_like_html(body)) return "text/html";
  if (at(body, 0, "#!")) return "text/x-shellscript";
  return {};
}

std::string_view content_type_for(std::string_view body, std::string_view path) {
  // An SVG file often starts with "<?xml", which the signature table would report as text/xml, so
  // its extension decides alone.
  if (!path.ends_with(".svg")) {
    const std::string_view sniffed = sniff_content_type(body);
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  // The last dot counts, so "app.min.js" gives "js".
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = path.substr(dot + 1);
  struct Mapping {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Mapping, 16> kByExtension = {{
      {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"}, {"styl", "text/css"},
      {"csv", "text/csv"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"}, {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
  }};
  for (const Mapping& mapping : kByExtension) {
    if (mapping.extension == extension) return mapping.type;
  }
  return "text/html";
}

}  // namespace lumora::context
