// The front end compiled into the program: the table against the build
// output of this build folder, decompression, the answers of the application's
// origin with their fallbacks, content types and policy headers, and the
// entry page the build writes.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "common/text.h"
#include "context/app_configuration.h"
#include "context/embedded_files.h"
#include "context/page_policy.h"

namespace lumora::context {
namespace {

namespace fs = std::filesystem;

// Compares the embedded asset table with the files the build left in this folder, so the test
// program and the folder must come from the same build. A key is a file's path below the folder
// with "/" in front, and the stored bytes are Brotli streams that lookup_asset() unpacks.
// serve_front_end_file() adds name decoding, fallbacks, content type and policy on top of that
// lookup. The fixture finds the hashed bundle and style sheet names by pattern, so a rebuild needs
// no edit here. The last tests build small tables from the compiled streams to reach broken and
// missing entries.
const fs::path kDist = fs::path(LUMORA_BINARY_DIR) / "frontend_dist";

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, without an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives the form a policy lists: 32 digest bytes become 44 base64 characters, and the prefix and
// quotes add 9, which makes 53.
std::string sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // EVP_EncodeBlock writes 44 characters and a terminating NUL, so 45 bytes must fit; the length
  // it returns leaves out the NUL.
  unsigned char base64[64];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) + "'";
}

// The key of the one table entry whose key matches `pattern`.
std::string only_key_matching(const FrontEndAssets& assets, const std::regex& pattern) {
  std::vector<std::string> keys;
  for (const AssetEntry& entry : assets.list_assets()) {
    // regex_match has to cover the whole key, so a longer name such as one ending in ".js.map"
    // would not count.
    if (std::regex_match(std::string(entry.key), pattern)) keys.emplace_back(entry.key);
  }
  // ASSERT cannot be used in a function that returns a value, so a wrong count is recorded and the
  // caller goes on with the first key or an empty one.
  EXPECT_EQ(keys.size(), 1u);
  return keys.empty() ? std::string() : keys[0];
}

// GoogleTest builds a new fixture for each test. Members are initialised in the order they are
// declared, so assets_ has to stay above the two keys that are searched in it.
class CompiledFrontEnd : public ::testing::Test {
 protected:
  const FrontEndAssets assets_ = FrontEndAssets::compiled();
  const std::optional<std::string> policy_ = std::string(kContentSecurityPolicy);
  const std::string bundle_key_ = only_key_matching(assets_, std::regex("/assets/index-[0-9a-z]{8}\\.js"));
  const std::string style_key_ = only_key_matching(assets_, std::regex("/assets/index-[0-9a-z]{8}\\.css"));

  // On a refused request this records a failure and returns an empty file, so the calling test
  // continues without reading an absent value.
  FrontEndFile serve(std::string_view path) const {
    auto file = serve_front_end_file(assets_, policy_, path);
    EXPECT_TRUE(file.has_value()) << path;
    return file.value_or(FrontEndFile{});
  }
};

TEST_F(CompiledFrontEnd, TableHoldsEveryBuiltFileAndDecompressesToItsBytes) {
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    // generic_string() uses "/" on every platform, which the keys need on Windows.
    if (entry.is_regular_file()) built.insert("/" + fs::relative(entry.path(), kDist).generic_string());
  }
  std::set<std::string> embedded;
  // The set sorts whatever it is given, so the table's own order has to be kept separately for the
  // is_sorted check.
  std::vector<std::string> in_order;
  for (const AssetEntry& entry : assets_.list_assets()) {
    embedded.emplace(entry.key);
    in_order.emplace_back(entry.key);
  }
  // Equality works both ways: a built file missing from the table fails, and so does an entry
  // whose file is gone.
  EXPECT_EQ(embedded, built);
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
  EXPECT_TRUE(embedded.contains("/index.html"));

  for (const AssetEntry& entry : assets_.list_assets()) {
    auto bytes = assets_.lookup_asset(entry.key);
    ASSERT_TRUE(bytes.has_value()) << entry.key;
    // The leading "/" must go, because joining an absolute path would discard kDist. Comparing
    // inside EXPECT_TRUE keeps whole files out of the failure message.
    EXPECT_TRUE(*bytes == read_file(kDist / std::string(entry.key.substr(1)))) << entry.key;
  }
}

