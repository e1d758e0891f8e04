// A loopback HTTPS server that plays the platforms' web pages for tests:
// the real platform hosts (sessions/platform_hosts.h) and one host off every
// platform's list, all answered on 127.0.0.1 with a certificate made for
// them when the server starts. Chromium reaches it through two switches that
// only test builds pass (browser_switches()):
//
//   FixturePageServer pages;
//   auto options = shell::ChromiumShellOptions::from_config();
//   options.account_browser_switches = pages.browser_switches();
//   shell::ChromiumShell shell(options);
//   // windows of non-application browsers now load
//   // pages.url(domain::kPinduoduoMerchantHost, "/chat-merchant/") etc.
//
// The lumora-e2e program takes the same switches from the environment:
// setenv("LUMORA_TEST_ACCOUNT_BROWSER_SWITCHES", pages.switches_environment_value().c_str(), 1)
// before starting it.
//
// Downloads from the open web reach it as well: pages may be binary bodies
// with extra headers (a redirect's Location) and any status, and
// certificate_file() writes the certificate as a PEM file that a client
// trusts as its CA file, with the served hosts pinned to 127.0.0.1.
//
// Pages are chosen by path alone (any served host gives the same page), the
// query and one trailing "/" ignored; see the k…Path constants for the
// standard set. Unknown paths answer 404. Every answer closes its
// connection.
//
// Thread-safety: set_page and requests may be called from any thread while
// the server runs. The destructor stops the listener, ends pages that keep
// loading and joins every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumora::testing {

// A host on no platform's list of allowed domains.
inline constexpr std::string_view kOffListHost = "shop.offlist-example.net";

// The standard pages.
// Login screen: password field, a "登 录" button, a "手机号" field. Also
// served at every platform's login path ("/login", "/login/common",
// "/new_fe/login_gw" and "/").
inline constexpr std::string_view kLoginPath = "/signin";
// A back office: enough text, no sign of a login screen. Also served at the
// Douyin shop's home page path.
inline constexpr std::string_view kBackOfficePath = "/backoffice";
// Markup that never finishes loading (the document stays "loading").
inline constexpr std::string_view kLoadingPath = "/loading";
// The Pinduoduo chat workbench (".merchantApp" with "#replyTextarea"); it
// also shows a phone-number field, as the real one may.
inline constexpr std::string_view kWorkbenchPath = "/chat-merchant";
// A back office that shows the notice "会话已过期".
inline constexpr std::string_view kLogoutNoticePath = "/expired";
// A back office whose chat shows a buyer's bubble reading "请重新登录" and
// "密码登录" (with a "登录" link inside the bubble).
inline constexpr std::string_view kBuyerChatPath = "/chat";

struct FixturePage {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  // Sends the body, then keeps the answer open until the server stops.
  bool keeps_loading = false;
  // Extra response headers, for example {"Location", "https://..."}.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // The Content-Length sent: the body's size when none. With
  // `sends_length` false no length is sent and the body ends when the
  // connection closes.
  std::optional<std::uint64_t> declared_length = std::nullopt;
  bool sends_length = true;
};

struct FixtureRequest {
  std::string host;    // from the Host header, without a port
  std::string target;  // path and query as sent
};

class FixturePageServer {
 public:
  // Serves the platform hosts, kOffListHost and `extra_hosts`. Fails the
  // calling test (an assertion that throws) when it cannot start.
  explicit FixturePageServer(std::vector<std::string> extra_hosts = {});
  ~FixturePageServer();
  FixturePageServer(const FixturePageServer&) = delete;
  FixturePageServer& operator=(const FixturePageServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::vector<std::string>& hosts() const { return hosts_; }
  // "https://<host><path>"; the path may carry a query and a fragment.
  static std::string url(std::string_view host, std::string_view path);

  // --host-resolver-rules mapping every served host to this server and
  // --ignore-certificate-errors-spki-list with its key's digest.
  std::vector<std::string> browser_switches() const;
  // The same, one a line.
  std::string switches_environment_value() const;

  // The certificate as a PEM file (written on first call, removed with the
  // server): the CA file of a client that reaches the served hosts.
  std::filesystem::path certificate_file();

  // Adds or replaces the page at a path.
  void set_page(std::string path, FixturePage page);
  std::vector<FixtureRequest> requests() const;

 private:
  struct Tls;
  void accept_loop();
  void serve(int socket);

  std::vector<std::string> hosts_;
  std::string spki_digest_;  // base64 SHA-256 of the certificate's public key
  std::filesystem::path certificate_folder_;  // holds the PEM file once written
  Tls* tls_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;

  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards pages_, requests_, sockets_, workers_
  std::map<std::string, std::shared_ptr<const FixturePage>, std::less<>> pages_;
  std::vector<FixtureRequest> requests_;
  std::set<int> sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace lumora::testing
