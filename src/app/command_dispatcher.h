// The command dispatcher: finds a named command in the command table and
// runs it with the call's argument object, answering with the result as
// compact JSON text or with one error text. Names match exactly.
#pragma once

#include <string>
#include <string_view>

#include "app/application.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::app {

// Runs the command `name`; an unknown name answers "Command NAME not found".
Result<std::string> dispatch_command(Application& application, std::string_view name,
                                     const json::Value& arguments);

}  // namespace lumora::app
