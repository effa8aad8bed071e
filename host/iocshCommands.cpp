// iocshCommands.cpp: the command table and the built-in commands help,
// epicsEnvSet, epicsEnvShow and epicsThreadSleep, as the framework's
// shell has them ("exit" is no command: the shell itself stops on it).
#include <fnmatch.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "hostIoc.h"
#include "epicsStdio.h"
#include "epicsThread.h"
#include "iocshRegistry.h"

namespace host {

namespace {

// Keeps the map from command names to their definitions and functions, and supplies four built-in
// commands. Registration adds entries under the table's lock, while lookup and listing copy them
// out under it, so commands run with the lock released and may register others. Beside the table
// are two pieces of shell state: a per-thread failure flag, which a running command sets and the
// shell collects, and the line reader used at a prompt.
struct Table {
    std::mutex lock;
    std::map<std::string, ShellCommand> commands;
};

Table &table();

// Per thread, so a failure reported from another thread that a command started does not reach the
// shell that ran the command.
thread_local bool commandFailed = false;
LineReader reader = nullptr;

const char *argName(const iocshArg *arg)
{
    return arg && arg->name ? arg->name : "";
}

// As the framework's: names in columns of 16 within 80 characters; with
// arguments, each command whose name matches one of them as a glob pattern
// and its arguments, those with blanks in their names quoted.
void helpCall(const iocshArgBuf *args)
{
    int ac = args[0].aval.ac;
    char **av = args[0].aval.av;
    FILE *out = epicsGetStdout();
    if (ac <= 1) {
        std::fprintf(out, "Type 'help <command>' to see the arguments of <command>.\n");
        int column = 0;
        for (const ShellCommand &command : allCommands()) {
            int length = static_cast<int>(std::strlen(command.def->name));
            if (length + column >= 79) {
                std::fputc('\n', out);
                column = 0;
            }
            std::fputs(command.def->name, out);
            column += length;
            if (column >= 64) {
                std::fputc('\n', out);
                column = 0;
            } else {
                // Writes at least one blank, so neighbouring names never touch: after help (4
                // characters) the next name starts at column 16, after epicsThreadSleep (16) at
                // 32.
                do {
                    std::fputc(' ', out);
                    column++;
                } while (column % 16 != 0);
            }
        }
        if (column)
            std::fputc('\n', out);
        return;
    }
    for (int i = 1; i < ac; i++) {
        // Patterns are taken one by one, so a command matching two of them is listed twice; epics*
        // finds the three built-ins that start that way.
        for (const ShellCommand &command : allCommands()) {
            if (fnmatch(av[i], command.def->name, 0) != 0)
                continue;
            std::fputs(command.def->name, out);
            for (int a = 0; a < command.def->nargs; a++) {
                const iocshArg *arg = command.def->arg[a];
                const char *name = argName(arg);
                // An argv argument stands for any number of words, so its name stays unquoted
                // despite blanks, as in help's own [command ...].
                if ((arg && arg->type == iocshArgArgv) || !std::strchr(name, ' '))
                    std::fprintf(out, " %s", name);
                else
                    std::fprintf(out, " '%s'", name);
            }
            std::fputc('\n', out);
        }
    }
}

void envSetCall(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    const char *value = args[1].sval;
    if (!name) {
        std::fprintf(stderr, "Missing environment variable name argument.\n");
        return;
    }
    if (!value) {
        std::fprintf(stderr, "Missing environment variable value argument.\n");
        return;
    }
    setenv(name, value, 1);
}

// Without a name, the whole environment; the framework prints on stdout.
void envShowCall(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    FILE *out = epicsGetStdout();
    if (!name) {
        for (char **entry = environ; entry && *entry; entry++)
            std::fprintf(out, "%s\n", *entry);
        return;
    }
    const char *value = std::getenv(name);
    if (value)
        std::fprintf(out, "%s=%s\n", name, value);
    else
        std::fprintf(out, "%s is not an environment variable.\n", name);
}

void threadSleepCall(const iocshArgBuf *args)
{
    // A missing number arrives as 0.0; text that is not a number fails the line before this is
    // called.
    epicsThreadSleep(args[0].dval);
}

// This type takes the rest of the line and ends the conversion, so it must be the last argument in
// a definition.
const iocshArg helpArg0 = {"[command ...]", iocshArgArgv};
const iocshArg *const helpArgs[] = {&helpArg0};
const iocshFuncDef helpDef = {"help", 1, helpArgs};

const iocshArg envSetArg0 = {"name", iocshArgString};
const iocshArg envSetArg1 = {"value", iocshArgString};
const iocshArg *const envSetArgs[] = {&envSetArg0, &envSetArg1};
const iocshFuncDef envSetDef = {"epicsEnvSet", 2, envSetArgs};

const iocshArg envShowArg0 = {"[name]", iocshArgString};
const iocshArg *const envShowArgs[] = {&envShowArg0};
const iocshFuncDef envShowDef = {"epicsEnvShow", 1, envShowArgs};

const iocshArg threadSleepArg0 = {"seconds", iocshArgDouble};
const iocshArg *const threadSleepArgs[] = {&threadSleepArg0};
const iocshFuncDef threadSleepDef = {"epicsThreadSleep", 1, threadSleepArgs};

Table &table()
{
    // Built on first use, so a registration from a static constructor in another source finds it
    // ready, with the built-ins already in and open to replacement.
    static Table *t = [] {
        auto *made = new Table;  // never destroyed: commands may run at exit
        made->commands["help"] = {&helpDef, helpCall};
        made->commands["epicsEnvSet"] = {&envSetDef, envSetCall};
        made->commands["epicsEnvShow"] = {&envShowDef, envShowCall};
        made->commands["epicsThreadSleep"] = {&threadSleepDef, threadSleepCall};
        return made;
    }();
    return *t;
}

}  // namespace

bool findCommand(const std::string &name, ShellCommand &command)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.commands.find(name);
    if (found == t.commands.end())
        return false;
    command = found->second;
    return true;
}

std::vector<ShellCommand> allCommands()
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::vector<ShellCommand> all;
    for (const auto &entry : t.commands)
        all.push_back(entry.second);
    return all;
}

void noteCommandFailure()
{
    commandFailed = true;
}

// Reading clears the flag. The shell also calls this just before a command, to drop a failure left
// over from earlier.
bool takeCommandFailure()
{
    bool was = commandFailed;
    commandFailed = false;
    return was;
}

LineReader lineReader()
{
    return reader;
}

}  // namespace host

// The shell fetches the reader once, as an interactive session starts, so a later change does not
// affect that session. The reader must return malloc'd memory, which the shell frees, or null to
// end the session.
extern "C" void hostShellSetReader(hostShellReader read)
{
    host::reader = read;
}

extern "C" void hostShellCommandFailed(void)
{
    host::noteCommandFailure();
}

// The definition is kept by pointer, so it must stay valid as long as the table can be used. A
// registration without a definition, name or function is dropped silently.
extern "C" void iocshRegister(const iocshFuncDef *piocshFuncDef, iocshCallFunc func)
{
    if (!piocshFuncDef || !piocshFuncDef->name || !func)
        return;
    host::Table &t = host::table();
    std::lock_guard<std::mutex> guard(t.lock);
    // A second registration of a name replaces the first.
    t.commands[piocshFuncDef->name] = {piocshFuncDef, func};
}
