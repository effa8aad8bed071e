/* simEngine.cpp: simulated time, the domains' engine threads that run bus
 * events in order of time and call interrupt routines, and the locks. */
#include "simCore.h"

#include "simInterruptContext.h"

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#ifndef SYS_futex
#define SYS_futex SYS_futex_time64
#endif

namespace sim {
namespace detail {

__attribute__((tls_model("initial-exec"))) thread_local Domain *engineHere = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local WindowCache windowCache;

namespace {

void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/* In real time the engine sleeps until a window before an event and
 * spins the rest of the way: it runs the event within a microsecond or
 * two of its time, where a sleep alone wakes some microseconds late, and
 * tens at times. The window is the recent worst lateness of its sleeps
 * and half that again, plus a margin, within these bounds. */
constexpr std::chrono::nanoseconds spinLeast{std::chrono::microseconds(3)};
constexpr std::chrono::nanoseconds spinMost{std::chrono::microseconds(20)};
constexpr std::chrono::nanoseconds spinMargin{std::chrono::microseconds(2)};

/* Nanoseconds as a count, held to about 31 years either way: beyond the
 * range of the count a conversion would be undefined. */
Nanos saturated(double nanos)
{
    constexpr double limit = 1e18;
    if (!(nanos < limit))
        return static_cast<Nanos>(limit);   /* NaN too */
    if (nanos < -limit)
        return static_cast<Nanos>(-limit);
    return static_cast<Nanos>(nanos);
}

} // namespace

void DomainMutex::lockContended()
{
    /* holders keep it for a fraction of a microsecond: spinning through
     * that costs less than sleeping and being woken, which takes tens */
    for (int i = 0; i < 200; ++i) {
        if (state_.load(std::memory_order_relaxed) == 0 && try_lock())
            return;
        cpuPause();
    }
    while (state_.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&state_), FUTEX_WAIT_PRIVATE, 2,
                nullptr, nullptr, 0);
}

void DomainMutex::wakeOne()
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&state_), FUTEX_WAKE_PRIVATE, 1,
            nullptr, nullptr, 0);
}

DomainLock lockDomain(Domain &d)
{
    ++d.contenders;
    DomainLock lock(d.mu);
    --d.contenders;
    return lock;
}

ModuleLock::ModuleLock(ModuleState *m) : structure_(core().structure)
{
    domain_ = lockDomain(*m->domain.load());
}

BusLock::BusLock(BusState *b) : structure_(core().structure)
{
    domain_ = lockDomain(*b->domain);
}

void WindowLock::find(const volatile void *window)
{
    Domain *engine = engineHere;
    ModuleState *m;
    if (!engine) {
        Core &c = core();
        c.structure.lock_shared();
        structure_ = &c.structure;
        m = c.windowLocked(window);
    } else if (!(m = windowCache.find(window))) {
        Core &c = core();
        std::shared_lock<std::shared_mutex> structure(c.structure);
        m = c.windowLocked(window);
        if (m)
            windowCache.add(window, m);
    }
    if (!m)
        return;
    for (;;) {                          /* the module may move to another bus */
        Domain *d = m->domain.load(std::memory_order_acquire);
        if (d == engine) {
            d->mu.lock();
        } else {
            ++d->contenders;            /* its engine steps aside */
            d->mu.lock();
            --d->contenders;
        }
        if (m->domain.load(std::memory_order_relaxed) == d) {
            domain_ = d;
            break;
        }
        d->mu.unlock();
    }
    module_ = m;
}

/* ---- Domain ---------------------------------------------------------------- */

Domain::Domain(Core *c, BusState *b) : core(c), bus(b)
{
    events.reserve(64);
}

Domain::~Domain()
{
    for (const Event &ev : events)
        if (ev.kind == EventKind::action)
            delete static_cast<std::function<void()> *>(ev.target);
}

void Domain::learnWakeUp(std::chrono::nanoseconds late)
{
    /* a late wake-up counts at once; it is forgotten over some thousand
     * sleeps (a few tenths of a second on a busy bus) */
    wakeLate = std::max(late, wakeLate - wakeLate / 1024);
    spinWindow = std::clamp(wakeLate + wakeLate / 2 + spinMargin, spinLeast, spinMost);
}

