// The window's first document with the page's first full load in it: the
// block comes first in the body, and no text in the answer can end the block
// or open a comment in it, while JSON reads the answer back unchanged. And
// the same load as a script run before the document, under Node with a
// stand-in window: it leaves the answer's very text on the application's
// main page and nothing anywhere else.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/first_load_document.h"
#include "common/json/json.h"
#include "support/build_paths.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

constexpr std::string_view kBlockStart = R"(<script type="application/json" id="lumora-first-load">)";

// The text between the block's start tag and the first "</script" after it,
// as an HTML parser reads a script element's data.
std::string block_text(const std::string& page) {
  const auto start = page.find(kBlockStart);
  if (start == std::string::npos) return {};
  const auto text = start + kBlockStart.size();
  return page.substr(text, page.find("</script", text) - text);
}

TEST(FirstLoadDocument, TheAnswerComesFirstInTheBodyAndReadsBackUnchanged) {
  const std::string page = R"(<html><head><script type="module" src="/a.js"></script></head>)"
                           R"(<body style="margin: 0"><div id="root">正在启动…</div></body></html>)";
  struct Case {
    const char* answer;
  };
  for (const Case& c : {Case{R"({"app":{"stats":{}},"operations":{}})"},
                        Case{R"({"app":{"last_message":"</script><script>alert(1)</script>"}})"},
                        Case{R"({"app":{"text":"<!-- <script> </SCRIPT> <\/script>"},"x":"\u2028"})"}}) {
    const std::string carried = page_with_first_load(page, c.answer);
    const std::string text = block_text(carried);
    EXPECT_EQ(text.find('<'), std::string::npos) << carried;
    auto read = json::parse(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, *json::parse(c.answer));
    // The page's own content and scripts stay as they were, after the block.
    EXPECT_LT(carried.find(kBlockStart), carried.find(R"(<div id="root">)"));
    EXPECT_GT(carried.find(kBlockStart), carried.find(R"(<body style="margin: 0">)"));
    EXPECT_EQ(carried.substr(carried.find("</script>", carried.find(kBlockStart)) + 9),
              page.substr(page.find(R"(<div id="root">)")));
  }
  // A page without a body gets the block at its end.
  const std::string bare = page_with_first_load("<p>x</p>", "{}");
  EXPECT_EQ(bare, std::string("<p>x</p>") + std::string(kBlockStart) + "{}</script>");
}

constexpr std::string_view kScriptHarness = R"js(
const vm = require("node:vm");
const fs = require("node:fs");
const source = fs.readFileSync(process.argv[2], "utf8");
const left = (origin, pathname, framed) => {
  const window = { location: { origin, pathname } };
  window.window = window;
  window.top = framed ? {} : window;
  vm.runInNewContext(source, window);
  const given = Object.getOwnPropertyDescriptor(window, "__lumoraFirstLoad");
  return given ? [given.value, given.enumerable, given.configurable] : null;
};
console.log(JSON.stringify([left("http://app.localhost", "/"), left("http://app.localhost", "/index.html"),
  left("http://app.localhost", "/manual.html"), left("http://app.localhost", "/", true),
  left("http://asset.localhost", "/"), left("https://shop.example.com", "/")]));
)js";

TEST(FirstLoadDocument, TheScriptLeavesTheAnswersTextOnTheMainPageOnly) {
  testing::TempDir dir;
  std::ofstream(dir / "harness.js") << kScriptHarness;
  for (const char* answer : {R"({"app":{"stats":{}},"operations":{}})",
                             R"({"app":{"text":"</script><!-- \" ' ` ${x} \u2028"},"line":"a\nb"})",
                             "{\"raw\":\"\u2028\u2029 \\\" \"}"}) {
    SCOPED_TRACE(answer);
    std::ofstream(dir / "first-load.js", std::ios::trunc) << first_load_script(answer);
    auto result = testing::run_process({LUMORA_NODE_PATH, (dir / "harness.js").string(), (dir / "first-load.js").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto left = json::parse(result.out);
    ASSERT_TRUE(left && left->is_array()) << result.out;
    const json::Value on_main_page = json::Value::array({answer, false, true});
    EXPECT_EQ(*left, json::Value::array({on_main_page, on_main_page, nullptr, nullptr, nullptr, nullptr}))
        << result.out;
  }
}

}  // namespace
}  // namespace lumora::app
