// iocSession.cpp: the program on three pipes, a reader thread for each of
// its output streams.
#include "support/iocSession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace cantest {

namespace {

// The constructor puts this variable into the program's environment, so showing it prints markLine
// once the shell has worked through everything sent before. An echo of markCommand lacks "=end"
// and cannot be taken for the mark.
const char *const markName = "IOC_SESSION_MARK";
const std::string markCommand = std::string("epicsEnvShow ") + markName;
const std::string markLine = std::string(markName) + "=end\n";
const std::string prompt = "epics> ";

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineFromNow()
{
    return Clock::now() + std::chrono::milliseconds(static_cast<long>(sessionDeadline * 1000));
}

// This process's environment with the settings added (a setting replaces
// a variable of the same name).
std::vector<std::string> environmentWith(const std::vector<std::string> &settings)
{
    std::vector<std::string> all;
    for (char **entry = environ; entry && *entry; entry++) {
        std::string current = *entry;
        std::string name = current.substr(0, current.find('='));
        bool replaced = false;
        // Comparing the "=" too keeps longer names apart: for PATH five characters are compared,
        // so a setting PATHS=x does not replace it.
        for (const std::string &setting : settings)
            replaced = replaced || setting.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            all.push_back(current);
    }
    all.insert(all.end(), settings.begin(), settings.end());
    return all;
}

// The pointers lead into the strings of words, which must outlive them unchanged. The closing null
// is what exec expects.
std::vector<char *> pointers(std::vector<std::string> &words)
{
    std::vector<char *> out;
    for (std::string &word : words)
        out.push_back(&word[0]);
    out.push_back(nullptr);
    return out;
}

}  // namespace

IocSession::IocSession(const std::string &folder, const std::vector<std::string> &command,
                       const std::vector<std::string> &environment)
{
    // A program that ends early must not take the test with it.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> settings = environment;
    settings.push_back(std::string(markName) + "=end");
    std::vector<std::string> env = environmentWith(settings);
    std::vector<std::string> args = command;
    // Both arrays are built before the fork: allocating memory in the child could block on a lock
    // that another thread held at that moment.
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);

    // Close-on-exec keeps the program from inheriting the extra pipe ends. With a copy of in[1] it
    // would never see the end of its own input. The copies dup2 makes on 0, 1 and 2 do not carry
    // the flag.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Only what is safe after fork until the exec.
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The child's ends must be closed here: while this process held a write end, the readers would
    // never see the end of their stream and end() would wait for them forever.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (pid_ < 0) {
        end();
        return;
    }
    // Both streams are drained all the time, so the program cannot stall on a full pipe while a
    // test waits for something else.
    outputReader_ = std::thread([this] { readStream(output_, out_); });
    errorReader_ = std::thread([this] { readStream(error_, err_); });
}

IocSession::~IocSession()
{
    end();
}

void IocSession::readStream(int fd, std::string &into)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Locked only after read returns, as a blocked read would otherwise shut out the waiting
        // test. Only the end of standard output sets outClosed_.
        std::lock_guard<std::mutex> guard(lock_);
        if (n <= 0) {
            if (&into == &out_)
                outClosed_ = true;
            changed_.notify_all();
            return;
        }
        into.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
    }
}

