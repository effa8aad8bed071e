// iocsh.cpp: running shell lines and scripts, as the framework's shell
// does: comments, macro expansion, echo of script lines, word splitting,
// redirections, argument conversion and messages.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "epicsStdio.h"
#include "hostInternal.h"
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

// Where a line came from, for messages: a script's messages name its file
// and line.
struct Place {
    const char *file;  // null: a command line or standard input
    int line;
};

void showError(const Place &place, const char *format, ...) HOST_PRINTF_STYLE(2, 3);
void showError(const Place &place, const char *format, ...)
{
    std::fflush(stdout);
    FILE *err = epicsGetStderr();
    if (place.file)
        std::fprintf(err, "%s line %d: ", place.file, place.line);
    va_list args;
    va_start(args, format);
    std::vfprintf(err, format, args);
    va_end(args);
    std::fputc('\n', err);
}

// A missing or empty number reads 0. A value beyond long is taken as
// unsigned, so 0xFFFFFFFF gives -1.
bool toInt(const Place &place, const char *text, int &value)
{
    value = 0;
    if (!text || !*text)
        return true;
    char *end = nullptr;
    errno = 0;
    value = static_cast<int>(std::strtol(text, &end, 0));
    if (errno == ERANGE) {
        errno = 0;
        value = static_cast<int>(std::strtoul(text, &end, 0));
        if (errno == ERANGE) {
            showError(place, "Integer '%s' out of range", text);
            return false;
        }
    }
    if (*end) {
        showError(place, "Illegal integer '%s'", text);
        return false;
    }
    return true;
}

bool toDouble(const Place &place, const char *text, double &value)
{
    value = 0.0;
    if (!text || !*text)
        return true;
    char *end = nullptr;
    value = std::strtod(text, &end);
    if (*end) {
        showError(place, "Illegal double '%s'", text);
        return false;
    }
    return true;
}

// The streams a line redirects, open while its command runs.
class Redirection {
public:
    Redirection(const ShellLine &line, const Place &place) : line_(line), place_(place) {}
    ~Redirection() { stop(); }
    Redirection(const Redirection &) = delete;
    Redirection &operator=(const Redirection &) = delete;

    // Opens the files of the given streams; false (with a message, and
    // nothing left open) if one cannot be opened.
    bool open(int firstStream)
    {
        static const char *const modes[3][2] = {{"r", "r"}, {"w", "a"}, {"w", "a"}};
        for (int s = firstStream; s < 3; s++) {
            if (!line_.redirected[s])
                continue;
            const std::string &name = line_.redirect[s];
            files_[s] = std::fopen(name.c_str(), modes[s][line_.append[s] ? 1 : 0]);
            if (!files_[s]) {
                showError(place_, "Can't open \"%s\": %s.", name.c_str(), std::strerror(errno));
                stop();
                return false;
            }
        }
        return true;
    }

    void start()
    {
        for (int s = 0; s < 3; s++) {
            if (!files_[s])
                continue;
            saved_[s] = current(s);
            set(s, files_[s]);
        }
        started_ = true;
    }

private:
    const ShellLine &line_;
    const Place &place_;
    FILE *files_[3] = {nullptr, nullptr, nullptr};
    FILE *saved_[3] = {nullptr, nullptr, nullptr};
    bool started_ = false;

    static FILE *current(int s)
    {
        return s == 0 ? epicsGetThreadStdin() : s == 1 ? epicsGetThreadStdout() : epicsGetThreadStderr();
    }
    static void set(int s, FILE *fp)
    {
        if (s == 0)
            epicsSetThreadStdin(fp);
        else if (s == 1)
            epicsSetThreadStdout(fp);
        else
            epicsSetThreadStderr(fp);
    }

    void stop()
    {
        for (int s = 0; s < 3; s++) {
            if (!files_[s])
                continue;
            if (started_)
                set(s, saved_[s]);
            if (std::fclose(files_[s]) != 0)
                showError(place_, "Error closing \"%s\": %s.", line_.redirect[s].c_str(),
                          std::strerror(errno));
            files_[s] = nullptr;
        }
        started_ = false;
    }
};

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

size_t firstNonBlank(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        i++;
    return i;
}

int runScript(const char *pathname, const char *commandLine);

