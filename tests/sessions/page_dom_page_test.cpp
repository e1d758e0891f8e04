// The shared DOM helpers of the page scripts in headless Chromium: the
// options their callers rely on (cut length, opacity, frame depth) and the
// shapes that must not change what a page is read as.
#include "shell/page_dom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json/json.h"
#include "domain/platform_hosts.h"
#include "fakes/fixture_account_windows.h"
#include "shell/page_script.h"

namespace lumora::sessions {
namespace {

using namespace std::chrono_literals;
using lumora::testing::FixtureAccountWindows;
using lumora::testing::FixturePageServer;

// Builds a small page (one shown, one transparent, one hidden element and
// four levels of frames), then answers what the helpers make of it.
constexpr std::string_view kProbe = R"JS(function (dom) {
  document.body.innerHTML =
    '<div id="shown" style="width:20px;height:20px">  a \n\n b  </div>' +
    '<div id="clear" style="width:20px;height:20px;opacity:0">c</div>' +
    '<div id="hidden" style="width:20px;height:20px;visibility:hidden">d</div>' +
    '<div id="empty"></div>';
  var doc = document;
  for (var level = 0; level < 4; level++) {
    var frame = doc.createElement('iframe');
    doc.body.appendChild(frame);
    doc = frame.contentDocument;
    if (!doc.body) doc.documentElement.appendChild(doc.createElement('body'));
  }
  var boxes = dom.all(document, '#shown,#clear,#hidden,#empty');
  var ids = function (nodes) { return nodes.map(function (node) { return node.id; }); };
  return {
    clipped: dom.clip('  a \n\n b  '),
    cut: dom.clip(' abcdef ', 3),
    blank: dom.clip(null),
    text: dom.textOf(document.getElementById('shown')),
    textCut: dom.textOf(document.getElementById('shown'), 1),
    noText: dom.textOf(null),
    badSelector: dom.all(document, 'div[').length,
    noScope: dom.all(null, 'div').length,
    shown: ids(boxes.filter(dom.visible)),
    opaque: ids(boxes.filter(function (node) { return dom.visible(node, true); })),
    firstOpaque: dom.firstVisible(document, '#clear,#shown', true).id,
    allFrames: dom.documents().length,
    twoLevels: dom.documents(2).length,
    onDomain: [dom.onDomain('a.example.com', 'example.com'), dom.onDomain('badexample.com', 'example.com'),
      dom.onDomain('example.com', '')]
  };
})JS";

TEST(PageDomPageTest, HelpersKeepTheirCallersOptions) {
  FixtureAccountWindows windows;
  const std::string url = FixturePageServer::url(domain::kPinduoduoMerchantHost, lumora::testing::kBackOfficePath);
  windows.open("page", "page", url);
  ASSERT_TRUE(windows.wait_page("page", url));

  auto answer = shell::run_page_script(*windows.shell, "page", "(" + std::string(kProbe) + ")(" + shell::page_dom_object() + ")", 5s);
  ASSERT_TRUE(answer) << answer.error();
  const auto expected = json::from_text<json::Value>(R"({
    "clipped": "a b", "cut": "abc", "blank": "",
    "text": "a b", "textCut": "a", "noText": "",
    "badSelector": 0, "noScope": 0,
    "shown": ["shown", "clear"],
    "opaque": ["shown"],
    "firstOpaque": "shown",
    "allFrames": 5, "twoLevels": 3,
    "onDomain": [true, false, false]
  })");
  ASSERT_TRUE(expected);
  EXPECT_EQ(*answer, *expected) << json::to_text(*answer);
}

}  // namespace
}  // namespace lumora::sessions
