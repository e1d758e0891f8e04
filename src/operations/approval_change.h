// One change an approval would make (what changes, its value before and
// after), listed under "changes" of an approval in the operations view.
// Plain record; safe to copy.
#pragma once

#include <string>

#include "common/json/record.h"

namespace lumora::operations {

struct ApprovalChange {
  std::string field;
  std::string before;
  std::string after;

  friend constexpr auto json_record(const ApprovalChange*) {
    return json::record<ApprovalChange>("ApprovalChange", json::field("field", &ApprovalChange::field),
                                        json::field("before", &ApprovalChange::before),
                                        json::field("after", &ApprovalChange::after));
  }
};

}  // namespace lumora::operations
