/* stressHandlers.cpp: one thread registering and deleting message handlers
 * on the flood's identifiers, which carry frames all the time.
 *
 * The receive hook numbers the frames the receive thread takes, before it
 * dispatches each. When canMsgDelete has returned, the deleter notes the
 * dispatch under way; a call of that handler in a later dispatch began
 * after the delete returned, which must not happen (a call already under
 * way may run on). Three kinds:
 *   plain    registered, deleted later by this thread;
 *   self     deletes itself in its first call;
 *   gate     holds the receive thread in its first call until this
 *            thread's canMsgDelete has returned and a few milliseconds
 *            more (the receive queue fills meanwhile): canMsgDelete must
 *            not wait for the handler, or the gate never opens. A handler
 *            registered after it on the same identifier, deleted while the
 *            gate holds the walk, must not be called in that walk either.
 * And now and then a handler on an identifier of no other churn handler
 * is deleted while the receive hook holds a frame of that identifier,
 * taken from the queue and not yet dispatched: that dispatch must not call
 * it.
 * Contexts are freed only once the receive thread is two dispatches past
 * the delete, so a late call would find its context (and be reported),
 * while the driver's own entries are left to ASan. */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <cstdint>

#include "stress.h"
#include "support/patience.h"

namespace stress {

namespace {

enum class Kind { plain, self, gate };

/* Holds the receive thread where it is entered until opened. */
struct Hold {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, open = false;