Nanos Domain::now() const
{
    if (inEvent || mode == TimeMode::fast || paused)
        return fastNow;
    double wall = std::chrono::duration<double, std::nano>(WallClock::now() - anchorWall).count();
    Nanos t = anchorVirtual + saturated(wall * scale);
    return t > fastNow ? t : fastNow;
}

WallClock::time_point Domain::wallFor(Nanos at) const
{
    /* a far event at a slow scale lies beyond what the wall clock holds:
     * it is as good as never */
    double wall = static_cast<double>(at - anchorVirtual) / scale;
    return anchorWall + std::chrono::duration_cast<WallClock::duration>(
                            std::chrono::nanoseconds(saturated(wall)));
}

void Domain::setClock(TimeMode m, double s, Nanos atVirtual, WallClock::time_point atWall,
                      Nanos fast, bool pause)
{
    mode = m;
    scale = m == TimeMode::realTime ? 1.0 : (s > 0 ? s : 1.0);
    anchorVirtual = atVirtual;
    anchorWall = atWall;
    fastNow = fast;
    paused = pause;
    notifyEngine();
}

void Domain::schedule(Nanos at, EventKind kind, void *target, std::uint64_t gen)
{
    events.push_back(Event{at, seq++, target, gen, kind});
    std::push_heap(events.begin(), events.end(), std::greater<Event>());
    scheduled.fetch_add(1, std::memory_order_relaxed);
    notifyEngine();
}

void Domain::scheduleAction(Nanos at, std::function<void()> action)
{
    schedule(at, EventKind::action, new std::function<void()>(std::move(action)));
}

void Domain::cancelFrameEvents(BusState *b)
{
    auto ofFrame = [b](const Event &ev) {
        return ev.target == b && ev.kind != EventKind::arbitrate && ev.kind != EventKind::action;
    };
    events.erase(std::remove_if(events.begin(), events.end(), ofFrame), events.end());
    std::make_heap(events.begin(), events.end(), std::greater<Event>());
}

bool Domain::nextInLine() const
{
    if (!inEvent || paused || stopping)
        return false;
    if (!events.empty() && events.front().at <= fastNow)
        return false;                   /* something else is due first */
    for (ModuleState *m : modules)
        if (m->deliveryDue())
            return false;               /* interrupts come before the next event */
    return true;
}

void Domain::notifyEngine()
{
    if (engineWaiting)
        wake.notify_one();
}

void Domain::start()
{
    stopping = false;
    engine = std::thread([this] { engineLoop(); });
}

void Domain::attachModule(ModuleState *m)
{
    modules.push_back(m);
    m->domain.store(this);
    m->lineChanged();
}

void Domain::detachModule(ModuleState *m)
{
    modules.erase(std::remove(modules.begin(), modules.end(), m), modules.end());
}

void Domain::deliver(ModuleState &m, DomainLock &lock)
{
    m.servedPhase = phase;
    m.latched = false;
    m.running = true;
    ipmIsr routine = m.isr;
    void *parameter = m.isrParameter;
    /* the routine's register accesses, and other threads', need the lock */
    lock.unlock();
    interruptEnter();
    routine(parameter);
    interruptExit();
    lock.lock();
    m.running = false;
    ++m.delivered;
    m.lineChanged();
    core->notifyChanged();
}

bool Domain::serveInterrupts(DomainLock &lock)
{
    /* every module whose line is asserted or whose request is latched is
     * served once, in seat order; one that becomes due meanwhile too */
    ++phase;
    bool any = false;
    for (bool found = true; found && !stopping;) {
        found = false;
        for (ModuleState *m : modules)
            if (m->servedPhase != phase && m->deliveryDue()) {
                deliver(*m, lock);
                any = found = true;
                break;                  /* the list may have changed meanwhile */
            }
    }
    return any;
}

