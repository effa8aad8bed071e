/* stressConsole.cpp: standard error through a pipe. The interrupt routine
 * says every frame it could not queue ("Warning: CANbus receive queue
 * overflow"): counting those lines gives the queue-full losses. Its other
 * messages are counted and dropped; anything else goes on to the real
 * standard error, and so do the sanitizers' reports, which are sent there
 * directly (a report must not wait for this reader). */
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "stress.h"

namespace stress {

namespace {

const char overflowLine[] = "Warning: CANbus receive queue overflow";
const char *const driverLines[] = {
    "t810ISR: CANbus off event",
    "t810ISR: CANbus error event",
    "t810ISR: CANbus OK",
};
const char syncLine[] = "stress: console sync ";

struct Console {
    int realStderr = -1;
    int readEnd = -1;
    std::atomic<unsigned long> overflows{0};
    std::mutex lock;
    std::condition_variable synced;
    unsigned long syncsSent = 0, syncsSeen = 0;
};

Console &console()
{
    static auto *c = new Console;   /* never destroyed: the reader runs to the end */
    return *c;
}

void passOn(const std::string &line)
{
    std::string text = line + "\n";
    const char *at = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(console().realStderr, at, left);
        if (n <= 0)
            return;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

void take(const std::string &line)
{
    Console &c = console();
    if (line.find(overflowLine) != std::string::npos) {
        c.overflows++;
        return;
    }
    for (const char *known : driverLines)
        if (line == known)
            return;
    if (line.compare(0, sizeof syncLine - 1, syncLine) == 0) {
        std::lock_guard<std::mutex> hold(c.lock);
        c.syncsSeen++;
        c.synced.notify_all();
        return;
    }
    passOn(line);
}

void readLoop()
{
    Console &c = console();
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(c.readEnd, chunk, sizeof chunk);
        if (n <= 0)
            return;
        pending.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            take(pending.substr(start, end - start));
        pending.erase(0, start);
    }
}

} // namespace

void captureConsole()
{
    Console &c = console();
    int ends[2];
    if (pipe(ends) != 0)
        return;
    c.realStderr = dup(2);
    c.readEnd = ends[0];
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(c.realStderr)));
#endif
    dup2(ends[1], 2);
    close(ends[1]);
    std::thread(readLoop).detach();
}

void syncConsole()
{
    Console &c = console();
    if (c.readEnd < 0)
        return;
    unsigned long mine;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        mine = ++c.syncsSent;
    }
    std::string line = syncLine + std::to_string(mine) + "\n";
    if (write(2, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return;
    std::unique_lock<std::mutex> hold(c.lock);
    c.synced.wait(hold, [&] { return c.syncsSeen >= mine; });
}

unsigned long queueOverflowMessages()
{
    return console().overflows.load();
}

} // namespace stress
