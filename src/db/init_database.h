// Database set-up at every start of the program: brings a missing, empty or
// older database file to the current schema, step by step, in a fixed order.
//
// The schema only grows: tables and indexes are created "IF NOT EXISTS",
// fixed rows inserted "OR IGNORE", and columns a later version added are
// added only where missing. Every step runs at every start and is harmless
// when it has nothing to do; the first failing step ends the set-up with its
// error text, and what ran before it stays (the next start completes it).
// Each step asks before it writes, so the steps first run as a pass that only
// reads: a start on a current file never asks for the write lock and opens
// while another process writes (or on a file it may only read). Only when a
// step has something to put in place do they all run again in one immediate
// transaction.
// Runs once per process on the set-up thread, before anything else opens the
// file.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// What a start says of a database file another program made, found where
// this program's database belongs (db/recovery/database_check.h): it is
// left as it is, not one table added.
inline constexpr std::string_view kOtherProgramsDatabaseText =
    "数据文件不是本软件的数据库（里面没有本软件的店铺和设置，是其他程序的数据），本软件未改动它；"
    "请把原来的数据文件放回应用数据目录，或先备份后移走这个文件再启动";

// Creates the folder of the file (and missing parents), opens the file and
// runs init_schema on that one connection, then the data steps. Returns the
// text of the first failure: the operating system's text for the folder,
// SQLite's text for the database steps.
Status init_database(const std::filesystem::path& database_path);

// The same, answering the connection it ran on: the opening's later steps
// use it instead of opening their own, each of which would read and parse
// the whole schema again.
Result<DbConnection> open_current_database(const std::filesystem::path& database_path);

// The schema steps on an open connection, in order: the base batch, the base
// column additions, the foundation, execution-engine, receipt and adapter
// column, platform-adapter, runtime-supervisor, customer-engine (three
// steps), product-knowledge and product-engine (five steps) schemas, the
// image studio's table, the intake claims, the audit repeats and finally
// the indexes and change counters that need every column in place.
Status init_schema(DbConnection& connection);

}  // namespace lumora::db
