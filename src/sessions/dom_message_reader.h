// Reads the open conversation of an account's session window: one script
// run in the page (dom_message_reader.js) finds the chat panel in the page or
// one of its same-origin frames and answers who the customer is, which
// conversation is open, whether the reply box can be used, and the visible
// bubbles; the answer becomes a PageReading.
//
// The script knows the Meituan pharmacy workbench, the Pinduoduo merchant
// chat and the Xianyu web IM by their hosts (sessions/platform_hosts.h) and
// reads other chat panels through generic selectors.
//
// Thread-safety: read_page_messages blocks the calling thread up to the
// reader's time-out, as run_page_script does; call it from worker threads.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"
#include "conversations/page_reading.h"
#include "shell/window_shell.h"

namespace lumora::sessions {

inline constexpr std::chrono::seconds kDomMessageReaderTimeout{5};

// The reader script: one synchronous expression (an immediately invoked
// function) whose value is {"href", "title", "messaging"}.
const std::string& dom_message_reader_script();

// The reader's whole answer and what the back end keeps of it. The answer
// travels along because later steps read its "href" and the "detected" flag
// of its "messaging".
struct PageMessagesReading {
  json::Value answer;
  conversations::PageReading reading;
};

// Runs the reader in the window `label` with a 5 s time-out and parses the
// answer. Fails only as run_page_script fails, with its text unchanged; a
// page without a chat panel is a reading with "detected" false.
Result<PageMessagesReading> read_page_messages(shell::WindowShell& shell, std::string_view label);

}  // namespace lumora::sessions
