/* handlers.h: message and bus-status handlers that tests register with a
 * bus, and what they record.
 *
 * Message handlers run on the receive thread: they record under a lock
 * and tests wait for them. Bus-status handlers run in interrupt context:
 * no lock there; wait for them with sim::waitUntil, as the return of the
 * interrupt routine that called them is a change of the simulation.
 */
#ifndef INC_support_handlers_H
#define INC_support_handlers_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "canBus.h"
#include "testSeams.h"
#include "support/counter.h"
#include "support/patience.h"
#include "t810Device.h"

namespace cantest {

/* Message handler that counts its calls in the Counter user. */
inline void countFrame(void *user, const canFrame *)
{
    static_cast<Counter *>(user)->add();
}

/* Message handler that holds the receive thread until the gate opens. */
class Gate {
public:
    static void handler(void *user, const canFrame *)
    {
        Gate *gate = static_cast<Gate *>(user);
        std::unique_lock<std::mutex> hold(gate->lock_);
        gate->entered_++;
        gate->changed_.notify_all();
        gate->changed_.wait(hold, [gate] { return gate->open_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }
    /* calls that reached the handler */
    int entered()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return entered_;
    }
    /* true once n calls have reached it; false if more did, or after seconds */
    bool waitEntered(int n, double seconds = patience)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return entered_ >= n; });
        return entered_ == n;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
};

/* One call of a FrameRecorder. */
struct Call {
    int tag;               /* of the registration's Tap; 0 without one */
    canFrame frame;
    std::string thread;    /* host thread name of the caller, "" for another */
    unsigned priority;
    bool readerWaiting;    /* the watched bus's readBuffer was still set */
};

/* Message handler that records its calls, in call order. The user of
 * handler() is the recorder; that of tagged() a Tap, which tells
 * registrations apart. */
class FrameRecorder {
public:
    struct Tap {
        FrameRecorder *recorder;
        int tag;
    };
    static void handler(void *recorder, const canFrame *frame)
    {
        static_cast<FrameRecorder *>(recorder)->record(0, *frame);
    }
    static void tagged(void *tap, const canFrame *frame)
    {
        Tap *t = static_cast<Tap *>(tap);
        t->recorder->record(t->tag, *frame);
    }

    /* Note in each call whether a canRead still waits on this bus; set
     * before the handler is registered. */
    void watchReader(t810Device *bus) { bus_ = bus; }

    std::size_t size()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_.size();
    }
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    std::vector<canFrame> frames()
    {
        std::vector<canFrame> all;
        for (const Call &c : calls()) all.push_back(c.frame);
        return all;
    }
    /* The tags of the calls so far, which are then forgotten. */
    std::vector<int> takeTags()
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<int> tags;
        for (const Call &c : calls_) tags.push_back(c.tag);
        calls_.clear();
        return tags;
    }
    /* true once there have been n calls; false if more, or after seconds */
    bool waitFor(std::size_t n, double seconds = patience)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return calls_.size() >= n; });
        return calls_.size() == n;
    }
    /* true once a call with the tag is among those recorded */
    bool waitForTag(int tag, double seconds = patience)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] {
            for (const Call &c : calls_)
                if (c.tag == tag) return true;
            return false;
        });
    }

private:
    void record(int tag, const canFrame &frame)
    {
        const char *name = epicsThreadGetNameSelf();
        Call call{tag, frame, name ? name : "", epicsThreadGetPrioritySelf(), false};
        if (bus_) {
            epicsMutexLock(bus_->handoffLock);
            call.readerWaiting = bus_->readBuffer != nullptr;
            epicsMutexUnlock(bus_->handoffLock);
        }
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(call);
        changed_.notify_all();   /* under the lock, as in Counter */
    }

    t810Device *bus_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

/* Bus-status handler that records its calls without a lock, in a fixed
 * number of slots; the count goes on past them. Read it once the
 * interrupt routines that called it have returned. The user of handler()
 * is the recorder; that of tagged() a Tap. */
class SignalRecorder {
public:
    struct Tap {
        SignalRecorder *recorder;
        int tag;
    };
    struct Signal {
        int tag;
        epicsInt32 status;
        bool operator==(const Signal &o) const { return tag == o.tag && status == o.status; }
    };
    static void handler(void *recorder, epicsInt32 status)
    {
        static_cast<SignalRecorder *>(recorder)->record(0, status);
    }
    static void tagged(void *tap, epicsInt32 status)
    {
        Tap *t = static_cast<Tap *>(tap);
        t->recorder->record(t->tag, status);
    }

    int count() const { return count_.load(); }
    /* the calls in the slots, in call order */
    std::vector<Signal> seen() const
    {
        std::vector<Signal> all;
        for (int i = 0; i < count() && i < slots; ++i) all.push_back({tags_[i].load(), statuses_[i].load()});
        return all;
    }
    std::vector<epicsInt32> statuses() const
    {
        std::vector<epicsInt32> all;
        for (const Signal &s : seen()) all.push_back(s.status);
        return all;
    }

private:
    static constexpr int slots = 64;
    void record(int tag, epicsInt32 status)
    {
        int n = count_.fetch_add(1);
        if (n >= slots) return;
        tags_[n] = tag;
        statuses_[n] = status;
    }

    std::atomic<int> count_{0};
    std::atomic<int> tags_[slots] = {};
    std::atomic<epicsInt32> statuses_[slots] = {};
};

inline std::ostream &operator<<(std::ostream &out, const SignalRecorder::Signal &s)
{
    return out << "{tag " << s.tag << ", status " << s.status << "}";
}

}  // namespace cantest

#endif  // INC_support_handlers_H
