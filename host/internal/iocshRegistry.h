// iocshRegistry.h: the shell's command table and its built-in commands.
#ifndef INC_iocshRegistry_H
#define INC_iocshRegistry_H

#include <string>
#include <vector>

#include "iocsh.h"

namespace host {

struct ShellCommand {
    const iocshFuncDef *def;
    iocshCallFunc func;
};

// Looks a command up (the built-ins are registered on first use).
bool findCommand(const std::string &name, ShellCommand &command);
std::vector<ShellCommand> allCommands();

// Set by a command that failed (hostShellCommandFailed); the line counts
// as failed.
void noteCommandFailure();
bool takeCommandFailure();

// The interactive line reader set by the application, or nullptr.
using LineReader = char *(*)(const char *prompt);
LineReader lineReader();

}  // namespace host

#endif  // INC_iocshRegistry_H
