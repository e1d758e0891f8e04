// The command table's rows, one function per area of the program, each in
// its own file (command_table_<area>.cpp). command_table.cpp calls them in
// the table's order; the table is checked as a whole in one place.
#pragma once

#include <string_view>
#include <vector>

#include "command/command_registration.h"

namespace lumora::app::command_rows {

using command::arg;
using command::CommandMode;
using command::CommandOptions;
using command::entry;

// Every row names its callers: kView for a command the front end calls (its
// name is in frontend/src; tests/app checks that), tool_only(reason) for one
// only lumora-invoke and the tests call, with why no view does.
inline constexpr command::CommandCallers kView{.view = true, .reason = {}};
constexpr command::CommandCallers tool_only(std::string_view reason) {
  return command::CommandCallers{.tool = true, .reason = reason};
}

// Mode sync commands whose work waits on a model or media service.
inline constexpr command::CommandOptions kCallsService{.waits_outside = true};
// Mode sync commands that call a service without the shared state (the
// update check and install).
inline constexpr command::CommandOptions kStatelessService{.needs_state = false, .waits_outside = true};
// Stateless commands that hand a file or an address to the desktop's opener.
inline constexpr command::CommandOptions kStatelessOpener{.needs_state = false, .waits_outside = true};

void add_program_commands(std::vector<command::CommandEntry>& table);
void add_ai_commands(std::vector<command::CommandEntry>& table);
void add_store_commands(std::vector<command::CommandEntry>& table);
void add_conversation_commands(std::vector<command::CommandEntry>& table);
void add_workflow_commands(std::vector<command::CommandEntry>& table);
void add_operations_commands(std::vector<command::CommandEntry>& table);
void add_product_knowledge_commands(std::vector<command::CommandEntry>& table);
void add_product_engine_commands(std::vector<command::CommandEntry>& table);
void add_listing_commands(std::vector<command::CommandEntry>& table);
void add_product_creative_commands(std::vector<command::CommandEntry>& table);
void add_image_studio_commands(std::vector<command::CommandEntry>& table);
void add_customer_commands(std::vector<command::CommandEntry>& table);
void add_approval_policy_commands(std::vector<command::CommandEntry>& table);
void add_cloud_client_commands(std::vector<command::CommandEntry>& table);

}  // namespace lumora::app::command_rows
