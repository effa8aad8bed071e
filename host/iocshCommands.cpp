// iocshCommands.cpp: the command table and the built-in commands help,
// exit and epicsEnvSet.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "hostIoc.h"
#include "iocshRegistry.h"

namespace host {

namespace {

struct Table {
    std::mutex lock;
    std::map<std::string, ShellCommand> commands;
};

Table &table();

thread_local bool exitRequested = false;
thread_local bool commandFailed = false;
LineReader reader = nullptr;

const char *argName(const iocshArg *arg)
{
    return arg && arg->name ? arg->name : "";
}

void helpCall(const iocshArgBuf *args)
{
    int ac = args[0].aval.ac;
    char **av = args[0].aval.av;
    if (ac <= 1) {
        std::printf("Type 'help command' for the arguments of a command.\n");
        int column = 0;
        for (const ShellCommand &command : allCommands()) {
            std::printf("%-24s", command.def->name);
            if (++column == 3) {
                std::printf("\n");
                column = 0;
            }
        }
        if (column)
            std::printf("\n");
        return;
    }
    for (int i = 1; i < ac; i++) {
        ShellCommand command;
        if (!findCommand(av[i], command)) {
            std::printf("%s: no such command\n", av[i]);
            continue;
        }
        std::printf("%s", command.def->name);
        for (int a = 0; a < command.def->nargs; a++)
            std::printf(" '%s'", argName(command.def->arg[a]));
        std::printf("\n");
    }
}

void exitCall(const iocshArgBuf *)
{
    requestShellExit();
}

void envSetCall(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    const char *value = args[1].sval;
    if (!name || !*name) {
        std::printf("Usage: epicsEnvSet name value\n");
        return;
    }
    setenv(name, value ? value : "", 1);
}

const iocshArg helpArg0 = {"command", iocshArgArgv};
const iocshArg *const helpArgs[] = {&helpArg0};
const iocshFuncDef helpDef = {"help", 1, helpArgs};

const iocshFuncDef exitDef = {"exit", 0, nullptr};

const iocshArg envSetArg0 = {"name", iocshArgString};
const iocshArg envSetArg1 = {"value", iocshArgString};
const iocshArg *const envSetArgs[] = {&envSetArg0, &envSetArg1};
const iocshFuncDef envSetDef = {"epicsEnvSet", 2, envSetArgs};

Table &table()
{
    static Table *t = [] {
        auto *made = new Table;  // never destroyed: commands may run at exit
        made->commands["help"] = {&helpDef, helpCall};
        made->commands["exit"] = {&exitDef, exitCall};
        made->commands["epicsEnvSet"] = {&envSetDef, envSetCall};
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

void requestShellExit()
{
    exitRequested = true;
}

bool takeShellExit()
{
    bool was = exitRequested;
    exitRequested = false;
    return was;
}

void noteCommandFailure()
{
    commandFailed = true;
}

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

extern "C" void hostShellSetReader(hostShellReader read)
{
    host::reader = read;
}

extern "C" void hostShellCommandFailed(void)
{
    host::noteCommandFailure();
}

extern "C" void iocshRegister(const iocshFuncDef *piocshFuncDef, iocshCallFunc func)
{
    if (!piocshFuncDef || !piocshFuncDef->name || !func)
        return;
    host::Table &t = host::table();
    std::lock_guard<std::mutex> guard(t.lock);
    // A second registration of a name replaces the first.
    t.commands[piocshFuncDef->name] = {piocshFuncDef, func};
}
