/* simEngine.cpp: simulated time and the engine thread that runs bus events
 * in order of time. */
#include "simCore.h"

#include <cmath>

namespace sim {
namespace detail {

using Clock = std::chrono::steady_clock;

Core::Core()
{
    rebase(TimeMode::realTime, 1.0);
}

ApiLock::ApiLock()
{
    Core &c = core();
    ++c.contenders;
    lock_ = std::unique_lock<std::mutex>(c.mu);
    --c.contenders;
}

void Core::notifyChanged()
{
    {
        std::lock_guard<std::mutex> g(changeMu);
        ++changeGen;
    }
    changeCv.notify_all();
    changed.notify_all();
}

Nanos Core::now() const
{
    if (mode == TimeMode::fast || paused)
        return fastNow;
    double wall = std::chrono::duration<double, std::nano>(Clock::now() - anchorWall).count();
    return anchorVirtual + static_cast<Nanos>(wall * scale);
}

Clock::time_point Core::wallFor(Nanos at) const
{
    double wall = static_cast<double>(at - anchorVirtual) / scale;
    return anchorWall + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double, std::nano>(wall));
}

void Core::rebase(TimeMode m, double s)
{
    Nanos t = now();
    mode = m;
    scale = m == TimeMode::realTime ? 1.0 : (s > 0 ? s : 1.0);
    anchorVirtual = t;
    anchorWall = Clock::now();
    fastNow = t;
}

void Core::schedule(Nanos at, std::function<void()> action)
{
    events.push(Event{at, seq++, std::move(action)});
    engineWake.notify_all();
}

bool Core::quiet(const Deliveries &snapshot) const
{
    for (auto &carrier : carriers)
        for (auto &m : carrier) {
            if (!m || !(m->running || m->deliveryDue()))
                continue;
            /* a stuck line has been served once since; a module seated
             * during the wait counts from 0 */
            auto before = snapshot.find(m.get());
            if (m->delivered <= (before == snapshot.end() ? 0u : before->second))
                return false;
        }
    return true;
}

void Core::waitQuiet(std::unique_lock<std::mutex> &lock)
{
    /* In fast mode time only moves on once every interrupt that the last
     * event raised has been served, so the order of bus events and
     * interrupt routines does not depend on thread scheduling. A routine
     * that never returns holds the engine up for at most the cap. */
    Deliveries snapshot;
    for (auto &carrier : carriers)
        for (auto &m : carrier)
            if (m)
                snapshot[m.get()] = m->delivered;
    auto cap = Clock::now() + std::chrono::seconds(5);
    changed.wait_until(lock, cap, [&] { return stopping || quiet(snapshot); });
}

void Core::engineLoop()
{
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping) {
        if (events.empty() || paused) {
            engineWake.wait(lock);
            continue;
        }
        if (mode == TimeMode::fast) {
            waitQuiet(lock);
            if (stopping || paused || events.empty())
                continue;
        } else {
            auto due = wallFor(events.top().at);
            if (Clock::now() < due) {
                engineWake.wait_until(lock, due);
                continue;
            }
        }
        Event ev = events.top();
        events.pop();
        if (mode == TimeMode::fast && ev.at > fastNow)
            fastNow = ev.at;
        ev.action();
        notifyChanged();
        if (contenders.load() > 0) {
            lock.unlock();
            while (contenders.load() > 0)
                std::this_thread::yield();
            lock.lock();
        }
    }
}

void Core::startThreads()
{
    stopping = false;
    engine = std::thread([this] { engineLoop(); });
}

void Core::stopThreads(std::unique_lock<std::mutex> &lock)
{
    stopping = true;
    engineWake.notify_all();
    notifyChanged();
    std::vector<std::thread> threads;
    for (auto &carrier : carriers)
        for (auto &m : carrier)
            if (m) {
                m->wake.notify_all();
                if (m->deliveryThread.joinable())
                    threads.push_back(std::move(m->deliveryThread));
            }
    if (engine.joinable())
        threads.push_back(std::move(engine));
    lock.unlock();
    for (auto &t : threads)
        t.join();
    lock.lock();
}

void Core::clearLocked()
{
    windows.clear();
    buses.clear();
    carriers.clear();
    events = decltype(events)();
    paused = false;
    fastNow = 0;
    anchorVirtual = 0;
    rebase(TimeMode::realTime, 1.0);
    anchorVirtual = 0;
    fastNow = 0;
    epochMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
}

} // namespace detail
} // namespace sim
