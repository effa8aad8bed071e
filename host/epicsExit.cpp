// epicsExit.cpp: exit hooks, run once, newest first, by epicsExit or at
// normal process exit.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "epicsExit.h"
#include "hostHooks.h"

namespace {

using Hook = std::pair<void (*)(void *), void *>;

struct Hooks {
    std::mutex lock;
    std::vector<Hook> list;
    bool registered = false;  // with std::atexit
};

Hooks &hooks()
{
    static auto *h = new Hooks;  // never destroyed: needed at exit
    return *h;
}

// Takes each hook off the list before running it, so that every hook runs
// once however often this is called, and hooks may add hooks.
int runHooks()
{
    Hooks &h = hooks();
    for (int ran = 0;; ran++) {
        Hook hook;
        {
            std::lock_guard<std::mutex> guard(h.lock);
            if (h.list.empty())
                return ran;
            hook = h.list.back();
            h.list.pop_back();
        }
        hook.first(hook.second);
    }
}

extern "C" void runHooksAtExit()
{
    runHooks();
}

}  // namespace

extern "C" {

int hostRunExitHooks(void)
{
    return runHooks();
}

int epicsAtExit(void (*epicsExitFunc)(void *arg), void *arg)
{
    if (!epicsExitFunc)
        return -1;
    Hooks &h = hooks();
    std::lock_guard<std::mutex> guard(h.lock);
    if (!h.registered) {
        if (std::atexit(runHooksAtExit) != 0)
            return -1;
        h.registered = true;
    }
    try {
        h.list.emplace_back(epicsExitFunc, arg);
    } catch (...) {
        return -1;
    }
    return 0;
}

void epicsExit(int status)
{
    runHooks();
    // Give other threads a moment to finish what the hooks started.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::exit(status);
}

}  // extern "C"
