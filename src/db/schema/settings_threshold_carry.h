// The confidence an automatic reply needs, kept by files of earlier versions
// in settings.auto_reply_threshold alone. Such a file lacks the column
// confidence_threshold, which the reply decision reads; the column addition
// gives it the default 0.82, and the seller's own threshold would silently
// give way to it (a stricter 0.9 would let replies of 0.82 to 0.9 go out on
// their own). The carry copies the earlier value into the column just added.
//
// Runs on the caller's connection, inside the set-up's transaction, so the
// column and its carried value are committed together; on failure returns
// SQLite's error text.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Whether the settings table exists without confidence_threshold but with
// auto_reply_threshold: then the column addition has a value to carry.
Result<bool> settings_threshold_to_carry(DbConnection& connection);

// After the column addition: confidence_threshold takes the stored
// auto_reply_threshold when that is a number from 0 to 1; anything else
// (a text, a value the settings save would refuse) leaves the default.
Status carry_settings_threshold(DbConnection& connection);

}  // namespace lumora::db
