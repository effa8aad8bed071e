/* stressCrate.cpp: the simulated crate, the buses and their nodes, the
 * framework's IOC in this process with the records of every kind, the
 * flood and the recorders. */
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <dbAccess.h>
#include <epicsMessageQueue.h>

#include "simulation.h"
#include "stress.h"
#include "support/outputCapture.h"
#include "support/testIoc.h"
#include "t810Device.h"
#include "testSeams.h"

namespace stress {

namespace {

// Indexed by bus and read together: bus 3 is can3 at rate 125 with its records scanned every
// second. The slower the bus, the longer the period. A larger busCount would still compile,
// leaving a zero rate and null strings at the end.
const int rates[busCount] = {1000, 500, 250, 125};
const char *const names[busCount] = {"can0", "can1", "can2", "can3"};
const char *const periods[busCount] = {".1 second", ".2 second", ".5 second", "1 second"};

Bus &busAt(int index)
{
    // Built on the first call, and the deque constructs each Bus in place, so Bus need not be
    // copyable. at() throws on an index outside 0 to busCount - 1; a negative one becomes huge in
    // the cast.
    static auto *buses = new std::deque<Bus>(busCount);   /* never destroyed */
    return buses->at(static_cast<size_t>(index));
}

std::atomic<std::uint64_t> dispatches{0};

/* The receive thread, once per receipt it took from the queue, before it
 * dispatches the frame. */
void afterReceive(epicsMessageQueueOSD *queue, void *message, int length)
{
    if (queue != t810::receiptQueue || length != static_cast<int>(sizeof(canReceipt)))
        return;
    const canReceipt &receipt = *static_cast<const canReceipt *>(message);
    if (!receipt.device)
        return;   /* a remover's wake-up, not a frame */
    const canFrame &frame = receipt.frame;
    const int b = busOfId(frame.identifier);
    Bus &bus = busAt(b);
    if (receipt.device != bus.device)
        violation("a frame of 0x%03x (%s's plan) came from another bus's controller",
                  frame.identifier, names[b]);
    bus.delivered++;
    if (offsetOfId(frame.identifier) >= floodOffset &&
        offsetOfId(frame.identifier) < floodOffset + floodIds)
        bus.floodDelivered++;
    markEpoch(bus.deliveredEpoch, bus.faultEpoch.load());
    onDispatch(dispatches.fetch_add(1) + 1, frame);
}

/* A flood identifier's lasting handler, on the receive thread. */
void countFlood(void *user, const canFrame *)
{
    static_cast<Bus *>(user)->floodDispatched++;
}

/* Interrupt context: one increment. A stop is told too (canBusStopped),
 * but it is no event of the interrupt routine's. */
void countBusEvent(void *user, epicsInt32 status)
{
    // canBusOk is left out, so a bus-off and its later recovery count as one event, the number
    // compare() demands.
    if (status == canBusError || status == canBusOff)
        static_cast<Bus *>(user)->busEvents++;
}

/* Answers of the records' remote reads: bytes the kinds decode (a 16-bit
 * value, bits, text). */
const std::vector<std::uint8_t> recordAnswer = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
const std::vector<std::uint8_t> textAnswer = {'s', 't', 'r', 'e', 's', 's', 0, 0};

void addNodes(Bus &b)
{
    b.flood = &b.wire->addNode("flood");
    b.answerer = &b.wire->addNode("answerer");
    b.requester = &b.wire->addNode("requester");
    b.recorder = &b.wire->addNode("recorder");
    const unsigned base = idBase(b.index);
    for (unsigned k = 0; k < 4; ++k)
        b.answerer->answerRemote(base + recordOffset + k, recordAnswer);
    b.answerer->answerRemote(base + recordOffset + 4, textAnswer);
    for (unsigned k = 0; k < readerAnswered; ++k) {
        const unsigned id = base + readerOffset + k;
        // Held by shared pointer because the lambda may be copied: copies go on with one count,
        // while each identifier has its own.
        auto counter = std::make_shared<unsigned>(0);   /* runs with the simulation locked */
        b.answerer->answerRemote(id, [id, counter](const sim::Frame &) {
            // Bytes 0, 1, 2 and 7 are what checkReply tests; 3 to 6 carry the count, big endian.
            // The first answer on identifier 0x123 is 01 23 5A 00 00 00 01 A5.
            const unsigned n = ++*counter;
            return std::vector<std::uint8_t>{static_cast<std::uint8_t>(id >> 8),
                                             static_cast<std::uint8_t>(id), 0x5A,
                                             static_cast<std::uint8_t>(n >> 24),
                                             static_cast<std::uint8_t>(n >> 16),
                                             static_cast<std::uint8_t>(n >> 8),
                                             static_cast<std::uint8_t>(n), 0xA5};
        });
    }
}

canFrame canFrameOf(const sim::Frame &f)
{
    canFrame frame{};
    frame.identifier = f.id;
    frame.rtr = f.remote ? canRemoteRequest : canDataFrame;
    frame.length = f.length;
    for (unsigned k = 0; k < 8; ++k)
        frame.data[k] = f.data[k];
    return frame;
}

// A failed set-up step ends the process with status 2 instead of being reported as a violation,
// since no later check would mean anything.
void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "stress: cannot set up: %s\n", what);
        std::fflush(stderr);
        std::exit(2);
    }
}

} // namespace

bool shellLine(const std::string &line)
{
    int status = 0;
    std::string said;
    {
        cantest::OutputCapture console;
        status = cantest::iocShell(line);
        said = console.text();
    }
    const std::string command = line.substr(0, line.find(' '));
    return status == 0 && said.find(command) == std::string::npos &&
           said.find("not found") == std::string::npos;
}

