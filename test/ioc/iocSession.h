// iocSession.h: an IOC program (canioc, or a real IOC of the framework)
// driven line by line through its shell on standard input, as an operator
// would: each line's output is read back before the next line is sent, so
// a test can wait on a condition (poll a field until it shows a value)
// instead of sleeping.
//
// After every line the session sends "epicsEnvShow IOC_SESSION_MARK",
// whose answer (the variable is set in the program's environment) marks
// the end of that line's output. The framework's shell prompts and echoes
// each line even when its input is not a terminal; those echoes are taken
// out of the output returned.
#ifndef INC_iocSession_H
#define INC_iocSession_H

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ioctest {

// The longest a session waits for any one thing: far beyond what it needs
// on a loaded machine or under emulation.
constexpr double sessionDeadline = 60.0;

class IocSession {
public:
    // Starts the program (command[0], searched in PATH) in the folder, with
    // the environment settings ("NAME=value") added to this process's.
    IocSession(const std::string &folder, const std::vector<std::string> &command,
               const std::vector<std::string> &environment = {});
    // Ends the program by its process id if it is still running.
    ~IocSession();
    IocSession(const IocSession &) = delete;
    IocSession &operator=(const IocSession &) = delete;

    bool started() const { return pid_ > 0; }

    // Sends one line and returns what the shell printed on standard output
    // for it. ok (if given) is false when the output did not come within
    // the deadline or the program ended.
    std::string command(const std::string &line, bool *ok = nullptr);

    // Sends the line again and again until done(output) holds, or the
    // deadline passes; true if it held. last receives the last output.
    bool poll(const std::string &line, const std::function<bool(const std::string &)> &done,
              std::string *last = nullptr);

    // Waits until the program has printed the text on standard output,
    // perhaps after the output of the line that caused it (when another of
    // its threads prints it); later lines' output starts after the line
    // that holds it. False after the deadline.
    bool passOutput(const std::string &text);

    // Everything the program wrote to standard error so far.
    std::string errors() const;
    // Waits until standard error holds the text; false after the deadline.
    bool waitError(const std::string &text);

    // Sends "exit", closes standard input and waits for the end: the exit
    // status, or -1 if the program had to be killed or did not exit.
    int exit();

private:
    void readStream(int fd, std::string &into);
    bool sendLine(const std::string &line);
    void end();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::thread outputReader_;
    std::thread errorReader_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool outClosed_ = false;
    size_t consumed_ = 0;  // output up to here was returned
    size_t lastStart_ = 0;  // where the last line's output began
};

// Starts canioc (under the cross build's emulator, if there is one) with
// standard input from the session and no script.
std::vector<std::string> caniocCommand();

// The folder of this project's sources (for dbd/, examples/, test/ioc/).
std::string sourceTop();

}  // namespace ioctest

#endif  // INC_iocSession_H
