// What a caller can attach to one page: a navigation policy for its main
// frame, a refusal of the windows the page opens itself, request interception (answer requests from memory, let them
// continue, or fail them), and DevTools bindings (functions on `window` that
// hand a text and its execution context back to the program).
//
// Handlers run on a shell thread that also delivers the page's other
// events: they must be quick and must never wait for the same page (no
// evaluate from inside a handler) — post longer work to a worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/call_gate.h"

namespace lumora::shell {

// Decides whether the page's main frame may load a document: true lets it
// load; false refuses it (the page stays where it was).
using NavigationHandler = std::function<bool(std::string_view url)>;

// `handler` behind `gate`: it runs while the gate lets it pass; once the
// gate is closed every address is refused without it. A null gate lets
// every call through (a window opened with no owner to close it, in tests).
NavigationHandler gated_navigation(std::shared_ptr<CallGate> gate, NavigationHandler handler);

// Told the address of each window a person asked the page to open (a click
// on a link with a target of its own, window.open in answer to a click);
// every window the page opens is closed as soon as it appears, and one the
// browser's popup blocker stopped is not reported.
using PopupHandler = std::function<void(std::string_view url)>;

struct InterceptedRequest {
  std::string request_id;
  std::string url;
  std::string method;
  std::string resource_type;  // "Document", "Script", "Stylesheet", "Image", "XHR", "Fetch", …
  std::vector<std::pair<std::string, std::string>> headers;
  std::string frame_id;
  bool main_frame = false;  // the request belongs to the page's top document
};

// Answers the request from memory.
struct Fulfil {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes
};
// Lets the request go to the network unchanged.
struct Continue {};
// Fails the request with a network error reason ("Failed", "BlockedByClient", "AccessDenied", …).
struct FailRequest {
  std::string reason = "Failed";
};
using RequestDecision = std::variant<Continue, Fulfil, FailRequest>;
using RequestHandler = std::function<RequestDecision(const InterceptedRequest&)>;

// Requests whose address matches `url_pattern` ('*' any run, '?' one
// character, '\' escapes) and, when set, whose resource type equals
// `resource_type` go to `handler`. The first matching route of a page wins.
struct RequestRoute {
  std::string url_pattern;
  std::string resource_type;
  RequestHandler handler;
};

struct BindingCall {
  std::string name;
  std::string payload;
  std::int64_t context_id = 0;
  // The calling context as known when the call arrived (empty when unknown).
  std::string origin;
  std::string frame_id;
  bool main_frame = false;
};
using BindingHandler = std::function<void(const BindingCall&)>;

struct Binding {
  std::string name;
  BindingHandler handler;
};

// A JavaScript execution context of a page (a frame's main world or an
// isolated world), as reported when it was created.
struct ExecutionContext {
  std::int64_t id = 0;
  std::string origin;  // "http://app.localhost", "://" for about:blank, …
  std::string frame_id;
  bool is_default = false;  // the frame's main world
  bool main_frame = false;
};

// Matches an address against a route pattern ('*', '?', '\' escapes).
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace lumora::shell
