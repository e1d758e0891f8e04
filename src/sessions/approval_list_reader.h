// The approval list reader: one read-only page script that tells which
// platform back office an approval window shows, whether it is the review
// list or a login page, and the rows waiting for review, each already in the
// form the approval monitor takes (externalId, kind, riskLevel, requestedBy,
// payload with its platform_action).
//
// Thread-safety: the script text is built once and shared read-only.
#pragma once

#include <chrono>
#include <string>

namespace lumora::sessions {

inline constexpr std::chrono::seconds kApprovalListReaderTimeout{6};

// The script, bound to the approval back-office hosts of the host table.
const std::string& approval_list_reader_script();

}  // namespace lumora::sessions