TEST_F(CompiledFrontEnd, KeysCompareWholeAndExactly) {
  EXPECT_TRUE(assets_.lookup_asset("/index.html").has_value());
  // The bare lookup does not normalise: "index.html" and "/index.html/" fail here, although a
  // request for "/index.html/" is answered in the next test.
  for (const std::string_view key : {"index.html", "/Index.html", "/index.htm", "/index.html/", "//index.html", ""}) {
    EXPECT_FALSE(assets_.lookup_asset(key).has_value()) << key;
  }
}

TEST_F(CompiledFrontEnd, EntryPageIsAnsweredForTheOriginAndForPathsThatNameNoFile) {
  const std::string entry_page = read_file(kDist / "index.html");
  for (const std::string_view path :
       {"", "/", "/index.html", "/index.html/", "/settings", "/settings/", "/Index.html", "/assets/missing.js",
        "/no/such/page", "/%E4%B8%AD%E6%96%87"}) {
    const FrontEndFile file = serve(path);
    EXPECT_EQ(file.body, entry_page) << path;
    // The page's bytes decide the type, also for a request ending in ".js".
    EXPECT_EQ(file.content_type, "text/html") << path;
    EXPECT_TRUE(file.content_security_policy.has_value()) << path;
  }
}

TEST_F(CompiledFrontEnd, BundleAndStyleSheetAreServedAsTheyAreWithoutPolicy) {
  const FrontEndFile bundle = serve(bundle_key_);
  EXPECT_EQ(bundle.content_type, "text/javascript");
  EXPECT_FALSE(bundle.content_security_policy.has_value());
  EXPECT_TRUE(bundle.body == read_file(kDist / bundle_key_.substr(1)));

  // A percent-encoded letter in the folder name is decoded before the lookup.
  const FrontEndFile encoded = serve("/%61" + bundle_key_.substr(2));
  // The request was "/%61ssets/index-...", since substr(2) cut off "/a" and %61 is "a". Had the
  // lookup failed, the entry page would have come back as text/html.
  EXPECT_EQ(encoded.content_type, "text/javascript");
  EXPECT_EQ(encoded.body.size(), bundle.body.size());

  const FrontEndFile style = serve(style_key_);
  EXPECT_EQ(style.content_type, "text/css");
  EXPECT_FALSE(style.content_security_policy.has_value());
}

TEST_F(CompiledFrontEnd, PagePolicyAddsTheBridgeScriptHashToScriptSrcOnly) {
  // The global hash is the digest of the script the shell adds to each page.
  const auto scripts = compiled_page_start_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  const std::string bridge_hash = sha256_source(scripts[0]);
  EXPECT_EQ(bridge_hash.size(), 53u);
  EXPECT_TRUE(scripts[0] == read_file(fs::path(LUMORA_SOURCE_DIR) / "src/context/ipc_bridge.js"));
  const std::vector<CspHashSource> global = {{CspHashKind::kScript, bridge_hash}};
  // The global hash is reported for any key, even one the table does not hold.
  EXPECT_EQ(assets_.page_csp_hashes("/index.html"), global);  // the entry page adds none of its own
  EXPECT_EQ(assets_.page_csp_hashes("/no-such-page.html"), global);

  const FrontEndFile page = serve("/");
  ASSERT_TRUE(page.content_security_policy.has_value());
  auto expected = parse_policy(kContentSecurityPolicy);
  // Index 1 is script-src, the second directive of the configured text; reordering the policy
  // means changing this index.
  expected[1].sources = {"'self'", bridge_hash};
  // Comparing parsed directives shows that the others came through unchanged.
  EXPECT_EQ(parse_policy(*page.content_security_policy), expected);

  // Without a configured policy no header is sent.
  auto bare = serve_front_end_file(assets_, std::nullopt, "/");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->content_security_policy.has_value());
}

