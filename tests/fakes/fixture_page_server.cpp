/*
 * Runs a small TLS web server on a loopback port for tests. The constructor fills the host list
 * and page table, makes the key and certificate, binds the socket and then starts the acceptor
 * thread, which gives each accepted connection a worker thread. A worker reads one request,
 * records it, picks a page by path, writes one answer and closes. Pages, recorded requests, open
 * sockets and workers are shared under mutex_, while hosts_, port_, spki_digest_ and tls_ are set
 * before the acceptor starts and read without it. Shutdown goes through stopping_, which the
 * acceptor and the held-open pages check about every 50 ms.
 */
#include "fakes/fixture_page_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "common/text.h"
#include "domain/platform_hosts.h"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLoginPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>商家后台</title></head>
<body><h1>商家后台</h1>
<form>
  <input name="phone" placeholder="请输入手机号">
  <input name="password" type="password" placeholder="密码">
  <button type="button">登 录</button>
</form></body></html>)";

constexpr std::string_view kBackOfficePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>店铺经营概况</title></head>
<body><header>店铺经营概况</header>
<main><p>今日订单 128 笔，待发货 12 笔，售后处理中 3 笔。</p>
<p>客服接待 56 人次，平均首次响应 18 秒。</p></main></body></html>)";

constexpr std::string_view kWorkbenchPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>客服</title></head>
<body><div class="merchantApp">
  <div class="left-panel">会话</div>
  <div class="middle-panel"><textarea id="replyTextarea"></textarea></div>
  <input placeholder="绑定手机号">
</div></body></html>)";

constexpr std::string_view kLogoutNoticePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>店铺经营概况</title></head>
<body><header>店铺经营概况</header>
<div class="notice-bar">会话已过期</div>
<main><p>今日订单 128 笔，待发货 12 笔，售后处理中 3 笔。</p></main></body></html>)";

constexpr std::string_view kBuyerChatPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>客服工作台</title></head>
<body><header>客服工作台</header>
<main><p>当前接待 3 位顾客，今日已回复 42 条消息。</p>
<ul class="msg-list">
  <li class="msg-item buyer"><div class="msg-bubble">页面一直提示请重新登录，是要用密码登录吗？<a href="#">登录</a></div></li>
</ul>
<div class="chat-record" role="log"><p>顾客：账号已下线了吗</p></div>
</main></body></html>)";

// Enough markup to be parsed and shown at once; the rest never comes.
constexpr std::string_view kLoadingPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>加载中</title></head>
<body><p>店铺经营概况正在加载，订单、售后与客服数据马上就到。</p>
<!-- keeps loading -->)";

// The other fields keep their defaults, so the page goes out as status 200, UTF-8 HTML, with the
// body's own length.
FixturePage html(std::string_view body) { return {.body = std::string(body)}; }

// Records a test failure and then throws, because a constructor or a function with a return value
// cannot use the ASSERT macros, which return void.
[[noreturn]] void fail_start(const std::string& what) {
  ADD_FAILURE() << "fixture page server: " << what;
  throw std::runtime_error("fixture page server: " + what);
}

