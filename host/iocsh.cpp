// iocsh.cpp: running shell lines and scripts.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "iocsh.h"
#include "iocshParse.h"
#include "iocshRegistry.h"

namespace host {

namespace {

// Copies for persistent-string arguments: never freed, and kept here so
// that they stay reachable.
struct Persistent {
    std::mutex lock;
    std::vector<char *> copies;
};

char *persistentCopy(const std::string &text)
{
    static auto *kept = new Persistent;
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::lock_guard<std::mutex> guard(kept->lock);
    kept->copies.push_back(copy);
    return copy;
}

bool toInt(const std::string &text, int &value)
{
    const char *start = text.c_str();
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(start, &end, 0);
    if (end != start && *end == '\0' && errno == 0) {
        value = static_cast<int>(v);
        return true;
    }
    // Unsigned 32-bit values such as 0xFFFFFFFF wrap as in C.
    errno = 0;
    unsigned long u = std::strtoul(start, &end, 0);
    if (end != start && *end == '\0' && errno == 0) {
        value = static_cast<int>(static_cast<unsigned int>(u));
        return true;
    }
    return false;
}

bool toDouble(const std::string &text, double &value)
{
    const char *start = text.c_str();
    char *end = nullptr;
    value = std::strtod(start, &end);
    return end != start && *end == '\0';
}

// Runs one line; false if it failed (parse error, unknown command, bad
// argument).
bool runLine(const std::string &line)
{
    std::vector<std::string> words;
    std::string error;
    if (!splitWords(expandMacros(line), words, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    if (words.empty())
        return true;
    ShellCommand command;
    if (!findCommand(words[0], command)) {
        std::fflush(stdout);
        std::fprintf(stderr, "Command %s not found.\n", words[0].c_str());
        return false;
    }
    const iocshFuncDef *def = command.def;
    int nargs = def->nargs > 0 ? def->nargs : 0;
    std::vector<iocshArgBuf> args(static_cast<size_t>(nargs) + 1);
    std::vector<char *> argv;
    for (int a = 0; a < nargs; a++) {
        iocshArgBuf &buf = args[static_cast<size_t>(a)];
        size_t w = static_cast<size_t>(a) + 1;
        bool given = w < words.size();
        const iocshArg *arg = def->arg ? def->arg[a] : nullptr;
        iocshArgType type = arg ? arg->type : iocshArgString;
        std::memset(&buf, 0, sizeof buf);
        switch (type) {
        case iocshArgInt:
            if (given && !toInt(words[w], buf.ival)) {
                std::fprintf(stderr, "%s: '%s' is not an integer.\n", def->name, words[w].c_str());
                return false;
            }
            break;
        case iocshArgDouble:
            if (given && !toDouble(words[w], buf.dval)) {
                std::fprintf(stderr, "%s: '%s' is not a number.\n", def->name, words[w].c_str());
                return false;
            }
            break;
        case iocshArgString:
            buf.sval = given ? &words[w][0] : nullptr;
            break;
        case iocshArgPersistentString:
            buf.sval = given ? persistentCopy(words[w]) : nullptr;
            break;
        case iocshArgPdbbase:
            buf.vval = nullptr;
            break;
        case iocshArgArgv:
            // The command name, then every word from here on.
            argv.push_back(&words[0][0]);
            for (size_t r = w; r < words.size(); r++)
                argv.push_back(&words[r][0]);
            argv.push_back(nullptr);
            buf.aval.ac = static_cast<int>(argv.size()) - 1;
            buf.aval.av = argv.data();
            break;
        }
    }
    takeCommandFailure();
    command.func(args.data());
    std::fflush(stdout);
    return !takeCommandFailure();
}

bool readLine(FILE *in, std::string &line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

}  // namespace

}  // namespace host

extern "C" {

int iocsh(const char *pathname)
{
    FILE *in = stdin;
    if (pathname) {
        in = std::fopen(pathname, "r");
        if (!in) {
            std::fprintf(stderr, "Can't open %s: %s\n", pathname, std::strerror(errno));
            return -1;
        }
    }
    // Prompt only for a person at a terminal; echo script lines, as the
    // framework does, so that a start-up log shows what ran.
    bool prompt = !pathname && isatty(fileno(stdin));
    host::LineReader reader = prompt ? host::lineReader() : nullptr;
    bool ok = true;
    std::string line;
    host::takeShellExit();
    for (;;) {
        if (reader) {
            char *read = reader("epics> ");
            if (!read)
                break;
            line = read;
            std::free(read);
        } else {
            if (prompt) {
                std::printf("epics> ");
                std::fflush(stdout);
            }
            if (!host::readLine(in, line))
                break;
        }
        if (pathname) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        if (!host::runLine(line))
            ok = false;
        if (host::takeShellExit())
            break;
    }
    if (pathname)
        std::fclose(in);
    return ok ? 0 : -1;
}

int iocshCmd(const char *cmd)
{
    if (!cmd)
        return 0;
    bool ok = host::runLine(cmd);
    host::takeShellExit();
    return ok ? 0 : -1;
}

}  // extern "C"
