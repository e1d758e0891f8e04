// How often an audit action happened, read back from a database whose
// writer counts repeats: every row that is no count, plus the counts that
// count rows carry, plus the counts still waiting in audit_repeats.
#pragma once

#include <string_view>

namespace lumora::testing {

// One row, one column: the occurrences of the action bound to ?1.
inline constexpr std::string_view kAuditOccurrencesSql = R"sql(
SELECT (SELECT COALESCE(SUM(COALESCE(json_extract(detail_json, '$.repeatCount'), 1)), 0)
        FROM audit_events WHERE action = ?1)
     + (SELECT COALESCE(SUM(repeat_count), 0) FROM audit_repeats WHERE action = ?1)
)sql";

}  // namespace lumora::testing
