// The outside world of reference research, shared by the listing drafts'
// and the image studio's tests: the fake model service answers the image
// search page (its "/images/search") and the vision checks, and the
// loopback HTTPS fixture host serves the pictures under pinned names with a
// test certificate. in_process_services() points a step run in the test
// process at them; the settings overrides do the same for lumora-invoke.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "fakes/fake_openai_server.h"
#include "fakes/fixture_page_server.h"
#include "imaging/image_library.h"
#include "imaging/rgba_image.h"
#include "listing/web_reference_services.h"
#include "net/address_screen.h"
#include "support/honoured_test_overrides.h"

namespace lumora::listing {

inline constexpr std::string_view kImageHost = "images.example.test";

struct SearchHit {
  std::string title;
  std::string page_url;
  std::string image_path_or_url;  // a path on the image host, or a whole address
};

class WebReferenceFakes {
 public:
  explicit WebReferenceFakes(std::vector<std::string> extra_hosts = {}) : pages_(with_image_host(extra_hosts)) {}

 protected:
  // A 120 px red PNG, served by serve_picture.
  void make_picture() {
    ASSERT_TRUE(imaging::start_image_library());
    const auto png = imaging::encode_png(imaging::RgbaImage(120, 120, {200, 30, 30, 255}));
    ASSERT_TRUE(png) << png.error();
    png_ = *png;
  }

  // The settings overrides that point lumora-invoke at the fakes.
  json::Value service_overrides() {
    return json::Value::object({{"webImageSearchBase", service_.url("")},
                                {"referenceDownloadCaFile", pages_.certificate_file().string()},
                                {"referenceDownloadHostPins", std::string(kImageHost) + "=127.0.0.1"}});
  }

  // The same services for a step run in this process: every name resolves
  // to the loopback fixture host.
  WebReferenceServices in_process_services() {
    WebReferenceServices services;
    services.search_base = service_.url("");
    services.download.ca_file = pages_.certificate_file().string();
    for (const std::string& host : pages_.hosts()) services.download.host_pins.insert_or_assign(host, "127.0.0.1");
    services.download.resolver = [](std::string_view) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    return services;
  }

  std::string image_url(std::string_view path, std::string_view host = kImageHost) const {
    return "https://" + std::string(host) + ":" + std::to_string(pages_.port()) + std::string(path);
  }
  void serve_picture(std::string path) {
    pages_.set_page(std::move(path), testing::FixturePage{.content_type = "image/png", .body = png_});
  }

  // The search page with one result attribute per hit, as the page escapes them.
  void answer_search(const std::vector<SearchHit>& hits) {
    service_.on("GET", "/images/search", testing::FakeAnswer::text(200, search_page(hits)));
  }
  std::string search_page(const std::vector<SearchHit>& hits) const {
    std::string html = "<html><body>";
    for (const SearchHit& hit : hits) {
      const std::string image = hit.image_path_or_url.starts_with("/") ? image_url(hit.image_path_or_url)
                                                                       : hit.image_path_or_url;
      std::string meta = json::to_text(
          json::Value::object({{"t", hit.title}, {"purl", hit.page_url}, {"murl", image}}));
      std::string escaped;
      for (char c : meta) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
      html += "<a class=\"iusc\" m=\"" + escaped + "\" href=\"#\"></a>";
    }
    html += "</body></html>";
    return html;
  }

  // One vision answer holding these verdicts (a JSON array text).
  static testing::FakeAnswer verdicts(std::string_view array) {
    return testing::FakeAnswer::chat(fmt::format(R"({{"candidates":{}}})", array));
  }

  std::size_t vision_requests() const {
    std::size_t count = 0;
    for (const auto& request : service_.requests()) count += request.path.ends_with("/chat/completions") ? 1 : 0;
    return count;
  }

  // In-process steps download from the fixture host through its pins.
  const testing::HonouredTestOverrides honoured_;
  testing::FakeOpenAiServer service_;
  testing::FixturePageServer pages_;
  std::string png_;

 private:
  static std::vector<std::string> with_image_host(std::vector<std::string> hosts) {
    hosts.insert(hosts.begin(), std::string(kImageHost));
    return hosts;
  }
};

}  // namespace lumora::listing