bool Domain::passChangesOn(DomainLock &lock, bool now, WallClock::time_point *retry)
{
    if (retry)
        *retry = WallClock::time_point::max();
    if (!changePending)
        return false;
    if (core->changeWaiters.load(std::memory_order_relaxed) == 0) {
        changePending = false;
        return false;
    }
    WallClock::time_point t = WallClock::now();
    if (!now && t < lastNotified + notifyEvery) {
        if (retry)
            *retry = lastNotified + notifyEvery;
        return false;
    }
    changePending = false;
    lastNotified = t;
    /* not with the lock held: a waiter woken on this processor may run at
     * once, and would find the lock taken by the thread it displaced */
    lock.unlock();
    core->wakeWaiters();
    lock.lock();
    return true;
}

void Domain::stepAside(DomainLock &lock)
{
    lock.unlock();
    while (contenders.load() > 0)
        std::this_thread::yield();
    lock.lock();
}

void Domain::engineLoop()
{
    engineHere = this;
    pthread_setname_np(pthread_self(), "simBus");   /* as top -H and the benchmarks name it */
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);   /* wake on time in real time */
    DomainLock lock(mu);
    bool fifo = false, fifoRefused = false;
    while (!stopping) {
        /* On simulated time that follows the clock the engine stands for
         * the hardware and its interrupts, which no thread delays: it runs
         * above every thread where the process may (ordinary threads of a
         * busy machine made its events, and so the interrupt routines, tens
         * of microseconds late, and at times milliseconds). In fast mode it
         * runs flat out and stays an ordinary thread. */
        if (!fifoRefused && (mode != TimeMode::fast) != fifo) {
            const bool want = !fifo;
            sched_param param{};
            param.sched_priority = want ? sched_get_priority_max(SCHED_FIFO) : 0;
            if (pthread_setschedparam(pthread_self(), want ? SCHED_FIFO : SCHED_OTHER, &param) == 0)
                fifo = want;
            else
                fifoRefused = true;
        }
        /* In every mode an event runs only once every interrupt raised so
         * far has been served, so the order of bus events and interrupt
         * routines does not depend on thread scheduling. */
        serveInterrupts(lock);
        if (stopping)
            break;
        bool stuck = false;             /* a line that stays asserted is served again */
        for (ModuleState *m : modules)
            stuck = stuck || m->deliveryDue();
        bool waitForTime = false;
        if (!paused && !events.empty() && mode != TimeMode::fast) {
            WallClock::time_point due = wallFor(events.front().at), t = WallClock::now();
            if (t < due && due - t <= spinWindow) {
                /* Close to it: a timed sleep would wake some microseconds
                 * late, so spin, with the lock free, until then or until
                 * something else is scheduled. */
                passChangesOn(lock, false);
                std::uint32_t seen = scheduled.load(std::memory_order_relaxed);
                lock.unlock();
                while (WallClock::now() < due && scheduled.load(std::memory_order_relaxed) == seen)
                    cpuPause();
                lock.lock();
                continue;
            }
            waitForTime = t < due;
        }
        if (paused || events.empty() || waitForTime) {
            if (stuck) {
                passChangesOn(lock, false);
                lock.unlock();
                /* above every thread a yield would give way to none of
                 * them, the one holding the line up included */
                if (fifo)
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                else
                    std::this_thread::yield();
                lock.lock();
                continue;
            }
            /* a change is passed on before long, even between close events;
             * passing it on lets go of the lock: then look at all again */
            WallClock::time_point retry;
            if (passChangesOn(lock, !waitForTime, &retry))
                continue;
            engineWaiting = true;
            if (waitForTime) {
                const WallClock::time_point sleepTo = wallFor(events.front().at) - spinWindow,
                                            until = std::min(sleepTo, retry);
                if (wake.wait_until(lock, until) == std::cv_status::timeout && until == sleepTo)
                    learnWakeUp(WallClock::now() - until);
            } else {
                wake.wait(lock);
            }
            engineWaiting = false;
            continue;
        }
        std::pop_heap(events.begin(), events.end(), std::greater<Event>());
        Event ev = events.back();
        events.pop_back();
        if (mode != TimeMode::fast && ev.at >= anchorVirtual) {
            Nanos late = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             WallClock::now() - wallFor(ev.at)).count();
            if (late > lateAfter)
                ++lateEvents;
            if (late > maxLate)
                maxLate = late;
        }
        if (ev.at > fastNow)
            fastNow = ev.at;
        inEvent = true;
        dispatch(ev);
        inEvent = false;
        core->notifyChanged();
        passChangesOn(lock, false);
        /* only in fast mode does the engine run events back to back for
         * long; otherwise it lets go of the lock between events anyway,
         * and waiting here for a thread to be scheduled would make it late */
        if (mode == TimeMode::fast && contenders.load() > 0)
            stepAside(lock);
    }
    passChangesOn(lock, true);
    engineHere = nullptr;
}

