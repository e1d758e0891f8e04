// Waiting on what the real program's main window shows: end-to-end tests
// evaluate an expression in the page until it holds.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/json/json.h"
#include "support/desktop_program.h"

namespace lumora::testing {

// Evaluates `expression` until it yields true or the time is up; the last
// page text helps when it never does.
inline ::testing::AssertionResult page_shows(DesktopProgram& program, const std::string& expression,
                                             std::chrono::milliseconds within = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = program.evaluate(expression);
    if (value && value->is_bool() && value->as_bool()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto text = program.evaluate("document.body.innerText");
  return ::testing::AssertionFailure() << expression << " never held; page text: "
                                       << (text && text->is_string() ? text->as_string() : "(none)");
}

// The value of `expression` in the main window as JSON text, or the
// evaluation's error.
inline std::string evaluated(DesktopProgram& program, const std::string& expression) {
  auto value = program.evaluate(expression);
  return value ? json::to_text(*value) : value.error();
}

// An expression that holds while the page's text contains `text`.
inline std::string text_is_shown(const std::string& text) {
  return "document.body.innerText.includes(" + json::to_text(json::Value(text)) + ")";
}

// An expression that opens the view whose navigation button's text contains
// `label`; it yields whether there was such a button.
inline std::string open_view(const std::string& label) {
  return "(() => { const b = [...document.querySelectorAll('.shell-nav button')].find(b => b.innerText.includes(" +
         json::to_text(json::Value(label)) + ")); if (!b) return false; b.click(); return true; })()";
}

// An expression that clicks the first enabled button under `scope` whose
// text is `text`; it yields whether there was one.
inline std::string click_button(const std::string& scope, const std::string& text) {
  return "(() => { const b = [...document.querySelectorAll(" + json::to_text(json::Value(scope + " button")) +
         ")].find(b => b.innerText.trim() === " + json::to_text(json::Value(text)) +
         "); if (!b || b.disabled) return false; b.click(); return true; })()";
}

// An expression that sets a controlled field (input, text area or select)
// the way typing does: through the element's own value setter, then the
// event React listens to. It yields whether the field now holds `value`
// (a select without that option does not).
inline std::string fill(const std::string& selector, const std::string& value) {
  return "(() => { const e = document.querySelector(" + json::to_text(json::Value(selector)) +
         "); if (!e) return false; const proto = {SELECT: HTMLSelectElement, TEXTAREA: HTMLTextAreaElement}"
         "[e.tagName] ?? HTMLInputElement; Object.getOwnPropertyDescriptor(proto.prototype, 'value').set.call(e, " +
         json::to_text(json::Value(value)) + "); e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : "
         "'input', {bubbles: true})); return e.value === " +
         json::to_text(json::Value(value)) + "; })()";
}

// Writes a PNG of the main window, or of the part of it that `clip` (an
// {x, y, width, height} box) names, beside the test's build files.
inline void keep_picture(DesktopProgram& program, const std::string& name,
                         std::optional<json::Value> clip = std::nullopt) {
  json::Value params = json::Value::object({{"format", "png"}});
  if (clip) {
    (*clip)["scale"] = json::Value(1);
    params["clip"] = *clip;
  }
  auto shot = program.connection().call("Page.captureScreenshot", params, program.session(), std::chrono::seconds(30));
  ASSERT_TRUE(shot) << shot.error();
  auto png = base64_decode_strict(shot->find("data")->as_string());
  ASSERT_TRUE(png) << png.error();
  EXPECT_GT(png->size(), 1000u);
  std::ofstream(std::filesystem::current_path() / name, std::ios::binary) << *png;
}

}  // namespace lumora::testing
