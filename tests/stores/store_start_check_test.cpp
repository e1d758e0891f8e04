// The ready adapter states: trimmed and case-folded, never a prefix.
#include <gtest/gtest.h>

#include "stores/store_start_check.h"

namespace lumora::stores {
namespace {

TEST(AdapterStateReady, AcceptsTheThreeReadyStatesTrimmedAndInAnyCase) {
  struct Case {
    std::string_view state;
    bool ready;
  };
  const Case cases[] = {
      {"SEND_READY", true},         {"DRAFT_READY", true},      {"READ_ONLY_READY", true},
      {" read_only_ready\t", true}, {"\u3000Send_Ready", true}, {"READ_ONLY", false},
      {"", false},                  {"NOT_INSTALLED", false},   {"BLOCKED_PERMISSION", false},
      {"SEND_READY_X", false},      {"SEND READY", false},
  };
  for (const Case& c : cases) EXPECT_EQ(adapter_state_ready(c.state), c.ready) << "[" << c.state << "]";
}

}  // namespace
}  // namespace lumora::stores
