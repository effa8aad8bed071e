// canioc: an IOC on the framework layer. Runs the start-up scripts given
// on the command line; then, at a terminal, an interactive shell. Without
// scripts, a shell on standard input. Exits non-zero if a script had an
// error (an unknown command, a bad argument, a failed load, iocInit or
// put).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef CANIOC_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include "hostIoc.h"
#include "hostRegistry.h"
#include "iocsh.h"

namespace {

#ifdef CANIOC_READLINE
char *readWithHistory(const char *prompt)
{
    char *line = readline(prompt);
    if (line && *line)
        add_history(line);
    return line;
}
#endif

void usage(const char *program)
{
    std::printf("Usage: %s [script ...]\n"
                "Runs each start-up script, then a shell when standard input is a terminal.\n",
                program);
}

}  // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            usage(argv[0]);
            return 0;
        }
    }
    hostIocRegister();
    host::runRegistrars();
#ifdef CANIOC_READLINE
    hostShellSetReader(readWithHistory);
#endif
    int status = 0;
    for (int i = 1; i < argc; i++) {
        if (iocsh(argv[i]) != 0)
            status = 1;
    }
    if (argc == 1 || isatty(STDIN_FILENO)) {
        if (iocsh(nullptr) != 0 && !isatty(STDIN_FILENO))
            status = 1;
    }
    std::fflush(stdout);
    // The exit hooks (scanning, drivers) run as the process ends.
    return status;
}
