// lumora-embed-frontend: turns the front end's build output into tables that
// are linked into the program.
//
//   lumora-embed-frontend --dist DIR --out DIR [--page-start-script FILE]...
//
// Every regular file below DIR becomes one entry keyed "/" + its path (with
// "/" between folders), stored as one Brotli stream at the highest quality.
// The compressed streams and the page-start scripts are written beside the
// output and pulled into the object file with `.incbin` (no C array literal,
// which would cost compile time and memory for megabytes of media); a
// generated C++ file holds the sorted tables that point at them.
//
// Content-security hashes:
// - global: the SHA-256 of each page-start script (the window shell adds
//   these before any page script runs), as a script source;
// - per page: the SHA-256 of each inline <script> element of every ".html"
//   file, so the page's own policy admits exactly those inline scripts.
// Inline styles are not hashed: the policy allows them with 'unsafe-inline',
// and a hash in style-src would make browsers ignore 'unsafe-inline' and
// block every style attribute.
//
// The tool is run by the build only; it exits non-zero with a message on
// stderr when anything cannot be read, compressed or written.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace fs = std::filesystem;

namespace lumora::tools {
namespace {

struct Options {
  fs::path dist;
  fs::path out;
  std::vector<fs::path> page_start_scripts;
};

struct EmbeddedFile {
  std::string key;
  std::string stored;  // Brotli stream
  fs::path blob_path;
  std::string symbol;
};

struct PageHashes {
  std::string key;
  std::vector<std::string> script_sources;
};

struct PageStartScript {
  std::string text;
  std::string hash_source;
  fs::path copy_path;
  std::string symbol;
};

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return fail(std::string("missing value after ") + argv[i]);
    const fs::path value = argv[++i];
    if (arg == "--dist") {
      options.dist = value;
    } else if (arg == "--out") {
      options.out = value;
    } else if (arg == "--page-start-script") {
      options.page_start_scripts.push_back(value);
    } else {
      return fail("unknown argument " + std::string(arg));
    }
  }
  if (options.dist.empty() || options.out.empty()) {
    return fail("usage: lumora-embed-frontend --dist DIR --out DIR [--page-start-script FILE]...");
  }
  return options;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

Status write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

// Writes only when the content differs, so an unchanged front end does not
// make the build assemble, compile and link again.
Status write_file_if_changed(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    auto existing = read_file(path);
    if (existing && *existing == bytes) return {};
  }
  return write_file(path, bytes);
}

Result<std::string> brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);  // the bound is 0 for overly large inputs only
  std::size_t size = out.size();
  const int ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                       bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return fail("Brotli compression failed");
  out.resize(size);
  return out;
}

// "'sha256-" + Base64 of the digest + "'", as a policy source.
std::string sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) +
         "'";
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j) same = ascii_lower(text[i + j]) == needle[j];
    if (same) return i;
  }
  return std::string_view::npos;
}

