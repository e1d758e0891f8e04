#include "jd_client/jd_devtools_endpoint.h"

#include "net/web_address.h"

namespace lumora::jd_client {
namespace {

// The host as an address writes it: IPv6 in brackets.
std::string host_as_written(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return "[" + host + "]";
  return host;
}

}  // namespace

JdDevToolsEndpoint JdDevToolsEndpoint::from_config() { return from_config(service_config()); }

JdDevToolsEndpoint JdDevToolsEndpoint::from_config(const ServiceConfig& config) {
  JdDevToolsEndpoint endpoint;
  endpoint.host = config.text("jd.devtools_host", endpoint.host);
  std::int64_t port = config.integer("jd.devtools_port", endpoint.port);
  // A port outside the valid range keeps the default rather than wrapping
  // around to some other local service.
  if (port > 0 && port <= 65535) endpoint.port = static_cast<std::uint16_t>(port);
  return endpoint;
}

JdDevToolsEndpoint JdDevToolsEndpoint::with_lock_folder(std::filesystem::path folder) const {
  JdDevToolsEndpoint endpoint = *this;
  endpoint.lock_folder = std::move(folder);
  return endpoint;
}

std::string JdDevToolsEndpoint::authority() const { return host_as_written(host) + ":" + std::to_string(port); }

std::string JdDevToolsEndpoint::target_list_url() const { return "http://" + authority() + "/json"; }

std::string JdDevToolsEndpoint::trusted_page_prefix() const { return "ws://" + authority() + "/devtools/page/"; }

bool JdDevToolsEndpoint::is_loopback() const { return net::is_loopback_host(host_as_written(host)); }

}  // namespace lumora::jd_client