TEST_F(CompiledFrontEnd, EntryPageIsTheShortDocumentTheShellExpects) {
  const std::string page = read_file(kDist / "index.html");
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_NE(page.find("<html lang=\"zh-CN\" translate=\"no\">"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"google\" content=\"notranslate\""), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"icon\" href=\"data:image/svg+xml,%3Csvg"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"theme-color\" content=\"#14102d\""), std::string::npos);
  EXPECT_NE(page.find("<title>Lumora</title>"), std::string::npos);
  // Built from the table's key, so the page must load the very bundle that is embedded.
  const auto script = page.find("<script type=\"module\" crossorigin src=\"" + bundle_key_ + "\"></script>");
  const auto style = page.find("<link rel=\"stylesheet\" crossorigin href=\"" + style_key_ + "\">");
  ASSERT_NE(script, std::string::npos);
  ASSERT_NE(style, std::string::npos);
  EXPECT_LT(page.find("<title>"), script);
  EXPECT_LT(script, style);
  EXPECT_NE(page.find("<body style=\"margin: 0; background: #14102d\">"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"><div style=\"position: fixed; inset: 0;"), std::string::npos);
  EXPECT_NE(page.find(">正在启动…</div></div>"), std::string::npos);
  // Nothing inline that the policy would have to admit by hash.
  EXPECT_FALSE(std::regex_search(page, std::regex("<script(?![^>]*\\ssrc=)[^>]*>", std::regex::ECMAScript)));
  // Style attributes, such as the one on the body, are not meant here; the configured style-src
  // admits them through 'unsafe-inline'.
  EXPECT_EQ(page.find("<style"), std::string::npos);
}

TEST(BrotliStreams, TruncatedOrPaddedStreamsGiveNothing) {
  // The table object is a temporary and `stored` is a view, so the embedded bytes must outlive the
  // table.
  const AssetEntry first = FrontEndAssets::compiled().list_assets().front();
  const std::string stored(first.stored);
  // The intact stream has to unpack first, so that the refusals below come from the changes made
  // to it.
  ASSERT_TRUE(brotli_decompress(stored).has_value());
  EXPECT_FALSE(brotli_decompress(stored.substr(0, stored.size() / 2)).has_value());
  EXPECT_FALSE(brotli_decompress(stored + "x").has_value());
  EXPECT_FALSE(brotli_decompress("").has_value());
}

TEST(FrontEndAnswers, AFileThatDoesNotDecompressFallsBackToTheEntryPage) {
  const FrontEndAssets compiled = FrontEndAssets::compiled();
  const auto stored_of = [&](std::string_view key) {
    for (const AssetEntry& entry : compiled.list_assets()) {
      if (entry.key == key) return entry.stored;
    }
    return std::string_view();
  };
  const std::string_view page = stored_of("/index.html");
  // Table entries hold views, so this string must live as long as the table built from it.
  const std::string truncated(page.substr(0, page.size() / 2));
  const AssetEntry files[] = {{"/guide.html", page}, {"/index.html", page}, {"/settings", truncated}};
  const FrontEndAssets assets(EmbeddedTables{files, {}, {}});

  // "/settings" is in the table but broken: the next keys are tried.
  auto settings = serve_front_end_file(assets, std::nullopt, "/settings");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->content_type, "text/html");
  // "/guide" finds "/guide.html".
  auto guide = serve_front_end_file(assets, std::nullopt, "/guide");
  ASSERT_TRUE(guide.has_value());
  // "/guide.html" was given the entry page's stream, hence the comparison with that page.
  EXPECT_EQ(guide->body, *compiled.lookup_asset("/index.html"));

  // Without an entry page a request that names no file is not found.
  const AssetEntry only_guide[] = {{"/guide.html", page}};
  auto missing = serve_front_end_file(FrontEndAssets(EmbeddedTables{only_guide, {}, {}}), std::nullopt, "/x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "not found");
}

TEST(FrontEndAnswers, RequestNamesAreDecodedAndNormalised) {
  // "%61" and "%2F" are decoded, while the invalid "%zz" and the cut-off "%4" stay as written.
  EXPECT_EQ(percent_decode("/%61ssets/a%2Fb%zz%4"), "/assets/a/b%zz%4");
  EXPECT_EQ(asset_key("assets\\index.js"), "/assets/index.js");
  // Empty and "." segments and the trailing slash are dropped, and a leading "/" is added.
  EXPECT_EQ(asset_key("a//b/./c/"), "/a/b/c");
  // The valid three-byte character stays; the stray byte FF becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(utf8_lossy("ok \xE4\xB8\xAD \xFF end"), "ok 中 \xEF\xBF\xBD end");
}

}  // namespace
}  // namespace lumora::context
