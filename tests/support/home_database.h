// The database of a program home that a test started the real program or
// lumora-invoke on: its path, seeding it with SQL and reading rows back.
#pragma once

#include <filesystem>
#include <string>

namespace lumora::testing {

// <home>/data/app.lumora.workstation/kestrelon.sqlite3
std::filesystem::path home_database_path(const std::filesystem::path& home);

// Runs a batch of statements on the home's database (a failed assertion
// when it cannot).
void run_home_sql(const std::filesystem::path& home, const std::string& sql);

// The rows of a query, one line each with "|" between the columns; the
// error text when the database cannot be opened.
std::string home_rows(const std::filesystem::path& home, const std::string& sql);

}  // namespace lumora::testing