// EVP_EncodeBlock also writes a closing NUL, hence the extra byte, which the resize drops again. A
// 32-byte digest needs 4 * (34 / 3) = 44 characters in a 45-byte buffer.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Empty data counts as written without calling SSL_write; serve relies on this when a page's body
// already went out with its headers.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    int sent = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Gives the page table's key form: "/login/" becomes "/login", while "/" stays as it is. Just one
// slash goes, so "/a//" becomes "/a/". set_page and serve both use it; keys the constructor writes
// directly must already have this form.
std::string normal_path(std::string_view path) {
  std::string key(path);
  if (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

// Owns the three OpenSSL objects. Their free functions accept null, so a half-filled Tls can be
// destroyed when the constructor fails midway.
struct FixturePageServer::Tls {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  SSL_CTX* context = nullptr;

  ~Tls() {
    SSL_CTX_free(context);
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

FixturePageServer::FixturePageServer(std::vector<std::string> extra_hosts) {
  // The certificate's names and the browser's resolver rules are both built from this list, so it
  // must be complete before the certificate is made.
  hosts_ = {std::string(domain::kMeituanMerchantHost),
            std::string(domain::kMeituanPassportHost),
            std::string(domain::kMeituanPharmacyHost),
            std::string(domain::kPinduoduoMerchantHost),
            std::string(domain::kDouyinShopHost),
            std::string(domain::kXianyuImHost),
            std::string(domain::kJdPrescriptionHost),
            std::string(domain::kTaobaoSellerHost),
            std::string(domain::kQianniuWebHost),
            std::string(kOffListHost)};
  for (auto& host : extra_hosts) hosts_.push_back(std::move(host));

  pages_[std::string(kLoginPath)] = std::make_shared<const FixturePage>(html(kLoginPage));
  for (std::string_view path : {"/login", "/login/common", "/new_fe/login_gw", "/"})
    pages_[std::string(path)] = std::make_shared<const FixturePage>(html(kLoginPage));
  pages_[std::string(kBackOfficePath)] = std::make_shared<const FixturePage>(html(kBackOfficePage));
  pages_[std::string(domain::kDouyinShopHomePath)] = std::make_shared<const FixturePage>(html(kBackOfficePage));
  pages_[std::string(kWorkbenchPath)] = std::make_shared<const FixturePage>(html(kWorkbenchPage));
  pages_[std::string(kLogoutNoticePath)] = std::make_shared<const FixturePage>(html(kLogoutNoticePage));
  pages_[std::string(kBuyerChatPath)] = std::make_shared<const FixturePage>(html(kBuyerChatPage));
  pages_[std::string(kLoadingPath)] =
      std::make_shared<const FixturePage>(FixturePage{.body = std::string(kLoadingPage), .keeps_loading = true});
  pages_["/favicon.ico"] =
      std::make_shared<const FixturePage>(FixturePage{.status = 404, .content_type = "text/plain", .body = "none"});

  // A fresh key and a self-signed certificate naming every served host.
  auto tls = std::make_unique<Tls>();
  tls->key = EVP_EC_gen("P-256");
  if (tls->key == nullptr) fail_start("cannot make a key");
  tls->certificate = X509_new();
  X509* cert = tls->certificate;
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions such as
  // the host names below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past tolerates a small clock difference; the certificate then lasts
  // seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, tls->key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fixture pages"), -1, -1,
                             0);
  // The issuer equals the subject, which makes the certificate self-signed and lets
  // certificate_file() hand it out as its own CA.
  X509_set_issuer_name(cert, name);
  std::string names;
  // Hosts a and b give "DNS:a,DNS:b". Browsers match a host against these alternative names, not
  // against the common name above.
  for (const auto& host : hosts_) names += (names.empty() ? "DNS:" : ",DNS:") + host;
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* alt = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, names.c_str());
  if (alt == nullptr) fail_start("cannot name the hosts");
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, alt, -1);
  X509_EXTENSION_free(alt);
  // The signature covers the fields and extensions set above, so signing has to come after them.
  if (X509_sign(cert, tls->key, EVP_sha256()) == 0) fail_start("cannot sign the certificate");

  // A null pointer makes i2d_PUBKEY allocate the buffer. The digest is taken over the DER public
  // key info, not the whole certificate, since that is what Chromium's SPKI list compares.
  unsigned char* spki = nullptr;
  int spki_size = i2d_PUBKEY(tls->key, &spki);
  if (spki_size <= 0) fail_start("cannot encode the public key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(spki, static_cast<std::size_t>(spki_size), digest);
  OPENSSL_free(spki);
  spki_digest_ = base64(digest, sizeof digest);

  tls->context = SSL_CTX_new(TLS_server_method());
  if (tls->context == nullptr || SSL_CTX_use_certificate(tls->context, cert) != 1 ||
      SSL_CTX_use_PrivateKey(tls->context, tls->key) != 1) {
    fail_start("cannot set up TLS");
  }

  // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
  // back. Test runs side by side therefore do not fight over a fixed port.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The destructor does not run when a constructor throws, so the listener is closed by hand;
    // the unique_ptr frees the TLS objects.
    if (listener_ >= 0) ::close(listener_);
    fail_start("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Ownership moves to the raw member after the last fail_start; from here the destructor deletes
  // it.
  tls_ = tls.release();
  // Started last, because the thread and its workers use listener_, tls_ and the page table at
  // once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FixturePageServer::~FixturePageServer() {
  // The acceptor is joined first, so no socket or worker can be added while the rest is torn down.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutdown wakes workers blocked in a read or write but leaves the closing to them. A listed
    // socket is still open, because finish erases it under this lock before closing it.
    for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined outside the lock, since each worker takes mutex_ on its way out. The TLS context must
  // outlive them and is deleted afterwards.
  for (auto& worker : workers) worker.join();
  if (listener_ >= 0) ::close(listener_);
  delete tls_;
  if (!certificate_folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(certificate_folder_, ignored);
  }
}

std::filesystem::path FixturePageServer::certificate_file() {
  // The lock is held through the write, so callers racing on the first call share one folder and
  // file.
  std::lock_guard lock(mutex_);
  if (certificate_folder_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "fixture-pages-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) fail_start("cannot make the certificate folder");
    certificate_folder_ = pattern;
    const std::filesystem::path file = certificate_folder_ / "fixture-pages.pem";
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr || PEM_write_X509(out, tls_->certificate) != 1) {
      if (out != nullptr) std::fclose(out);
      fail_start("cannot write the certificate");
    }
    std::fclose(out);
  }
  return certificate_folder_ / "fixture-pages.pem";
}

// Adds neither a slash nor a port: the path must start with "/", and the resolver rules lead the
// default HTTPS port to this server.
std::string FixturePageServer::url(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

std::vector<std::string> FixturePageServer::browser_switches() const {
  std::string rules;
  for (const auto& host : hosts_) {
    if (!rules.empty()) rules += ", ";
    rules += "MAP " + host + " 127.0.0.1:" + std::to_string(port_);
  }
  return {"--host-resolver-rules=" + rules, "--ignore-certificate-errors-spki-list=" + spki_digest_};
}

std::string FixturePageServer::switches_environment_value() const {
  std::string value;
  for (const auto& line : browser_switches()) value += line + "\n";
  return value;
}

void FixturePageServer::set_page(std::string path, FixturePage page) {
  std::lock_guard lock(mutex_);
  // Stores a new object instead of changing the old one, so a worker still sending the replaced
  // page keeps it alive through its own pointer.
  pages_[normal_path(path)] = std::make_shared<const FixturePage>(std::move(page));
}

std::vector<FixtureRequest> FixturePageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FixturePageServer::accept_loop() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ even when nobody connects.
    if (::poll(&ready, 1, 50) <= 0) continue;
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    // A connection the browser opened ahead and never uses ends by itself.
    timeval wait{30, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::lock_guard lock(mutex_);
    // Listed before its worker starts, so finish has an entry to erase. Finished threads stay in
    // workers_ until the destructor joins them.
    sockets_.insert(socket);
    workers_.emplace_back([this, socket] { serve(socket); });
  }
}

void FixturePageServer::serve(int socket) {
  // A browser that hangs up mid-answer gives a write error, not SIGPIPE
  // (thread-directed, so it stays pending here and ends with the thread).
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  SSL* ssl = SSL_new(tls_->context);
  SSL_set_fd(ssl, socket);
  // Erases the socket before closing it; in the other order the kernel could reuse the number for
  // a new connection, whose entry would then be erased. SSL_free leaves the descriptor open
  // because SSL_set_fd does not take it over.
  auto finish = [&] {
    {
      std::lock_guard lock(mutex_);
      sockets_.erase(socket);
    }
    SSL_free(ssl);
    ::close(socket);
  };
  if (SSL_accept(ssl) != 1) return finish();

  std::string head;
  char buffer[4096];
  // Reads up to the blank line after the headers, or until about 64 KiB have come; a request body
  // is not waited for.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return finish();
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // "GET /path?query HTTP/1.1", then headers.
  std::string_view text = head;
  auto line_end = text.find("\r\n");
  std::string_view request_line = text.substr(0, line_end);
  auto first_space = request_line.find(' ');
  auto second_space = request_line.find(' ', first_space + 1);
  // For "GET /chat?x=1 HTTP/1.1" the spaces are at 3 and 13, which gives the nine characters
  // "/chat?x=1".
  std::string target(request_line.substr(first_space + 1, second_space - first_space - 1));
  std::string host;
  for (std::string_view rest = text.substr(line_end + 2); !rest.empty();) {
    auto end = rest.find("\r\n");
    std::string_view header = rest.substr(0, end);
    if (header.empty()) break;
    auto colon = header.find(':');
    if (colon != std::string_view::npos && ascii_lower(header.substr(0, colon)) == "host") {
      host = std::string(trim(header.substr(colon + 1)));
      // "shop.example:8443" is kept as "shop.example"; without a colon the whole value stays.
      host = host.substr(0, host.find(':'));
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }

  static const auto kMissing = std::make_shared<const FixturePage>(
      FixturePage{.status = 404, .content_type = "text/plain", .body = "no fixture page"});
  // Shared, not copied: a large binary body is written from the one copy.
  std::shared_ptr<const FixturePage> chosen = kMissing;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup and with its query, so tests also see requests for unknown paths.
    // The lookup drops the query: "/chat-merchant/?id=1" finds "/chat-merchant".
    requests_.push_back({host, target});
    auto found = pages_.find(normal_path(target.substr(0, target.find_first_of("?#"))));
    if (found != pages_.end()) chosen = found->second;
  }
  const FixturePage& page = *chosen;
  std::string answer = "HTTP/1.1 " + std::to_string(page.status) + " " + reason_of(page.status) +
                       "\r\nContent-Type: " + page.content_type + "\r\nCache-Control: no-store\r\n";
  for (const auto& [name, value] : page.headers) answer += name + ": " + value + "\r\n";
  std::string_view body = page.body;
  // Picks how the client learns where the body ends: by the connection closing, by chunks that
  // never finish, or by a stated length. keeps_loading wins over sends_length.
  if (!page.sends_length && !page.keeps_loading) {
    answer += "Connection: close\r\n\r\n";
  } else if (page.keeps_loading) {
    answer += "Transfer-Encoding: chunked\r\n\r\n";
    char size[32];
    // A 26-byte body is announced as "1a". The zero-size chunk that would end the answer is not
    // sent, so the browser goes on waiting.
    std::snprintf(size, sizeof size, "%zx\r\n", page.body.size());
    answer += size + page.body + "\r\n";
    body = {};
  } else {
    // A declared length may differ from the real one: 100 declared for a 10-byte body looks to the
    // client like a download cut off 90 bytes early.
    answer += "Content-Length: " + std::to_string(page.declared_length.value_or(page.body.size())) +
              "\r\nConnection: close\r\n\r\n";
  }
  if (write_all(ssl, answer) && write_all(ssl, body) && page.keeps_loading) {
    while (!stopping_) {
      pollfd peer{socket, POLLIN, 0};
      if (::poll(&peer, 1, 50) > 0) {
        // The browser went away (or sent something we do not read).
        char probe;
        if (::recv(socket, &probe, 1, MSG_PEEK) <= 0) break;
        // Peeking leaves the bytes in the socket, so poll would return at once each time; the
        // pause keeps the loop from spinning.
        std::this_thread::sleep_for(50ms);
      }
    }
  } else {
    // Sends the TLS closing alert, by which a client can tell the end of a body without a length
    // from a broken connection.
    SSL_shutdown(ssl);
  }
  finish();
}

}  // namespace lumora::testing
