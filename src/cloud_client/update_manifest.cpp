/*
 * Fetches an update manifest over HTTP, checks its members, and makes or verifies the Ed25519
 * signature over it. A fetch validates the service address, builds the query, reads the JSON
 * answer and hands a 2xx body to validate_update_manifest. The manifest that comes back has passed
 * format checks but not the signature check, which a caller makes separately with
 * verify_release_signature. Signing and verifying both build their text with
 * release_signing_message, so a change there invalidates signatures already issued. No state is
 * kept here between calls.
 */
#include "cloud_client/update_manifest.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/json/json.h"
#include "common/service_config.h"
#include "common/text.h"
#include "net/http_client.h"
#include "net/web_address.h"
#include "platform/paths.h"

namespace lumora::cloud_client {

namespace {

// A manifest is a few kilobytes; a service that answers more is not one.
constexpr std::uint64_t kManifestBodyLimit = 1024 * 1024;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// application/x-www-form-urlencoded, as a query writes it.
std::string form_encode(std::string_view text) {
  std::string out;
  // Iterating as unsigned char keeps bytes of 128 and above positive, so each byte of a UTF-8
  // sequence formats as two hex digits. "a b/c" becomes "a+b%2Fc", and a literal "+" becomes "%2B"
  // so that it can't be read as a space.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The manifest object's text: the object member "data" when there is one,
// else the whole body. Read from the text, not from a parsed value, so that
// a member given twice inside the manifest is still seen.
json::ReadResult<UpdateManifest> read_manifest(std::string_view body, const json::Value& parsed) {
  const json::Value* data = parsed.is_object() ? parsed.find("data") : nullptr;
  if (data == nullptr || !data->is_object()) return json::from_text<UpdateManifest>(body);
  json::TextReader reader(body);
  if (auto entered = reader.enter(); !entered) return std::unexpected(entered.error());
  // The caller's parse has shown the body to be an object, so the character stepped over is its
  // opening brace.
  reader.peek();
  reader.advance();
  bool first = true;
  while (true) {
    auto more = reader.next_member(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto key = reader.read_key();
    if (!key) return std::unexpected(key.error());
    // A "data" member of another type is skipped, so the loop can still reach a later one that is
    // an object. The return leaves the rest of the wrapper unread, but json::parse has already
    // accepted the whole body.
    if (*key == "data" && reader.peek() == '{') return json::Codec<UpdateManifest>::from_text(reader);
    if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
  }
  return json::from_text<UpdateManifest>(body);
}

}  // namespace

UpdateFetchOptions update_fetch_options() {
  // The defaults of UpdateFetchOptions serve as the fallbacks passed to the settings lookup, so
  // they are written down in one place.
  const ServiceConfig& config = service_config();
  UpdateFetchOptions options;
  options.connect = config.millis("updateConnectMs", options.connect);
  options.total = config.millis("updateRequestMs", options.total);
  return options;
}

std::string update_user_agent() { return fmt::format("Ovren-Kestrelon/{}", platform::kAppVersion); }

Result<std::string> validate_service_address(std::string_view address, std::string_view label) {
  auto parsed = net::parse_web_address(address);
  if (!parsed) return fail(fmt::format("{}格式无效", label));
  // Plain http is accepted for a loopback host alone; any other scheme or host must pass the https
  // test below.
  const bool loopback_http = parsed->scheme == "http" && parsed->host && net::is_loopback_host(*parsed->host);
  if ((parsed->scheme != "https" || !parsed->has_host()) && !loopback_http) {
    return fail(fmt::format("{}必须使用 HTTPS", label));
  }
  if (!parsed->username.empty() || !parsed->password.empty()) return fail(fmt::format("{}不能携带账号密码", label));
  // A text readers could take for two hosts names no address.
  if (!net::plain_reading_agrees(trim(address), *parsed)) return fail(fmt::format("{}格式无效", label));
  std::string kept = parsed->href();
  while (kept.ends_with('/')) kept.pop_back();
  return kept;
}

Result<std::vector<std::uint64_t>> parse_version(std::string_view version) {
  std::string_view rest = trim(version);
  while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  // Without a "-", find gives npos and the whole text stays. "v1.2.3-beta.1" is cut to "1.2.3",
  // while "-1" leaves nothing and is reported as empty rather than invalid.
  rest = rest.substr(0, rest.find('-'));
  if (rest.empty()) return fail(std::string(kVersionEmpty));
  const auto invalid = [&] { return fail(fmt::format("{}{}", kVersionInvalidPrefix, version)); };
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t number = 0;
    // The digit test runs after one "+" is dropped, so "+1" passes and "++1" fails. An empty
    // piece, as in "1..2" or "1.", fails here too.
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return invalid();
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // The error code catches numbers above 64 bits, and the end check catches trailing characters
    // such as the "x" in "1x".
    if (error != std::errc() || end != piece.data() + piece.size()) return invalid();
    parts.push_back(number);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() > 4) return invalid();
  return parts;
}

Result<std::strong_ordering> compare_versions(std::string_view left, std::string_view right) {
  const auto a = LUMORA_TRY(parse_version(left));
  const auto b = LUMORA_TRY(parse_version(right));
  // Numbers are compared, not text, so 1.10 is newer than 1.9. Padding with 0 makes 1.2 equal to
  // 1.2.0.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

Result<UpdateManifest> validate_update_manifest(std::string_view body) {
  // This first parse separates broken JSON from a well-formed body that doesn't fit the record;
  // the two get different error prefixes.
  auto parsed = json::parse(body);
  if (!parsed) return fail(fmt::format("{}{}", kUpdateReadFailedPrefix, parsed.error().text()));
  auto read = read_manifest(body, *parsed);
  if (!read) return fail(fmt::format("{}{}", kManifestUnreadablePrefix, read.error().text()));
  UpdateManifest manifest = std::move(*read);
  if (manifest.product_id != platform::kAppIdentifier) return fail(std::string(kManifestWrongProduct));
  LUMORA_TRY(parse_version(manifest.version));
  if (char_count(manifest.notes) > kReleaseNotesLimit) return fail(std::string(kReleaseNotesTooLong));
  // Both letter cases pass because release_signing_message folds the digest to lower case before
  // signing or verifying.
  if (manifest.sha256.size() != 64 || !std::ranges::all_of(manifest.sha256, is_hex_digit)) {
    return fail(std::string(kManifestBadDigest));
  }
  if (is_blank(manifest.signature)) return fail(std::string(kManifestNoSignature));
  // The normalised address is dropped on purpose: the signature covers installer_url as the
  // manifest carries it, so rewriting the member would make verification fail.
  LUMORA_TRY(validate_service_address(manifest.installer_url, kInstallerAddressLabel));
  return manifest;
}

Result<UpdateManifest> fetch_latest_manifest(std::string_view service_address, const UpdateFetchOptions& options) {
  // The service's base address as the parser writes it back: the manifest
  // path is joined to its path, never to a query or fragment.
  const std::string base = LUMORA_TRY(validate_service_address(service_address, kUpdateServiceLabel));
  auto url = net::parse_base_address(base);
  if (!url) return fail(fmt::format("{}格式无效", kUpdateServiceLabel));
  url->path += kUpdateManifestPath;
  url->query = fmt::format("product_id={}&version={}&platform={}", form_encode(platform::kAppIdentifier),
                           form_encode(platform::kAppVersion), form_encode(kUpdatePlatform));
  auto client = net::HttpClient::create(net::HttpClientOptions{
      .timeouts = {.connect = options.connect, .total = options.total},
      .user_agent = update_user_agent(),
      .max_body_bytes = kManifestBodyLimit,
  });
  if (!client) return fail(fmt::format("{}{}", kUpdateClientFailedPrefix, client.error()));
  auto response = client->get(*url);
  if (!response) return fail(fmt::format("{}{}", kUpdateFetchFailedPrefix, response.error().message));
  // The body is parsed before the status is looked at, because a refusal's "message" comes from
  // it. An error answer that isn't JSON is therefore reported as a read failure, without its HTTP
  // status.
  auto parsed = json::parse(response->body);
  if (!parsed) return fail(fmt::format("{}{}", kUpdateReadFailedPrefix, parsed.error().text()));
  if (response->status < 200 || response->status > 299) {
    const json::Value* message = parsed->is_object() ? parsed->find("message") : nullptr;
    const std::string text =
        message != nullptr && message->is_string() ? message->as_string() : std::string(kUpdateRefusedDefault);
    return fail(fmt::format("{}（HTTP {}）", text, response->status));
  }
  return validate_update_manifest(response->body);
}

std::string release_signing_message(const UpdateManifest& manifest) {
  // A missing size still takes its place as an empty line between digest and address, so the text
  // keeps six fields.
  const std::string size = manifest.size_bytes ? std::to_string(*manifest.size_bytes) : std::string();
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", manifest.product_id, manifest.version, manifest.platform,
                     ascii_lower(manifest.sha256), size, manifest.installer_url);
}

bool verify_release_signature(const UpdateManifest& manifest, std::span<const std::string> public_keys) {
  // sodium_init gives 0 on the first start and 1 when already started, so only a negative result
  // is a failure.
  if (sodium_init() < 0) return false;
  auto signature = base64_decode_strict(trim(manifest.signature));
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  const std::string message = release_signing_message(manifest);
  for (const std::string& key : public_keys) {
    // libsodium takes a bare pointer and reads a fixed number of bytes, so a shorter key would be
    // read past its end. A key of the wrong size is skipped and the remaining ones are still
    // tried.
    if (key.size() != crypto_sign_PUBLICKEYBYTES) continue;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                    reinterpret_cast<const unsigned char*>(key.data())) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// Holds a key pair for the length of one call. The destructor wipes the secret half on early error
// returns as well, and sodium_memzero is not optimised away as a plain memset might be.
// key_pair_from_seed fills the pair by reference, which avoids leaving an unwiped copy.
struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  ~KeyPair() { sodium_memzero(secret_key.data(), secret_key.size()); }
};

Status key_pair_from_seed(std::string_view secret_seed, KeyPair& pair) {
  if (sodium_init() < 0) return fail("libsodium could not start");
  // The seed call also reads a fixed length from a bare pointer, so this check has to come before
  // it.
  if (secret_seed.size() != crypto_sign_SEEDBYTES) return fail("an Ed25519 key seed has 32 bytes");
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(),
                           reinterpret_cast<const unsigned char*>(secret_seed.data()));
  return {};
}

}  // namespace

Result<std::string> sign_release_manifest(const UpdateManifest& manifest, std::string_view secret_seed) {
  KeyPair pair;
  LUMORA_TRY(key_pair_from_seed(secret_seed, pair));
  const std::string message = release_signing_message(manifest);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  // The length output may be null because a detached Ed25519 signature has a fixed size.
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), pair.secret_key.data());
  return base64_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

Result<std::string> release_public_key(std::string_view secret_seed) {
  KeyPair pair;
  LUMORA_TRY(key_pair_from_seed(secret_seed, pair));
  // The key is raw bytes and may contain zeros, so the string is built with an explicit length.
  return std::string(reinterpret_cast<const char*>(pair.public_key.data()), pair.public_key.size());
}

}  // namespace lumora::cloud_client

namespace lumora {
template struct json::Codec<cloud_client::UpdateManifest>;
}  // namespace lumora