// Converts the arguments and runs the command; false if it did not run.
bool runCommand(const ShellLine &line, const Place &place)
{
    const std::vector<std::string> &words = line.words;
    ShellCommand command;
    if (!findCommand(words[0], command)) {
        showError(place, "Command %s not found.", words[0].c_str());
        return false;
    }
    const iocshFuncDef *def = command.def;
    int nargs = def->nargs > 0 ? def->nargs : 0;
    std::vector<iocshArgBuf> args(static_cast<size_t>(nargs) + 1);
    std::vector<std::string> text(words);  // command functions get writable strings
    std::vector<char *> argv;
    for (std::string &word : text)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const size_t argc = words.size();
    for (int a = 0; a < nargs; a++) {
        iocshArgBuf &buf = args[static_cast<size_t>(a)];
        std::memset(&buf, 0, sizeof buf);
        const size_t w = static_cast<size_t>(a) + 1;
        char *word = w < argc ? argv[w] : nullptr;
        const iocshArg *arg = def->arg ? def->arg[a] : nullptr;
        iocshArgType type = arg ? arg->type : iocshArgString;
        bool converted = true;
        switch (type) {
        case iocshArgInt: converted = toInt(place, word, buf.ival); break;
        case iocshArgDouble: converted = toDouble(place, word, buf.dval); break;
        case iocshArgString: buf.sval = word; break;
        // Missing, it is a null pointer (the framework's shell crashes).
        case iocshArgPersistentString: buf.sval = word ? persistentCopy(word) : nullptr; break;
        case iocshArgPdbbase: buf.vval = nullptr; break;
        case iocshArgArgv:
            // The word before this argument's first one, then the rest.
            buf.aval.ac = static_cast<int>(argc) - a;
            buf.aval.av = argv.data() + a;
            a = nargs;
            break;
        }
        if (!converted)
            return false;
    }
    Redirection redirection(line, place);
    if (!redirection.open(0))
        return false;
    redirection.start();
    takeCommandFailure();
    command.func(args.data());
    std::fflush(epicsGetStdout());
    std::fflush(stdout);
    // a command may say that it failed (hostShellCommandFailed)
    return !takeCommandFailure();
}

// Runs one line; false if it failed (bad syntax or macro, unknown command,
// bad argument, a file that cannot be opened). Sets exitNow on "exit".
bool runLine(const std::string &raw, const Place &place, bool echo, bool &exitNow)
{
    size_t start = firstNonBlank(raw);
    if (start < raw.size() && raw[start] == '#') {
        if (echo)
            std::puts(raw.c_str());
        return true;
    }
    std::string line;
    if (!expandMacros(raw, line))
        return false;
    if (echo && !line.empty())
        std::puts(line.c_str());
    start = firstNonBlank(line);
    if (start >= line.size() || line[start] == '#')
        return true;
    ShellLine split;
    SplitError error = splitLine(line.substr(start), split);
    if (error != SplitError::none) {
        showError(place, "%s", splitErrorText(error));
        return false;
    }
    if (split.words.empty() && split.redirected[0]) {
        // "< file" alone runs the file as a script.
        Redirection redirection(split, place);
        if (!redirection.open(1))
            return false;
        redirection.start();
        return runScript(split.redirect[0].c_str(), nullptr) == 0;
    }
    if (!split.words.empty() && split.words[0] == "exit") {
        exitNow = true;
        return true;
    }
    if (split.words.empty()) {
        Redirection redirection(split, place);
        return redirection.open(0);
    }
    return runCommand(split, place);
}

// A script (pathname), one command line, or standard input (neither).
int runScript(const char *pathname, const char *commandLine)
{
    FILE *in = stdin;
    const char *file = nullptr;
    if (!commandLine && pathname) {
        in = std::fopen(pathname, "r");
        if (!in) {
            std::fprintf(epicsGetStderr(), "Can't open %s: %s\n", pathname, std::strerror(errno));
            return -1;
        }
        const char *slash = std::strrchr(pathname, '/');
        file = slash ? slash + 1 : pathname;
    }
    // Prompt only for a person at a terminal; echo script lines, so that
    // a start-up log shows what ran.
    const bool prompt = !commandLine && !pathname && isatty(fileno(stdin));
    const bool echo = !commandLine && pathname;
    ThreadMayBlock mayBlock;
    bool ok = true;
    bool exitNow = false;
    Place place{file, 0};
    std::string line;
    // line editing and history where the application gave a reader
    const LineReader reader = prompt ? lineReader() : nullptr;
    while (!exitNow) {
        if (commandLine) {
            if (place.line > 0)
                break;
            line = commandLine;
        } else if (reader) {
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
            if (!readLine(in, line))
                break;
        }
        place.line++;
        if (!runLine(line, place, echo, exitNow))
            ok = false;
        std::fflush(stdout);
    }
    if (in != stdin)
        std::fclose(in);
    return ok ? 0 : -1;
}

}  // namespace

}  // namespace host

extern "C" {

int iocsh(const char *pathname)
{
    if (pathname)
        setenv("IOCSH_STARTUP_SCRIPT", pathname, 1);
    return host::runScript(pathname, nullptr);
}

int iocshCmd(const char *cmd)
{
    if (!cmd)
        return 0;
    return host::runScript(nullptr, cmd);
}

}  // extern "C"