const char *busName(int b)
{
    return names[b];
}

Bus &bus(int index)
{
    return busAt(index);
}

std::uint64_t dispatchCount()
{
    return dispatches.load();
}

void buildCrate()
{
    /* the framework's definitions, ours and the registrars (t810Create) */
    require(cantest::iocLoadDefinitions(), "the IOC's definitions");
    sim::Simulation &s = sim::simulation();
    s.reset();
    const int carrier = s.createCarrier(busCount);
    for (int i = 0; i < busCount; ++i) {
        Bus &b = busAt(i);
        b.index = i;
        b.module = &s.seatTip810(carrier, i, names[i], rates[i]);
        b.wire = s.findBus(names[i]);
        addNodes(b);
        char line[96];
        std::snprintf(line, sizeof line, "t810Create %s %d %d 0x%x %d", names[i], carrier, i,
                      0x60 + i, rates[i]);
        require(shellLine(line), line);
        require(canOpen(names[i], &b.device) == 0, "canOpen");
    }
}

void startIoc(const std::string &sourceDir)
{
    /* before iocInit starts the receive thread; it stays for the process */
    seamSetReceiveHook(afterReceive);
    const std::string db = sourceDir + "/test/stress/stress.db";
    for (int i = 0; i < busCount; ++i) {
        char macros[96];
        std::snprintf(macros, sizeof macros, "P=s%d:,BUS=%s,H=%d,SCAN=%s", i, names[i], 2 * i,
                      periods[i]);
        require(dbLoadRecords(db.c_str(), macros) == 0, "stress.db");
    }
    /* first on the list: an event is counted before any record hears of it */
    for (int i = 0; i < busCount; ++i)
        require(canSignal(busAt(i).device, countBusEvent, &busAt(i)) == 0, "canSignal");
    require(cantest::iocStart(), "iocInit");
    /* the interrupt routine's messages, thousands of them, are not wanted:
     * its queue overflows are counted by the queue */
    require(shellLine("var canSilenceErrors 1"), "var canSilenceErrors 1");
    for (int i = 0; i < busCount; ++i) {
        Bus &b = busAt(i);
        /* the churn's handlers come and go beside these, which stay */
        for (unsigned k = 0; k < floodIds; ++k)
            require(canMessage(b.device, idBase(i) + floodOffset + k, countFlood, &b) == 0,
                    "canMessage");
        /* the outputs scanned on I/O Intr answer these */
        for (unsigned k = 0; k < 4; ++k)
            b.requester->sendPeriodic(sim::remoteFrame(idBase(i) + recordOffset + 0x18 + k, 8), 0.02);
    }
}

/* A backlog of a few hundred frames per flood keeps its bus busy at every
 * rate without the queue growing. */
void feedFloods()
{
    constexpr unsigned long backlog = 256;
    constexpr unsigned batch = 8;
    for (int i = 0; i < busCount; ++i) {
        Bus &b = busAt(i);
        // Held across the test and the update, so that two callers cannot both see the same
        // shortfall and overfill the queue.
        std::lock_guard<std::mutex> hold(b.floodLock);
        // Queued minus sent is what still waits. Topping up by 8 while below 256 leaves at most
        // 263, and the queue drains unless this is called again and again.
        while (b.floodQueued - b.flood->framesSent() < backlog) {
            // The batch number sets length, contents and identifier: batch 10 is one data byte,
            // 10, on flood identifier 10 % floodIds. Lengths run through 0 to 8.
            const unsigned n = static_cast<unsigned>(b.floodQueued / batch);
            std::vector<std::uint8_t> data;
            for (unsigned k = 0; k < n % 9; ++k)
                data.push_back(static_cast<std::uint8_t>(n + k));
            b.flood->send(sim::dataFrame(idBase(i) + floodOffset + n % floodIds, data), batch);
            b.floodQueued += batch;
        }
    }
}

// The answerer is left alone, so remote requests are still answered after this.
void stopFloods()
{
    for (int i = 0; i < busCount; ++i) {
        busAt(i).flood->stopSending();
        busAt(i).requester->stopSending();
    }
}

void drainRecorders()
{
    for (int i = 0; i < busCount; ++i) {
        Bus &b = busAt(i);
        // Taking the frames empties the recorder's list, so repeated calls count each frame once.
        // The ledgers filled below belong to the main thread and have no lock.
        const std::vector<sim::Frame> frames = b.recorder->takeReceived();
        b.recorded += frames.size();
        for (const sim::Frame &f : frames) {
            // A stray frame is reported but not skipped: a writer's frame still enters the ledger
            // under the bus it was seen on, and checkWriters compares that with the bus it was
            // written to.
            if (busOfId(f.id) != i)
                violation("%s: frame %s of another bus's plan on the wire", names[i],
                          sim::formatFrame(f).c_str());
            if (!isWriterFrame(f.id))
                continue;
            writerFrameSeen(i, canFrameOf(f), false);
        }
        // Requests the controller gave up count as the other permitted end of an accepted write. A
        // frame both recorded and aborted adds up to 2, which checkWriters rejects.
        for (const sim::Frame &f : b.module->takeAborted()) {
            if (!isWriterFrame(f.id))
                continue;
            writerFrameSeen(i, canFrameOf(f), true);
        }
    }
}

// Sums what the simulated nodes sent; frames sent by the modules themselves, such as the writers',
// are not included.
unsigned long framesOffered()
{
    unsigned long n = 0;
    for (int i = 0; i < busCount; ++i) {
        Bus &b = busAt(i);
        n += b.flood->framesSent() + b.answerer->framesSent() + b.requester->framesSent() +
             b.recorder->framesSent();
    }
    return n;
}

} // namespace stress