bool IocSession::sendLine(const std::string &line)
{
    if (input_ < 0)
        return false;
    std::string text = line + "\n";
    size_t done = 0;
    // A pipe may take only part of the text, so the rest is offered again. With SIGPIPE ignored, a
    // program that has gone shows up as a failed write and false.
    while (done < text.size()) {
        ssize_t n = write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Sends the line and then the mark, and returns what was printed in between. With echo, "epics>
// dbgf x", "DBF_LONG: 5" and the mark's own prompt line come down to "DBF_LONG: 5" and its line
// end. When ok ends up false, the text is whatever had arrived.
std::string IocSession::command(const std::string &line, bool *ok)
{
    if (ok)
        *ok = false;
    if (!sendLine(line))
        return "";
    std::string text = untilMark(ok);
    // the shell's prompt for the line, and its echo where there is one
    if (text.compare(0, prompt.size(), prompt) == 0) {
        text.erase(0, prompt.size());
        if (text.compare(0, line.size() + 1, line + "\n") == 0)
            text.erase(0, line.size() + 1);
    }
    return text;
}

std::string IocSession::pending(bool *ok)
{
    if (ok)
        *ok = false;
    return untilMark(ok);
}

std::string IocSession::untilMark(bool *ok)
{
    if (!sendLine(markCommand))
        return "";
    std::unique_lock<std::mutex> guard(lock_);
    size_t at = std::string::npos;
    changed_.wait_until(guard, deadlineFromNow(), [&] {
        // Searched again from consumed_ each time, since the mark may arrive split over two reads.
        at = out_.find(markLine, consumed_);
        return at != std::string::npos || outClosed_;
    });
    // No mark by the deadline or the end of the output: consumed_ stays put, so the same text is
    // seen again by the next call.
    if (at == std::string::npos)
        return out_.substr(consumed_);
    std::string text = out_.substr(consumed_, at - consumed_);
    // Remembered so that passOutput can also find text that this answer already contained.
    lastStart_ = consumed_;
    consumed_ = at + markLine.size();
    guard.unlock();
    // the prompt for the mark, and its echo where there is one
    for (const std::string &end : {prompt + markCommand + "\n", prompt}) {
        // The longer ending is tried first and only one is removed; without an echo just the bare
        // prompt matches.
        if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
            text.erase(text.size() - end.size());
            break;
        }
    }
    if (ok)
        *ok = true;
    return text;
}

// Sends the line afresh on each try, so it must be one that can be repeated. The clock is checked
// after a try, so there is at least one, and last holds the latest answer even on failure.
bool IocSession::poll(const std::string &line, const std::function<bool(const std::string &)> &done,
                      std::string *last)
{
    const Clock::time_point until = deadlineFromNow();
    for (;;) {
        bool ok = false;
        std::string out = command(line, &ok);
        if (last)
            *last = out;
        if (ok && done(out))
            return true;
        if (!ok || Clock::now() > until)
            return false;
        // between tries, give the program's threads the processor
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits for the text in standard output, from the start of the last answer on, and for the end of
// its line; later answers then begin after that line.
bool IocSession::passOutput(const std::string &text)
{
    std::unique_lock<std::mutex> guard(lock_);
    size_t lineEnd = std::string::npos;  // of the line that holds the text
    changed_.wait_until(guard, deadlineFromNow(), [&] {
        size_t at = out_.find(text, lastStart_);
        if (at != std::string::npos)
            lineEnd = out_.find('\n', at);
        return lineEnd != std::string::npos || outClosed_;
    });
    if (lineEnd == std::string::npos)
        return false;
    // The text may lie in an answer already handed out; max keeps consumed_ from moving back and
    // returning old output twice.
    consumed_ = std::max(consumed_, lineEnd + 1);
    return true;
}

std::string IocSession::errors() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return err_;
}

// Looks only from offset from, so the length of errors() taken beforehand leaves out earlier
// messages. The end of the stream does not cut the wait short.
bool IocSession::waitError(const std::string &text, size_t from)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_until(guard, deadlineFromNow(),
                               [&] { return err_.find(text, from) != std::string::npos; });
}

int IocSession::exit()
{
    if (pid_ <= 0)
        return -1;
    sendLine("exit");
    // Closing the input gives the shell an end of file as well, should it not act on the line.
    close(input_);
    input_ = -1;
    const Clock::time_point until = deadlineFromNow();
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Still running at the deadline, or waitpid failed: end() kills what is left and the result is
    // -1.
    if (done != pid_) {
        end();
        return -1;
    }
    // The process has been reaped and its number may be reused, so end() must not signal it.
    pid_ = -1;
    end();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// May be called repeatedly, as each step checks what is still open. The order matters: kill and
// reap, join the readers, and only then close the descriptors they were reading.
void IocSession::end()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    // The readers see the end of their streams once the program is gone.
    if (outputReader_.joinable())
        outputReader_.join();
    if (errorReader_.joinable())
        errorReader_.join();
    for (int *fd : {&output_, &error_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

}  // namespace cantest
