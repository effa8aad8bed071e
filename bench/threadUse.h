/* threadUse.h: what a thread of this process has used, for the cost rows:
 * processor time (the kernel's per-thread clock), context switches
 * (voluntary: it waited or slept; involuntary: it was preempted) and
 * futex calls (the kernel's syscall tracepoint, counted per thread with
 * perf_event_open; where that is not allowed the count is -1 and the rows
 * say "not counted"). Linux only, benchmarks only. */
#ifndef INC_threadUse_H
#define INC_threadUse_H

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace threaduse {

/* The tracepoint's id, or -1 (read once, before any counter is opened). */
inline long futexTracepoint()
{
    static const long id = [] {
        for (const char *dir : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
            std::ifstream f(std::string(dir) + "/events/syscalls/sys_enter_futex/id");
            long v = -1;
            if (f >> v) return v;
        }
        return -1L;
    }();
    return id;
}

/* A counter of the futex calls of thread tid (0: the calling thread), or -1. */
inline int openFutexCounter(long tid)
{
    const long id = futexTracepoint();
    if (id < 0) return -1;
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof attr;
    attr.config = static_cast<std::uint64_t>(id);
    attr.sample_period = 0;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, static_cast<pid_t>(tid), -1, -1, 0));
}

inline long long readCounter(int fd)
{
    std::uint64_t v = 0;
    if (fd < 0 || read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return -1;
    return static_cast<long long>(v);
}

/* Processor time of the calling thread, nanoseconds. */
inline std::int64_t ownCpuNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline long gettid() { return static_cast<long>(syscall(SYS_gettid)); }

/* This process's thread ids, with their names if asked for. */
inline std::vector<std::string> threadIds(const char *named = nullptr)
{
    std::vector<std::string> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (dirent *task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            if (named) {
                std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
                std::string name;
                std::getline(comm, name);
                if (name != named) continue;
            }
            ids.push_back(task->d_name);
        }
        closedir(tasks);
    }
    return ids;
}

/* What some threads have used so far, added up. */
struct Use {
    double cpu = 0;                     /* seconds */
    long voluntary = 0, involuntary = 0;

    Use operator-(const Use &o) const
    {
        Use d;
        d.cpu = cpu - o.cpu;
        d.voluntary = voluntary - o.voluntary;
        d.involuntary = involuntary - o.involuntary;
        return d;
    }
};

/* From /proc: processor time in clock ticks (utime and stime of stat;
 * 10 ms a tick, fine over seconds) and the switch counts of status. */
inline Use useOf(const std::vector<std::string> &ids)
{
    Use u;
    double ticks = 0;
    for (const std::string &id : ids) {
        const std::string dir = "/proc/self/task/" + id;
        std::ifstream stat(dir + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        if (text.empty()) continue;
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 13 && fields >> field; ++i) {
        }
        unsigned long user = 0, system = 0;
        fields >> user >> system;
        ticks += static_cast<double>(user + system);
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.voluntary += std::atol(line.c_str() + 24);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) u.involuntary += std::atol(line.c_str() + 27);
        }
    }
    u.cpu = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    return u;
}

} // namespace threaduse

#endif /* INC_threadUse_H */