    /* false if nobody opened it within the patience */
    bool enter(double patience)
    {
        std::unique_lock<std::mutex> hold(lock);
        entered = true;
        changed.notify_all();
        const bool opened =
            changed.wait_for(hold, std::chrono::duration<double>(patience), [&] { return open; });
        open = true;
        return opened;
    }
    bool waitEntered(double seconds)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    void rearm()
    {
        std::lock_guard<std::mutex> hold(lock);
        entered = open = false;
    }
};

struct Context {
    Kind kind = Kind::plain;
    int bus = 0;
    unsigned id = 0;
    /* the first dispatch in which no call may begin: the next one after its
     * canMsgDelete returned, or the one under way if its handler is known
     * not to have been reached yet */
    std::atomic<std::uint64_t> forbiddenFrom{UINT64_MAX};
    std::atomic<int> calls{0};
    std::atomic<int> inCall{0};
    std::atomic<int> deletes{0};                /* canMsgDelete calls that returned 0 */
    Hold gate;                                   /* gate: its first call */
};

/* The receive gate: the receive hook holds the receive thread on a frame
 * of one identifier, taken from the queue and not yet dispatched. One
 * round at a time; the receive thread may still be leaving the last one. */
std::atomic<unsigned> receiveGateId{0xFFFF};
Hold &receiveGate()
{
    static auto *hold = new Hold;   /* never destroyed */
    return *hold;
}

std::atomic<bool> running{false};
std::thread churnThread;
double slowness = 1;
thread_local std::uint64_t currentDispatch = 0;   /* the receive thread's */

void handler(void *user, const canFrame *frame);

void markDeleted(Context &c, std::uint64_t forbiddenFrom)
{
    c.forbiddenFrom = forbiddenFrom;
    c.deletes++;
}


void handler(void *user, const canFrame *frame)
{
    Context &c = *static_cast<Context *>(user);
    c.inCall++;
    c.calls++;
    if (currentDispatch >= c.forbiddenFrom.load())
        violation("a handler of 0x%03x on %s was called after its canMsgDelete had returned",
                  c.id, busName(c.bus));
    if (frame->identifier != c.id)
        violation("a handler of 0x%03x on %s was called with a frame of 0x%03x", c.id,
                  busName(c.bus), frame->identifier);
    if (c.calls.load() == 1) {
        if (c.kind == Kind::self) {
            const epicsInt32 status = canMsgDelete(bus(c.bus).device, c.id, handler, &c);
            if (status == 0)
                markDeleted(c, currentDispatch + 1);
            else if (status != canErrNoHandler)
                violation("canMsgDelete of its own entry returned %d", status);
        } else if (c.kind == Kind::gate && !c.gate.enter(cantest::patience * slowness)) {
            violation("canMsgDelete on %s did not return while the handler of 0x%03x ran",
                      busName(c.bus), c.id);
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
        if (!all && (dispatchCount() <= c->forbiddenFrom.load() || c->inCall.load() != 0))
            return;
        if (c->deletes.load() != 1)
            violation("a handler of 0x%03x on %s was deleted %d times", c->id, busName(c->bus),
                      c->deletes.load());
        retired.pop_front();
        delete c;
    }
}

/* strict: the receive thread is known to be held before this handler */
void remove(Context *c, bool strict = false)
{
    const epicsInt32 status = canMsgDelete(bus(c->bus).device, c->id, handler, c);
    if (status == 0)
        markDeleted(*c, dispatchCount() + (strict ? 0 : 1));
    else if (!(status == canErrNoHandler && c->kind == Kind::self))
        violation("canMsgDelete on %s of 0x%03x returned %d", busName(c->bus), c->id, status);
    retired.push_back(c);
}


/* The gate, with a follower registered after it on the same identifier:
 * while the gate holds the receive thread, both are deleted; when the gate
 * opens, the walk must skip the follower. In either order: the follower
 * first, and the gate's link the walk reads next no longer leads to it;
 * the gate first, and that link still does (an unlinked entry keeps it),
 * so only the follower's removed mark stops the walk. Then a stall. */
void gateRound(Context *c, std::mt19937 &rng)
{
    auto *follower = new Context;
    follower->bus = c->bus;
    follower->id = c->id;
    const bool followed = canMessage(bus(c->bus).device, c->id, handler, follower) == 0;
    if (!followed) {
        violation("canMessage on %s of 0x%03x failed", busName(c->bus), c->id);
        delete follower;
    }
    const bool entered = c->gate.waitEntered(0.5 * slowness);
    const bool gateFirst = rng() % 2 == 0;
    if (gateFirst)
        remove(c);
    if (followed)
        remove(follower, entered);
    if (!gateFirst)
        remove(c);
    if (entered) {
        figures().stalls++;
        figures().faults++;
        /* mostly short; one in five long enough for the receive queue to fill */
        const unsigned micros = rng() % 5 ? 1000 + rng() % 9000 : 100000 + rng() % 100000;
        std::this_thread::sleep_for(std::chrono::duration<double>(slowness * micros * 1e-6));
    }
    c->gate.release();
}

/* A handler on an identifier of no other churn handler (the flood's
 * lasting one is there too), deleted while the receive thread holds a
 * frame of it before its dispatch: that dispatch must not call it. */
void receiveRound(int b, const std::vector<Context *> &live, std::mt19937 &rng)
{
    const unsigned id = idBase(b) + floodOffset + 5 + rng() % (floodIds - 5);   /* no record's */
    for (const Context *c : live)
        if (c->id == id)
            return;
    auto *c = new Context;
    c->bus = b;
    c->id = id;
    if (canMessage(bus(b).device, id, handler, c) != 0) {
        violation("canMessage on %s of 0x%03x failed", busName(b), id);
        delete c;
        return;
    }
    figures().registrations++;
    Hold &hold = receiveGate();
    hold.rearm();
    receiveGateId = id;
    bool entered = hold.waitEntered(0.5 * slowness);
    if (!entered && receiveGateId.exchange(0xFFFF) != id)
        entered = hold.waitEntered(cantest::patience * slowness);   /* taken just now */
    remove(c, entered);
    hold.release();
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
            c->kind = pick < 80 ? Kind::plain : pick < 90 ? Kind::self : Kind::gate;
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
        if (pick >= 95)
            receiveRound(static_cast<int>(rng() % busCount), live, rng);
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

void onDispatch(std::uint64_t number, const canFrame &frame)
{
    currentDispatch = number;
    if (frame.identifier == receiveGateId.load() &&
        receiveGateId.exchange(0xFFFF) == frame.identifier &&
        !receiveGate().enter(cantest::patience * slowness))
        violation("canMsgDelete on %s did not return while the receive thread was held",
                  busName(busOfId(frame.identifier)));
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
