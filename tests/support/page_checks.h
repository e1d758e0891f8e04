// Waiting on what the real program's main window shows: end-to-end tests
// evaluate an expression in the page until it holds.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace lumora::testing