void Domain::dispatch(const Event &ev)
{
    switch (ev.kind) {
    case EventKind::arbitrate:
        static_cast<BusState *>(ev.target)->arbitrate();
        break;
    case EventKind::acknowledgeSlot:
        static_cast<BusState *>(ev.target)->acknowledgeSlot(ev.gen);
        break;
    case EventKind::receivePoint:
        static_cast<BusState *>(ev.target)->receivePoint(ev.gen);
        break;
    case EventKind::transmitPoint:
        static_cast<BusState *>(ev.target)->transmitPoint(ev.gen);
        break;
    case EventKind::busFree:
        static_cast<BusState *>(ev.target)->busFree(ev.gen);
        break;
    case EventKind::cutError:
        static_cast<BusState *>(ev.target)->cutError(ev.gen);
        break;
    case EventKind::recoveryDone:
        static_cast<Controller *>(ev.target)->finishRecovery(ev.gen);
        break;
    case EventKind::nodeBack:
        static_cast<NodeState *>(ev.target)->backOnBus();
        break;
    case EventKind::periodic: {
        auto *p = static_cast<PeriodicSend *>(ev.target);
        p->node->periodic(*p);
        break;
    }
    case EventKind::action: {
        std::unique_ptr<std::function<void()>> action(
            static_cast<std::function<void()> *>(ev.target));
        (*action)();
        break;
    }
    }
}

/* ---- Core ------------------------------------------------------------------- */

Core::Core() = default;

void Core::wakeWaiters()
{
    {
        std::lock_guard<std::mutex> g(changeMu);
        ++changeGen;
    }
    changeCv.notify_all();
}

bool waitChanged(double timeoutSeconds, const std::function<bool()> &pred)
{
    Core &c = core();
    auto deadline = WallClock::now() + std::chrono::duration_cast<WallClock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
    ++c.changeWaiters;
    struct Leave {
        Core &c;
        ~Leave() { --c.changeWaiters; }
    } leave{c};
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> g(c.changeMu);
            seen = c.changeGen;
        }
        /* a change after the generation was read wakes the wait below */
        if (pred())
            return true;
        std::unique_lock<std::mutex> g(c.changeMu);
        if (!c.changeCv.wait_until(g, deadline, [&] { return c.changeGen != seen; })) {
            g.unlock();
            return pred();
        }
    }
}

Nanos Core::latestNow()
{
    Nanos t = 0;
    forEachDomain([&t](Domain &d) {
        auto lock = lockDomain(d);
        Nanos n = d.now();
        if (n > t)
            t = n;
    });
    return t;
}

void Core::stopEngines()
{
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::shared_mutex> s(structure);
        forEachDomain([&threads](Domain &d) {
            auto lock = lockDomain(d);
            d.stopping = true;
            d.wake.notify_all();
            if (d.engine.joinable())
                threads.push_back(std::move(d.engine));
        });
    }
    /* an interrupt routine under way runs to its end, and may still reach
     * the simulation meanwhile */
    for (auto &t : threads)
        t.join();
}

void Core::clear()
{
    windows.clear();
    carriers.clear();
    buses.clear();
    loose.reset();
    mode = TimeMode::realTime;
    scale = 1.0;
    paused = false;
    epochMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    anchorVirtual = 0;
    anchorWall = WallClock::now();
    loose = std::make_unique<Domain>(this, nullptr);
    loose->setClock(mode, scale, anchorVirtual, anchorWall, 0, false);
    loose->start();
}

} // namespace detail

InterruptMarks interruptMarks;

void setInterruptMarks(void (*enter)(), void (*exit)())
{
    interruptMarks.enter.store(enter, std::memory_order_release);
    interruptMarks.exit.store(exit, std::memory_order_release);
}

} // namespace sim
