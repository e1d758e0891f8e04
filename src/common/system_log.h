// The system's and the libraries' own words, kept for the program's log once
// a seller's text has taken their place: what the operating system, SQLite
// or the HTTP library said goes to the program's standard error, so that a
// developer reading the log still sees it.
//
// Off until the program turns it on: a tool whose standard error is its
// answer (lumora-invoke) leaves it off.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <string_view>

namespace lumora {

// Turns the log on for the rest of the process.
void enable_system_log();

// Whether the log is on.
bool system_log_enabled();

// One line "lumora: {source} said: {original}" when the log is on.
void log_system_text(std::string_view source, std::string_view original);

}  // namespace lumora