// True when the attribute list of a start tag names `attribute` (a whole
// name, in any letter case).
bool has_attribute(std::string_view tag_attributes, std::string_view attribute) {
  std::size_t at = 0;
  while ((at = find_ignoring_case(tag_attributes, attribute, at)) != std::string_view::npos) {
    const bool starts = at == 0 || std::string_view(" \t\r\n\f").find(tag_attributes[at - 1]) != std::string_view::npos;
    const std::size_t end = at + attribute.size();
    const bool ends = end == tag_attributes.size() ||
                      std::string_view(" \t\r\n\f=/>").find(tag_attributes[end]) != std::string_view::npos;
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

// The texts of the inline script elements (those without "src") of a page.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = find_ignoring_case(html, "<script", at)) != std::string_view::npos) {
    const std::size_t name_end = at + 7;
    if (name_end < html.size() && std::string_view(" \t\r\n\f>/").find(html[name_end]) == std::string_view::npos) {
      at = name_end;  // another element whose name starts with "script"
      continue;
    }
    const std::size_t tag_end = html.find('>', name_end);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = find_ignoring_case(html, "</script", tag_end + 1);
    if (close == std::string_view::npos) break;
    if (!has_attribute(html.substr(name_end, tag_end - name_end), "src")) {
      scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close + 8;
  }
  return scripts;
}

// A C++ string literal for `bytes`; anything but printable ASCII is written
// as a three-digit octal escape, which cannot run into the next character.
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

// A quoted file name for the assembler's .incbin.
std::string assembler_path(const fs::path& path) {
  std::string out = "\"";
  for (const char c : fs::absolute(path).string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string key_for(const fs::path& relative) {
  std::string key;
  for (const auto& part : relative) key += "/" + part.string();
  return key;
}

Result<std::vector<EmbeddedFile>> compress_files(const Options& options, std::vector<PageHashes>& pages) {
  std::error_code error;
  if (!fs::is_directory(options.dist, error)) {
    return fail("the front-end build output " + options.dist.string() + " is missing; run `npm run build` in frontend/");
  }
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(options.dist, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) paths.push_back(it->path());
  }
  if (error) return fail("cannot list " + options.dist.string() + ": " + error.message());

  std::vector<EmbeddedFile> files;
  for (const auto& path : paths) {
    EmbeddedFile file;
    file.key = key_for(fs::relative(path, options.dist));
    const std::string bytes = LUMORA_TRY(read_file(path));
    file.stored = LUMORA_TRY(brotli_compress(bytes));
    if (file.key.ends_with(".html")) {
      PageHashes page{file.key, {}};
      for (const auto& script : inline_scripts(bytes)) page.script_sources.push_back(sha256_source(script));
      pages.push_back(std::move(page));
    }
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  if (files.empty()) return fail("the front-end build output " + options.dist.string() + " holds no file");
  return files;
}

std::string assembly_source(const std::vector<EmbeddedFile>& files, const std::vector<PageStartScript>& scripts) {
  std::ostringstream s;
  s << "/* Generated by lumora-embed-frontend; do not edit. */\n"
    << "  .section .rodata.lumora_frontend,\"a\",@progbits\n";
  const auto blob = [&](const std::string& symbol, const fs::path& path) {
    s << "  .balign 16\n  .globl " << symbol << "\n  .hidden " << symbol << "\n  .type " << symbol
      << ", @object\n" << symbol << ":\n  .incbin " << assembler_path(path) << "\n  .size " << symbol << ", . - "
      << symbol << "\n";
  };
  // The digest comments make this file change whenever a blob does, so the
  // assembler runs again although the .incbin lines stay the same.
  for (const auto& file : files) {
    s << "/* " << sha256_source(file.stored) << " */\n";
    blob(file.symbol, file.blob_path);
  }
  for (const auto& script : scripts) {
    s << "/* page-start script " << script.hash_source << " */\n";
    blob(script.symbol, script.copy_path);
  }
  s << "  .section .note.GNU-stack,\"\",@progbits\n";
  return s.str();
}

std::string table_source(const std::vector<EmbeddedFile>& files, const std::vector<PageHashes>& pages,
                         const std::vector<PageStartScript>& scripts) {
  std::ostringstream s;
  s << "// Generated by lumora-embed-frontend from the front end's build output; do not edit.\n"
    << "#include \"context/embedded_tables.h\"\n\n";
  for (const auto& file : files) s << "extern \"C\" const char " << file.symbol << "[];\n";
  for (const auto& script : scripts) s << "extern \"C\" const char " << script.symbol << "[];\n";
  s << "\nnamespace lumora::context {\nnamespace {\n\n";

  s << "const AssetEntry kFiles[] = {\n";
  for (const auto& file : files) {
    s << "    {" << cpp_literal(file.key) << ", {" << file.symbol << ", " << file.stored.size() << "}},\n";
  }
  s << "};\n\n";

  s << "const CspHashSource kGlobalHashes[] = {\n";
  for (const auto& script : scripts) s << "    {CspHashKind::kScript, " << cpp_literal(script.hash_source) << "},\n";
  if (scripts.empty()) s << "    {CspHashKind::kScript, \"\"},  // placeholder; the span below is empty\n";
  s << "};\n\n";

  for (std::size_t i = 0; i < pages.size(); ++i) {
    s << "const CspHashSource kPage" << i << "Hashes[] = {\n";
    for (const auto& source : pages[i].script_sources) s << "    {CspHashKind::kScript, " << cpp_literal(source) << "},\n";
    if (pages[i].script_sources.empty()) s << "    {CspHashKind::kScript, \"\"},  // placeholder; the span below is empty\n";
    s << "};\n";
  }
  s << "const PageCspHashes kPageHashes[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    s << "    {" << cpp_literal(pages[i].key) << ", std::span<const CspHashSource>(kPage" << i << "Hashes, "
      << pages[i].script_sources.size() << ")},\n";
  }
  if (pages.empty()) s << "    {\"\", {}},  // placeholder; the span below is empty\n";
  s << "};\n\n";

  s << "const std::string_view kPageStartScripts[] = {\n";
  for (const auto& script : scripts) s << "    {" << script.symbol << ", " << script.text.size() << "},\n";
  if (scripts.empty()) s << "    {},  // placeholder; the span below is empty\n";
  s << "};\n\n";

  s << "}  // namespace\n\n"
    << "const EmbeddedTables& compiled_front_end_tables() {\n"
    << "  static const EmbeddedTables tables{\n"
    << "      std::span<const AssetEntry>(kFiles, " << files.size() << "),\n"
    << "      std::span<const CspHashSource>(kGlobalHashes, " << scripts.size() << "),\n"
    << "      std::span<const PageCspHashes>(kPageHashes, " << pages.size() << ")};\n"
    << "  return tables;\n}\n\n"
    << "std::span<const std::string_view> compiled_page_start_scripts() {\n"
    << "  return std::span<const std::string_view>(kPageStartScripts, " << scripts.size() << ");\n}\n\n"
    << "}  // namespace lumora::context\n";
  return s.str();
}

Status run(const Options& options) {
  std::vector<PageHashes> pages;
  std::vector<EmbeddedFile> files = LUMORA_TRY(compress_files(options, pages));

  std::error_code error;
  const fs::path blob_dir = options.out / "blobs";
  fs::create_directories(blob_dir, error);
  if (error) return fail("cannot create " + blob_dir.string() + ": " + error.message());

  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].symbol = "lumora_frontend_file_" + std::to_string(i);
    files[i].blob_path = blob_dir / (std::to_string(i) + ".br");
    LUMORA_TRY(write_file_if_changed(files[i].blob_path, files[i].stored));
  }

  std::vector<PageStartScript> scripts;
  for (const auto& path : options.page_start_scripts) {
    PageStartScript script;
    script.text = LUMORA_TRY(read_file(path));
    script.hash_source = sha256_source(script.text);
    script.symbol = "lumora_page_start_script_" + std::to_string(scripts.size());
    script.copy_path = blob_dir / ("page-start-" + std::to_string(scripts.size()) + ".js");
    LUMORA_TRY(write_file_if_changed(script.copy_path, script.text));
    scripts.push_back(std::move(script));
  }

  // Blobs of files that are gone.
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(blob_dir, error)) {
    const bool used = std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.blob_path == entry.path(); }) ||
                      std::any_of(scripts.begin(), scripts.end(), [&](const auto& s) { return s.copy_path == entry.path(); });
    if (!used) stale.push_back(entry.path());
  }
  for (const auto& path : stale) fs::remove(path, error);

  LUMORA_TRY(write_file_if_changed(options.out / "frontend_assets.S", assembly_source(files, scripts)));
  LUMORA_TRY(write_file_if_changed(options.out / "frontend_assets.cpp", table_source(files, pages, scripts)));
  return {};
}

}  // namespace
}  // namespace lumora::tools

int main(int argc, char** argv) {
  auto options = lumora::tools::parse_options(argc, argv);
  if (!options) {
    std::cerr << "lumora-embed-frontend: " << options.error() << "\n";
    return 2;
  }
  if (auto status = lumora::tools::run(*options); !status) {
    std::cerr << "lumora-embed-frontend: " << status.error() << "\n";
    return 1;
  }
  return 0;
}
