// iocSession.h: an IOC program (canDemo, see canDemo.h) driven line by
// line through its shell on standard input, as an operator would: each
// line's output is read back before the next line is sent, so a test can
// wait on a condition (poll a field until it shows a value) instead of
// sleeping.
//
// After every line the session sends "epicsEnvShow IOC_SESSION_MARK",
// whose answer (the variable is set in the program's environment) marks
// the end of that line's output. The framework's shell prompts for each
// line even when its input is not a terminal, and echoes the line when
// its line editor is readline (the host builds) but not with its own (the
// cross build): prompts and echoes are taken out of the output returned.
#ifndef INC_support_iocSession_H
#define INC_support_iocSession_H

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cantest {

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

    // What the program printed on standard output before it read its
    // first line from the session (its start-up script's echo and output),
    // or since the last line's output; ok as for command().
    std::string pending(bool *ok = nullptr);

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
    // Waits until standard error holds the text at or after the offset
    // (the size errors() had before the line that causes it); false after
    // the deadline.
    bool waitError(const std::string &text, size_t from = 0);

    // Sends "exit", closes standard input and waits for the end: the exit
    // status, or -1 if the program had to be killed or did not exit.
    int exit();

private:
    void readStream(int fd, std::string &into);
    bool sendLine(const std::string &line);
    // Sends the mark and returns the output before its answer.
    std::string untilMark(bool *ok);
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

}  // namespace cantest

#endif  // INC_support_iocSession_H
