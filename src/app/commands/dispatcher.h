#pragma once
// The command dispatcher: the one handler of the pages' command calls. It
// finds the command by name (exact bytes), reads its arguments from the
// call's JSON object, runs it on the main thread ("main" commands) or as a
// task on the async runtime, and answers the call once.
#include <memory>

#include "shell/shell.h"

namespace brelvo::app {

struct Desktop;

// Runs on the main executor (desktop->main). Returns false, answering
// nothing, for a name that is not one of the 53 commands; the shell then
// rejects the call with "Command {name} not found". Argument errors:
//   "invalid args `{key}` for command `{command}`: {cause}", the cause being
//   "command {command} missing required key {key}", the JSON reader's
//   "invalid type: {found}, expected {expected}" or "invalid value: {found},
//   expected {expected}", or "command {command} expected a value for key
//   {key} but the IPC call used a bytes payload".
bool dispatch_command(const std::shared_ptr<Desktop>& desktop, shell::CommandCall call);

}  // namespace brelvo::app
