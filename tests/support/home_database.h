// The database of a program home that a test started the real program or
// lumora-invoke on: its path, seeding it with SQL and reading rows back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::testing {

// One JD store, "京东家居旗舰店" (id '001', reply mode "draft"), as a
// seller's earlier session would have left it.
inline constexpr std::string_view kOneJdStoreSql =
    "INSERT INTO stores(id, platform, name, account_label, reply_mode, created_at, updated_at) "
    "VALUES ('001', '京东咚咚', '京东家居旗舰店', '主账号', 'draft', "
    "'2026-12-16T10:00:00+08:00', '2026-12-16T10:00:00+08:00');";

// <home>/data/app.lumora.workstation/kestrelon.sqlite3
std::filesystem::path home_database_path(const std::filesystem::path& home);

// Runs a batch of statements on the home's database (a failed assertion
// when it cannot).
void run_home_sql(const std::filesystem::path& home, const std::string& sql);

// The rows of a query, one line each with "|" between the columns; the
// error text when the database cannot be opened.
std::string home_rows(const std::filesystem::path& home, const std::string& sql);

}  // namespace lumora::testing
