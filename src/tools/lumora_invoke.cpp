// lumora-invoke: a test tool that opens an application-data folder exactly
// as the program does and runs one named command through the command layer.
//
//   lumora-invoke --home DIR [COMMAND ['JSON-ARGS']]
//
// `--help` lists every command with its argument keys.
//
// Prints the command's JSON answer on stdout and exits 0, or prints the
// error text on stderr and exits 1, in both cases only once the work the
// command started and did not wait for has ended. Without a command it only
// opens (and so creates or migrates) the data under DIR. Usage errors exit 2.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "common/json/text_reader.h"
#include "common/service_config.h"
#include "db/connection.h"
#include "platform/paths.h"

namespace {

constexpr std::string_view kUsage = "usage: lumora-invoke --home DIR [COMMAND ['JSON-ARGS']]\n";

int usage() {
  std::fputs(kUsage.data(), stderr);
  return 2;
}

// The usage, what --home takes, and every command with its argument keys.
int help() {
  std::string text(kUsage);
  text +=
      "\n"
      "Opens the data under DIR exactly as the program does (creating or updating it), runs COMMAND\n"
      "through the command layer and prints its JSON answer; an error is printed on stderr with exit\n"
      "code 1. JSON-ARGS is an object whose keys are the command's arguments (default {}); \"-\" reads it from stdin.\n"
      "\n"
      "DIR is a home: its data is DIR/data/app.lumora.workstation. The data folder itself (the folder\n"
      "that holds kestrelon.sqlite3, e.g. ~/.local/share/app.lumora.workstation) is taken as that\n"
      "data folder; a folder inside one is refused.\n"
      "\n"
      "Commands and their argument keys:\n";
  for (const lumora::command::CommandEntry& spec : lumora::app::command_table()) {
    text += "  ";
    text += spec.name;
    text += " {";
    for (std::size_t i = 0; i < spec.argument_keys.size(); ++i) {
      if (i > 0) text += ", ";
      text += '"';
      text += spec.argument_keys[i];
      text += '"';
    }
    text += "}\n";
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

int report_error(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  (void)lumora::db::configure_sqlite_library();
  std::string home;
  std::string command;
  std::string arguments_text = "{}";
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--home") {
      if (++i >= argc) return usage();
      home = argv[i];
    } else if (arg == "--help" || arg == "-h") {
      return help();
    } else if (positional == 0) {
      command = arg;
      ++positional;
    } else if (positional == 1) {
      arguments_text = arg;
      ++positional;
    } else {
      return usage();
    }
  }
  if (home.empty()) return usage();
  // "-" reads the arguments from standard input: one argument on the command
  // line holds at most 128 KiB, a long message text does not fit there.
  if (arguments_text == "-") {
    arguments_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  auto arguments = lumora::json::parse(arguments_text);
  if (!arguments) return report_error("invalid JSON arguments: " + arguments.error().text());

  auto paths = lumora::platform::resolve_app_paths_for_home(home);
  if (!paths) return report_error(paths.error());
  // Tests run a small segmentation model of their own and serve reference
  // downloads from a loopback HTTPS host: this tool's configuration honours
  // test overrides. Loaded here first, so the opening below gets the same.
  if (auto loaded = lumora::load_service_config(lumora::TestOverrides::kHonoured); !loaded) {
    return report_error(loaded.error());
  }
  auto application = lumora::app::open_application(*paths);
  if (!application) return report_error(application.error());
  if (command.empty()) return 0;

  // No window here: commands that need one answer so themselves.
  lumora::app::CommandDispatcher dispatcher(lumora::app::command_table(), *paths, application->state.get(),
                                            {.interactive = 1, .short_commands = 2, .outside_cap = 4});
  dispatcher.leave_answers_to_exit();  // the process ends right after
  auto answer = dispatcher.invoke_and_wait(command, std::move(*arguments));
  dispatcher.wait_idle();
  // Work the command left running (a removed store's folders) ends first.
  application->state->detached_work().wait_all();
  if (!answer.ok) {
    // The failure body is the error text as a JSON string; print the text.
    auto text = lumora::json::parse(answer.body);
    return report_error(text && text->is_string() ? text->as_string() : answer.body);
  }
  std::printf("%s\n", answer.body.c_str());
  return 0;
}
