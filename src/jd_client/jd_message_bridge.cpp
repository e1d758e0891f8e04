/*
 * Gets the messaging client running with its debugging port open and reports whether this took a
 * launch. Discovery picks one client, a TCP probe decides whether a running one can stay as it is,
 * and otherwise that process is stopped and the program launched again from the discovered path.
 * The order matters: the old process has to be gone before the launch, and a launch counts as
 * successful only once the same probe succeeds. Nothing is kept between calls; one port setting
 * serves both the launch argument and the probe.
 */
#include "jd_client/jd_message_bridge.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "jd_client/jd_devtools_endpoint.h"
#include "net/web_address.h"

namespace lumora::jd_client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Bounds a single probe. While waiting for readiness, a silent port can cost 250 ms of probing
// plus the 150 ms pause in each round.
constexpr milliseconds kConnectLimit{250};
constexpr milliseconds kPollStep{150};
constexpr seconds kCloseWait{8};
constexpr seconds kTerminateWait{3};
constexpr seconds kReadyWait{8};
constexpr std::uint32_t kTerminateExitCode = 1;

constexpr std::string_view kNoBridgeNoWindowText =
    "商家咚咚已运行但未开启本地消息桥接；请先在官方客户端退出，再点击重试";
constexpr std::string_view kCannotTerminateText =
    "商家咚咚仍未退出，无法重新启用本地消息桥接；请先在官方客户端退出后重试";
constexpr std::string_view kStillRunningText =
    "商家咚咚旧进程无法结束，未启动新的本地消息桥接；请先在官方客户端退出后重试";
constexpr std::string_view kNotFoundText = "未找到本机商家咚咚。请先安装并登录商家咚咚，再返回重试绑定。";

// The socket address of a loopback host; none for anything else.
std::optional<sockaddr_storage> loopback_address(const std::string& host, std::uint16_t port) {
  const bool bare_ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  if (!net::is_loopback_host(bare_ipv6 ? "[" + host + "]" : host)) return std::nullopt;
  sockaddr_storage storage{};
  if (host == "127.0.0.1" || host == "localhost") {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(port);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(port);
  }
  return storage;
}

// The first match in discovery order wins, so further clients of this kind are ignored.
std::optional<JdDesktopClient> dongdong_of(const std::vector<JdDesktopClient>& clients) {
  for (const JdDesktopClient& client : clients) {
    if (!client.is_jingmai) return client;
  }
  return std::nullopt;
}

// Closes the running client that has no bridge: its workbench window first,
// termination when it stays. Nothing on success, else the operator's text.
std::optional<std::string> stop_client_without_bridge(platform::DesktopSystem& desktop, PauseClock& clock,
                                                      std::uint32_t process_id) {
  // Without a window that took the close request nothing is terminated, and the operator has to
  // quit the client.
  if (!close_jd_workbench_window(desktop, process_id)) return std::string(kNoBridgeNoWindowText);
  if (wait_for_process_exit(desktop, clock, process_id, kCloseWait)) return std::nullopt;
  // A successful terminate call is not taken as proof of exit; the process list decides, within a
  // second, shorter wait.
  if (!desktop.terminate_process(process_id, kTerminateExitCode)) return std::string(kCannotTerminateText);
  if (wait_for_process_exit(desktop, clock, process_id, kTerminateWait)) return std::nullopt;
  return std::string(kStillRunningText);
}

}  // namespace

JdBridgeSettings JdBridgeSettings::from_config(const ServiceConfig& config) {
  const JdDevToolsEndpoint endpoint = JdDevToolsEndpoint::from_config(config);
  return {.host = endpoint.host, .port = endpoint.port, .install = JdInstallSettings::from_config(config)};
}

bool tcp_port_answers(const std::string& host, std::uint16_t port, milliseconds limit) {
  const std::optional<sockaddr_storage> address = loopback_address(host, port);
  if (!address) return false;
  const int family = address->ss_family;
  // Non-blocking, so connect returns at once and the poll below enforces the limit. Close-on-exec
  // keeps the descriptor out of programs started meanwhile.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    int ready = 0;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    // A refused connection also ends the poll, so readiness alone proves nothing: SO_ERROR holds
    // the real outcome, and 0 means connected. A timeout leaves ready at 0 and counts as no
    // answer.
    int error = 0;
    socklen_t error_length = sizeof(error);
    connected = ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

bool wait_for_process_exit(platform::DesktopSystem& desktop, PauseClock& clock, std::uint32_t process_id,
                           seconds limit) {
  // The processes are listed afresh on each check, and an empty list counts as gone.
  return wait_until_done(clock, limit, kPollStep, [&] {
    return std::ranges::none_of(list_jd_client_processes(desktop),
                                [&](const JdProcessEntry& entry) { return entry.process_id == process_id; });
  });
}

Result<JdBridgeResult> ensure_jd_message_bridge(platform::DesktopSystem& desktop, const JdBridgeSettings& settings,
                                                PauseClock& clock) {
  const std::optional<JdDesktopClient> found = dongdong_of(discover_jd_clients(desktop, settings.install));
  if (!found) return fail(std::string(kNotFoundText));
  const JdDesktopClient& client = *found;

  if (client.running) {
    if (tcp_port_answers(settings.host, settings.port, kConnectLimit)) {
      return JdBridgeResult{.client = client, .started = false};
    }
    if (std::optional<std::string> refused = stop_client_without_bridge(desktop, clock, client.process_id)) {
      return fail(std::move(*refused));
    }
  }

  // A client can be discovered without a path, so this check also guards the dereferences below.
  if (!client.executable_path || !desktop.is_regular_file(*client.executable_path)) {
    return fail(std::string(kNotFoundText));
  }
  auto started = desktop.start_program_with_arguments(
      *client.executable_path, {fmt::format("--remote-debugging-port={}", settings.port)});
  if (!started) {
    return fail(fmt::format("无法启动{}（{}）：{}", client.display_name(), *client.executable_path, started.error()));
  }

  // A successful start says nothing about the port, which is probed until it answers. On timeout
  // the started client is left running.
  if (!wait_until_done(clock, kReadyWait, kPollStep,
                       [&] { return tcp_port_answers(settings.host, settings.port, kConnectLimit); })) {
    return fail(fmt::format("商家咚咚已启动，但 {} 本地消息桥接仍未就绪；请确认官方客户端版本支持本地消息通道后重试",
                            settings.port));
  }
  return JdBridgeResult{.client = client, .started = true};
}

}  // namespace lumora::jd_client
