/*
 * Answers a request for a local image or video with a complete response: status, headers and body.
 * serve_asset decodes the address into an absolute path, has it resolved against the asset folder,
 * picks the media type from the resolved file and reads it whole into memory. Each refusal is a
 * plain-text 403 or 404.
 */
#include "shell/asset_host.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "context/embedded_files.h"
#include "platform/asset_reference.h"

namespace lumora::shell {
namespace {

AssetResponse plain(int status, std::string_view text) {
  AssetResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  response.body = std::string(text);
  return response;
}

}  // namespace

std::string_view asset_media_type(const std::filesystem::path& path) {
  // Lower-casing first lets "A.PNG" count as ".png".
  std::string ending = ascii_lower(path.extension().string());
  if (ending == ".png") return "image/png";
  if (ending == ".jpg" || ending == ".jpeg") return "image/jpeg";
  if (ending == ".webp") return "image/webp";
  if (ending == ".gif") return "image/gif";
  if (ending == ".avif") return "image/avif";
  if (ending == ".bmp") return "image/bmp";
  if (ending == ".mp4") return "video/mp4";
  if (ending == ".webm") return "video/webm";
  return {};
}

AssetResponse serve_asset(const std::filesystem::path& assets_root, std::string_view url_path) {
  std::string_view encoded = url_path;
  // The query is cut off before decoding, so an encoded "%3F" in a file name stays part of the
  // name.
  if (auto query = encoded.find_first_of("?#"); query != std::string_view::npos) encoded = encoded.substr(0, query);
  // Only the separator after the host goes: "/%2Fhome%2Fa.png" becomes "%2Fhome%2Fa.png", then
  // "/home/a.png".
  if (encoded.starts_with('/')) encoded.remove_prefix(1);
  std::filesystem::path requested = percent_decode(encoded);
  if (!requested.is_absolute()) return plain(403, "forbidden");
  // A path kept from before the home moved names its file in today's folder.
  if (auto today = platform::stored_asset_path(assets_root, requested.string())) requested = std::move(*today);

  auto resolved = platform::resolve_asset_file(assets_root, requested);
  if (!resolved) {
    switch (resolved.error().failure) {
      case platform::AssetFileFailure::kFolderUnavailable: return plain(404, "not found");
      case platform::AssetFileFailure::kUnresolvable: {
        // A missing file inside the folder is "not found"; anything that
        // points outside is refused the same way as an existing outside file.
        std::error_code error;
        auto root = std::filesystem::canonical(assets_root, error);
        // The file cannot be resolved, so ".." is folded in the text alone: "<root>/../x.png"
        // falls outside and gets 403, "<root>/x.png" gets 404.
        bool inside = !error && platform::path_lies_within(requested.lexically_normal(), root);
        return inside ? plain(404, "not found") : plain(403, "forbidden");
      }
      case platform::AssetFileFailure::kOutside:
      case platform::AssetFileFailure::kNotRegularFile: break;
    }
    return plain(403, "forbidden");
  }
  const auto& real = *resolved;
  // The type comes from the resolved path, so a link "a.png" to "notes.txt" is refused.
  auto media_type = asset_media_type(real);
  if (media_type.empty()) return plain(403, "forbidden");

  std::ifstream in(real, std::ios::binary);
  if (!in) return plain(404, "not found");
  std::ostringstream content;
  // For an empty file this inserts nothing and sets only the stream's fail bit; the answer is
  // still 200, with an empty body.
  content << in.rdbuf();
  AssetResponse response;
  response.status = 200;
  // If the file is opened as a page of its own, the policy lets it load nothing and run no script.
  // "no-cache" makes the browser revalidate a stored copy before using it again.
  response.headers = {{"Content-Type", std::string(media_type)},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Security-Policy", "default-src 'none'; sandbox"},
                      {"Cache-Control", "no-cache"}};
  response.body = content.str();
  return response;
}

}  // namespace lumora::shell
