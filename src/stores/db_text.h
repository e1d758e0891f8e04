// Database results as the command bodies answer them: a failure becomes its
// database text. Stateless.
#pragma once

#include <utility>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

template <class T>
Result<T> with_db_text(db::DbResult<T> result) {
  if (!result) return fail(db::db_error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace lumora::stores
