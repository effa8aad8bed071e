// A stringin record whose processing overlaps a new frame takes one
// frame's text whole, never a mix of two.
//
// The overlap is forced. The record is placed (through the framework's
// allocation of it) so that its VAL starts a page; the test makes that
// page read-only, so the processing thread (the callback thread of the
// record's priority) stops at its first write into VAL, in the fault
// handler. While it is held there the receive thread
// stores the next frame; then the page is made writable and the
// processing goes on.
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <callback.h>
#include <epicsEvent.h>
#include <stringinRecord.h>

#include "frameworkIoc.h"
#include "gotHook.h"
#include "support/counter.h"
#include "support/frameworkText.h"

namespace {

using cantest::patience;

/* ---- the record's placement ------------------------------------------ */

/* Where the next record of stringin's size goes: VAL at the start of the
 * second of three pages of its own. */
std::atomic<bool> placeNext{false};
char *heldPage = nullptr;
size_t pageSize = 0;

/* Where the record starts in the framework's allocation of it, or -1 if
 * the allocation is of another size: 3.14 allocates the record alone, 7.0
 * puts a part of its own (a few pointers) before it. */
long recordOffsetIn(size_t bytes)
{
    const size_t record = sizeof(stringinRecord);
    if (bytes == record)
        return 0;
    if (cantest::epicsSeries >= 7 && bytes > record && bytes <= record + 4 * sizeof(void *))
        return static_cast<long>(bytes - record);
    return -1;
}

void *placingCalloc(size_t count, size_t size)
{
    const long offset = recordOffsetIn(count * size);
    if (offset >= 0 && placeNext.exchange(false)) {
        /* from the heap, whose blocks the leak checker looks into for the
         * record's own allocations; never freed, as records are not */
        pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *pages = nullptr;
        if (posix_memalign(&pages, pageSize, 3 * pageSize) != 0)
            return nullptr;
        memset(pages, 0, 3 * pageSize);
        heldPage = static_cast<char *>(pages) + pageSize;
        static_assert(offsetof(stringinRecord, val) % alignof(stringinRecord) == 0, "VAL keeps the alignment");
        return heldPage - offsetof(stringinRecord, val) - offset;
    }
    return calloc(count, size);
}

/* ---- the hold in the fault handler ------------------------------------ */

sem_t held;            // the processing thread stopped at its write into VAL
sem_t goOn;            // the test lets it go on
std::atomic<int> holds{0};
struct sigaction previous;

void onFault(int, siginfo_t *info, void *)
{
    char *at = static_cast<char *>(info->si_addr);
    if (heldPage && at >= heldPage && at < heldPage + pageSize) {
        if (holds.fetch_add(1) == 0) {
            sem_post(&held);
            while (sem_wait(&goOn) != 0 && errno == EINTR) {
            }
        }
        mprotect(heldPage, pageSize, PROT_READ | PROT_WRITE);
        return;   // the write is made again, now allowed
    }
    /* not ours: the fault is made again, as if this handler had never
     * been there */
    sigaction(SIGSEGV, &previous, nullptr);
}

/* The framework's threads block every signal; a fault there would end the
 * process. The record's callback thread (its PRIO, low) takes this one. */
epicsEventId unblocked = nullptr;
void unblockFaults(CALLBACK *)
{
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    epicsEventSignal(unblocked);
}

bool unblockOnTheCallbackThread()
{
    static CALLBACK request;
    unblocked = epicsEventCreate(epicsEventEmpty);
    callbackSetCallback(unblockFaults, &request);
    callbackSetPriority(priorityLow, &request);
    callbackRequest(&request);
    return epicsEventWaitWithTimeout(unblocked, patience) == epicsEventWaitOK;
}

bool waitHeld()
{
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(patience);
    while (sem_timedwait(&held, &until) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

/* ---- frames ------------------------------------------------------------ */

constexpr unsigned id = 0x123;

void countFrame(void *user, const canFrame *)
{
    static_cast<cantest::Counter *>(user)->add();
}

std::vector<std::uint8_t> bytesOf(const std::string &text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(StringinWholeFrame, AProcessingThatOverlapsTheNextFrameTakesOneFrameWhole)
{
    ASSERT_GT(seam::hookImports("libCom", "calloc", reinterpret_cast<void *>(placingCalloc)), 0);
    devsuptest::CanIoc ioc;
    placeNext = true;
    // a remote read with a time-out longer than the test
    ASSERT_TRUE(ioc.start(R"(record(stringin, "si:text") {
        field(DTYP, "CAN")
        field(INP, "@bus0/100000:0x123 0")
    })"));
    ASSERT_NE(heldPage, nullptr) << "the record was not placed";
    dbCommon *record = cantest::iocRecord("si:text");
    ASSERT_EQ(reinterpret_cast<char *>(reinterpret_cast<stringinRecord *>(record)->val), heldPage);

    sim::Node &peer = ioc.node();
    peer.answerRemote(id, bytesOf("AAAAAAAA"));
    // called after the record's handler: the frame is stored
    cantest::Counter stored;
    ASSERT_EQ(canMessage(ioc.bus(), id, countFrame, &stored), 0);

    ASSERT_EQ(sem_init(&held, 0, 0), 0);
    ASSERT_EQ(sem_init(&goOn, 0, 0), 0);
    struct sigaction hold = {};
    hold.sa_sigaction = onFault;
    hold.sa_flags = SA_SIGINFO;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &hold, &previous), 0);
    ASSERT_TRUE(unblockOnTheCallbackThread());
    ASSERT_EQ(mprotect(heldPage, pageSize, PROT_READ), 0);

    // the request's reply completes the processing, which stops at VAL
    ASSERT_EQ(cantest::iocPut("si:text.PROC", "1"), 0);
    ASSERT_TRUE(waitHeld()) << "the processing never reached VAL";
    EXPECT_TRUE(stored.waitFor(1)) << "the first frame was stored";
    peer.send(sim::dataFrame(id, bytesOf("BBBBBBBB")));
    EXPECT_TRUE(stored.waitFor(2));
    sem_post(&goOn);

    ASSERT_TRUE(devsuptest::fieldBecomes("si:text.PACT", "0"));
    const std::string text = cantest::iocGet("si:text.VAL");
    EXPECT_TRUE(text == "AAAAAAAA" || text == "BBBBBBBB") << "a mix of two frames: " << text;
    EXPECT_EQ(cantest::iocGet("si:text.STAT"), "NO_ALARM");
    EXPECT_EQ(holds.load(), 1) << "only the processing thread's write was held";
    sigaction(SIGSEGV, &previous, nullptr);
}

}  // namespace
