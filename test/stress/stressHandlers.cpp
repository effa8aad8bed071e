/* stressHandlers.cpp: one thread registering and deleting message handlers
 * on the flood's identifiers, which carry frames all the time.
 *
 * The receive thread's hook numbers its dispatches. When canMsgDelete has
 * returned, the deleter notes the dispatch under way; a call of that
 * handler in a later dispatch began after the delete returned, which must
 * not happen (a call already under way may run on). Three kinds:
 *   plain    registered, deleted later by this thread;
 *   self     deletes itself in its first call;
 *   gate     holds the receive thread in its first call until this
 *            thread's canMsgDelete has returned and a few milliseconds
 *            more (the receive queue fills meanwhile): canMsgDelete must
 *            not wait for the handler, or the gate never opens.
 * Contexts are freed only once the receive thread is two dispatches past
 * the delete, so a late call would find its context (and be reported),
 * while the driver's own entries are left to ASan. */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "stress.h"

namespace stress {

namespace {

enum class Kind { plain, self, gate };

struct Context {
    Kind kind = Kind::plain;
    int bus = 0;
    unsigned id = 0;
    std::atomic<bool> deleted{false};
    std::atomic<std::uint64_t> deletedAt{0};    /* the dispatch when the delete returned */
    std::atomic<int> calls{0};
    std::atomic<int> inCall{0};
    std::atomic<int> deletes{0};                /* canMsgDelete calls that returned 0 */
    /* gate */
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, open = false;
};

std::atomic<bool> running{false};
std::thread churnThread;
double slowness = 1;
thread_local std::uint64_t currentDispatch = 0;   /* the receive thread's */

void handler(void *user, const canFrame *frame);

void markDeleted(Context &c, std::uint64_t at)
{
    c.deletedAt = at;
    c.deleted = true;
    c.deletes++;
}

void holdAtGate(Context &c)
{
    std::unique_lock<std::mutex> hold(c.lock);
    c.entered = true;
    c.changed.notify_all();
    const auto patience = std::chrono::duration<double>(20.0 * slowness);
    if (!c.changed.wait_for(hold, patience, [&] { return c.open; })) {
        violation("canMsgDelete on %s did not return while the handler of 0x%03x ran",
                  busName(c.bus), c.id);
        c.open = true;
    }
}

void handler(void *user, const canFrame *frame)
{
    Context &c = *static_cast<Context *>(user);
    c.inCall++;
    c.calls++;
    if (c.deleted.load() && currentDispatch > c.deletedAt.load())
        violation("a handler of 0x%03x on %s was called after its canMsgDelete had returned",
                  c.id, busName(c.bus));
    if (frame->identifier != c.id)
        violation("a handler of 0x%03x on %s was called with a frame of 0x%03x", c.id,
                  busName(c.bus), frame->identifier);
    if (c.calls.load() == 1) {
        if (c.kind == Kind::self) {
            const epicsInt32 status = canMsgDelete(bus(c.bus).device, c.id, handler, &c);
            if (status == 0)
                markDeleted(c, currentDispatch);
            else if (status != canErrNoHandler)
                violation("canMsgDelete of its own entry returned %d", status);
        } else if (c.kind == Kind::gate) {
            holdAtGate(c);
        }
    }
    c.inCall--;
}

/* Contexts deleted, freed once the receive thread is two dispatches on. */
std::deque<Context *> retired;

void releaseRetired(bool all)
{
    while (!retired.empty()) {
        Context *c = retired.front();
        if (!all && (dispatchCount() < c->deletedAt.load() + 2 || c->inCall.load() != 0))
            return;
        if (c->deletes.load() != 1)
            violation("a handler of 0x%03x on %s was deleted %d times", c->id, busName(c->bus),
                      c->deletes.load());
        retired.pop_front();
        delete c;
    }
}

void remove(Context *c)
{
    const epicsInt32 status = canMsgDelete(bus(c->bus).device, c->id, handler, c);
    if (status == 0)
        markDeleted(*c, dispatchCount());
    else if (!(status == canErrNoHandler && c->kind == Kind::self))
        violation("canMsgDelete on %s of 0x%03x returned %d", busName(c->bus), c->id, status);
    retired.push_back(c);
}

bool waitEntered(Context &c, double seconds)
{
    std::unique_lock<std::mutex> hold(c.lock);
    return c.changed.wait_for(hold, std::chrono::duration<double>(seconds),
                              [&] { return c.entered; });
}

void openGate(Context &c)
{
    std::lock_guard<std::mutex> hold(c.lock);
    c.open = true;
    c.changed.notify_all();
}

/* The gate: held until the delete has returned, then a stall. */
void gateRound(Context *c, std::mt19937 &rng)
{
    const bool entered = waitEntered(*c, 0.5 * slowness);
    remove(c);
    if (entered) {
        figures().stalls++;
        figures().faults++;
        /* mostly short; one in five long enough for the receive queue to fill */
        const unsigned micros = rng() % 5 ? 1000 + rng() % 9000 : 100000 + rng() % 100000;
        std::this_thread::sleep_for(std::chrono::duration<double>(slowness * micros * 1e-6));
    }
    openGate(*c);
}

void churn(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Context *> live;
    while (running.load()) {
        const unsigned pick = rng() % 100;
        if (live.size() >= 48 || (!live.empty() && pick < 45)) {
            const size_t k = rng() % live.size();
            Context *c = live[k];
            live[k] = live.back();
            live.pop_back();
            remove(c);
        } else {
            auto *c = new Context;
            c->kind = pick < 80 ? Kind::plain : pick < 92 ? Kind::self : Kind::gate;
            c->bus = static_cast<int>(rng() % busCount);
            c->id = idBase(c->bus) + floodOffset + rng() % floodIds;
            const epicsInt32 status = canMessage(bus(c->bus).device, c->id, handler, c);
            figures().registrations++;
            if (status != 0) {
                violation("canMessage on %s of 0x%03x returned %d", busName(c->bus), c->id, status);
                delete c;
            } else if (c->kind == Kind::gate) {
                gateRound(c, rng);
            } else {
                live.push_back(c);
            }
        }
        /* a pair never registered is refused */
        if (pick == 99 && canMsgDelete(bus(0).device, idBase(0) + floodOffset, handler, nullptr) !=
                              canErrNoHandler)
            violation("canMsgDelete of a handler never registered did not say so");
        releaseRetired(false);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (Context *c : live)
        remove(c);
}

} // namespace

void onDispatch(std::uint64_t number)
{
    currentDispatch = number;
}

void startHandlerChurn(unsigned seed, double slow)
{
    slowness = slow;
    running = true;
    churnThread = std::thread(churn, seed);
}

void stopHandlerChurn()
{
    running = false;
    churnThread.join();
}

/* Once the receive thread is at rest. */
void releaseHandlerContexts()
{
    releaseRetired(true);
}

} // namespace stress
