/* outputCapture.cpp: standard output and error into a pipe, drained by a
 * thread. Every read is made under the lock, so text() can take what is
 * in the pipe at once: a line written before text() is called is in it,
 * whether or not the drainer has woken up yet. */
#include "support/outputCapture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

namespace cantest {

OutputCapture::OutputCapture()
{
    fflush(stdout);
    fflush(stderr);
    if (pipe(pipe_) != 0 || pipe(stop_) != 0) return;
    fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    for (int fd = 1; fd <= 2; ++fd) {
        saved_[fd - 1] = dup(fd);
        dup2(pipe_[1], fd);
    }
    drainer_ = std::thread([this] { drainLoop(); });
}

OutputCapture::~OutputCapture()
{
    if (!drainer_.joinable()) return;
    fflush(stdout);
    fflush(stderr);
    for (int fd = 1; fd <= 2; ++fd) {
        dup2(saved_[fd - 1], fd);
        close(saved_[fd - 1]);
    }
    close(pipe_[1]);
    char stop = 0;
    while (write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    drainer_.join();
    std::string captured = text();
    close(pipe_[0]);
    pipe_[0] = -1;
    close(stop_[0]);
    close(stop_[1]);
    fwrite(captured.data(), 1, captured.size(), stdout);
    fflush(stdout);
}

void OutputCapture::drainLocked()
{
    char chunk[512];
    for (ssize_t n; (n = read(pipe_[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            text_.append(chunk, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;   /* EAGAIN: empty for now */
    }
}

void OutputCapture::drainLoop()
{
    for (;;) {
        pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            drainLocked();
        }
        grew_.notify_all();
        if (fds[1].revents) return;
    }
}

std::string OutputCapture::text()
{
    fflush(stdout);
    fflush(stderr);
    std::lock_guard<std::mutex> hold(lock_);
    if (pipe_[0] >= 0) drainLocked();
    return text_;
}

bool OutputCapture::waitFor(const std::string &part, double seconds)
{
    fflush(stdout);
    fflush(stderr);
    std::unique_lock<std::mutex> hold(lock_);
    return grew_.wait_for(hold, std::chrono::duration<double>(seconds), [&] {
        if (pipe_[0] >= 0) drainLocked();
        return text_.find(part) != std::string::npos;
    });
}

}  // namespace cantest
